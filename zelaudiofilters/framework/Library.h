#pragma once
// Counted start and stop of the library and its shared executor.
#include <memory>

#include <boost/function.hpp>

#include "zelaudiofilters/framework/Export.h"
#include "zelcore/threads.h"

namespace zelaudiofilters {

// The first call starts the shared executor, registers the "pel.components.EffectThreadQueue"
// monitor and starts the host library; later calls only count. Always true.
ZELAUDIOFILTERS_EXPORT bool Initialize();
// The call that brings the count to zero terminates the host library, then stops the
// executor. At a count of zero it does nothing.
ZELAUDIOFILTERS_EXPORT void Terminate();

namespace threads {
// Hand a copy of the task to the shared executor; dropped when the library is not started.
ZELAUDIOFILTERS_EXPORT void CallLongRunAsynchronously(const boost::function<void()>& task);
ZELAUDIOFILTERS_EXPORT void CallShortRunAsynchronously(const boost::function<void()>& task);
// The shared executor; empty while the library is not started.
ZELAUDIOFILTERS_EXPORT std::shared_ptr<zel::threads::AsyncExecutor> GetExecutor();
}  // namespace threads

}  // namespace zelaudiofilters
