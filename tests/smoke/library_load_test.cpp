// Loads libzelaudiofilters.so as a host does and checks its exported entry points and the
// registrations made while it loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "zelaudiofilterhost/Registration.h"

namespace {

using InitializeFn = bool (*)();
using TerminateFn = void (*)();

TEST(LibraryLoad, ExportsStartAndStopAndRegistersLegacyIDs)
{
    void* library = dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    auto initialize = reinterpret_cast<InitializeFn>(dlsym(library, "_ZN15zelaudiofilters10InitializeEv"));
    auto terminate = reinterpret_cast<TerminateFn>(dlsym(library, "_ZN15zelaudiofilters9TerminateEv"));
    ASSERT_NE(initialize, nullptr);
    ASSERT_NE(terminate, nullptr);
    EXPECT_NE(dlsym(library, "_ZN15zelaudiofilters7threads11GetExecutorEv"), nullptr);

    EXPECT_TRUE(initialize());
    EXPECT_EQ(zelaudiofilterhost::GetInitializeCount(), 1);

    // The analog delay's legacy ID resolves to its current ID.
    const auto resolved = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().ResolveID(
        L"3:5653545a 6e414441 6e616c6f 67204465");
    EXPECT_EQ(resolved, zel::WString(L"{C4AD21D8-9748-4D79-B4A3-D88AB7E4BE34}"));

    terminate();
    EXPECT_EQ(zelaudiofilterhost::GetInitializeCount(), 0);
    // Registrations are never withdrawn, so the library stays loaded for the process's life.
}

TEST(LibraryLoad, FactoryCreatesEveryRegisteredEffect)
{
    void* library = dlopen(ZEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto& factory = zelaudiofilterhost::AudioFilterFactory::GetInstance();
    for (const auto& descriptor : factory.GetDescriptors()) {
        auto filter = factory.CreateAudioFilter(descriptor->GetUniqueID());
        EXPECT_NE(filter, nullptr);
    }
}

}  // namespace
