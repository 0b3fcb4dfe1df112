#include "zelaudiofilters/framework/Library.h"

#include <atomic>
#include <cstdint>

#include "zelaudiofilterhost/Registration.h"
#include "zelcore/debug.h"

namespace zelaudiofilters {
namespace {

constexpr const char* kMonitorKey = "pel.components.EffectThreadQueue";

std::uint32_t gStartCount = 0;

// Read by hand-overs on any thread, replaced by start and stop: kept behind atomic access.
struct ExecutorHolder {
    std::shared_ptr<zel::threads::AsyncExecutor> Load() const { return std::atomic_load(&executor); }
    void Store(std::shared_ptr<zel::threads::AsyncExecutor> e) { std::atomic_store(&executor, std::move(e)); }
    // At unload, a reference still held (a last Terminate never came) is only released, not
    // stopped: a caller may still hold the executor from GetExecutor, and it stops itself when
    // its last reference goes.
    std::shared_ptr<zel::threads::AsyncExecutor> executor;
};

ExecutorHolder gExecutor;

void PrintMonitor(zel::debug::UTF16StringStream& stream)
{
    const auto executor = gExecutor.Load();
    if (!executor) return;
    stream << L"Thread Count:  " << executor->GetThreadCount() << L"\r\n";
    stream.flush();
    stream << L"Terminated:  " << (executor->IsTerminated() ? L"True" : L"False") << L"\r\n";
    stream.flush();
}

void StartThreads()
{
    gExecutor.Store(zel::threads::CreateCPUBoundExecutor());
    zel::debug::RegisterDebugMonitorCallback(kMonitorKey, PrintMonitor, {});
}

void StopThreads()
{
    zel::debug::UnregisterDebugMonitorCallback(kMonitorKey);
    gExecutor.Store(nullptr);
}

void HandOver(const boost::function<void()>& task)
{
    if (const auto executor = gExecutor.Load()) {
        boost::function<void()> copy = task;
        executor->CallAsync([copy] {
            if (copy) copy();
        }, 0);
    }
}

}  // namespace

bool Initialize()
{
    if (gStartCount != 0) {
        ++gStartCount;
        return true;
    }
    StartThreads();
    zelaudiofilterhost::Initialize(false);
    gStartCount = 1;
    return true;
}

void Terminate()
{
    if (gStartCount == 0) return;
    if (--gStartCount == 0) {
        zelaudiofilterhost::Terminate();
        StopThreads();
    }
}

namespace threads {
void CallLongRunAsynchronously(const boost::function<void()>& task)
{
    HandOver(task);
}
void CallShortRunAsynchronously(const boost::function<void()>& task)
{
    HandOver(task);
}
std::shared_ptr<zel::threads::AsyncExecutor> GetExecutor()
{
    return gExecutor.Load();
}
}  // namespace threads

}  // namespace zelaudiofilters
