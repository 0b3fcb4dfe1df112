/*
 * These tests start and stop the effect library and check its shared task executor, its debug
 * monitor entry and its hold on the filter host. Initialize and Terminate are counted in pairs:
 * the first start creates everything and the last stop releases it. That state is global to the
 * process, so each test must end as many starts as it made.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/framework/Library.h"
#include "zelcore/debug.h"

namespace zelaudiofilters {
namespace {

constexpr const char* kMonitor = "pel.components.EffectThreadQueue";

// Waits for the tasks to have run: a bound on an event, generous for a loaded machine.
bool WaitFor(const std::atomic<int>& value, int expected)
{
    // A steady clock keeps the limit right even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (value.load() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads once more, so a value that arrives at the deadline still counts. The match is exact: a
    // counter that passes the expected number waits out the limit and fails.
    return value.load() == expected;
}

TEST(LibraryThreading, NestedStartKeepsExecutorAndMonitor)
{
    // Compared relative to this, since others in the process may hold the host too. Nested starts
    // add one to it, not two.
    const int hostCount = zelaudiofilterhost::GetInitializeCount();
    EXPECT_TRUE(Initialize());
    EXPECT_TRUE(Initialize());
    Terminate();
    EXPECT_NE(threads::GetExecutor(), nullptr);
    EXPECT_TRUE(zel::debug::IsDebugMonitorRegistered(kMonitor));
    EXPECT_EQ(zelaudiofilterhost::GetInitializeCount(), hostCount + 1);
    Terminate();
    EXPECT_EQ(threads::GetExecutor(), nullptr);
    EXPECT_FALSE(zel::debug::IsDebugMonitorRegistered(kMonitor));
    EXPECT_EQ(zelaudiofilterhost::GetInitializeCount(), hostCount);
}

TEST(LibraryThreading, TerminateAtZeroDoesNothing)
{
    const int hostCount = zelaudiofilterhost::GetInitializeCount();
    // A surplus stop must not push the count below zero, or the next start and stop would no
    // longer pair up.
    Terminate();
    EXPECT_EQ(zelaudiofilterhost::GetInitializeCount(), hostCount);
    EXPECT_TRUE(Initialize());
    Terminate();
    EXPECT_EQ(threads::GetExecutor(), nullptr);
}

TEST(LibraryThreading, HandOverRunsOnlyWhileStarted)
{
    std::atomic<int> runs{0};
    threads::CallShortRunAsynchronously([&runs] { ++runs; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 0);

    Initialize();
    threads::CallShortRunAsynchronously([&runs] { ++runs; });
    threads::CallLongRunAsynchronously([&runs] { ++runs; });
    // Reaching 2, not 3, shows that the task handed over before the start was dropped and not kept
    // for later. Waiting also matters because the tasks refer to the local counter.
    EXPECT_TRUE(WaitFor(runs, 2));
    Terminate();
}

TEST(LibraryThreading, ThrowingTaskIsCaughtAndLaterTasksRun)
{
    Initialize();
    std::atomic<int> runs{0};
    zel::debug::SetTraceSink([](int, const std::string&, const zel::WString&) {});
    // An exception that left a worker thread would end the whole process, so it has to be caught
    // around the task.
    threads::CallShortRunAsynchronously([] { throw std::runtime_error("boom"); });
    threads::CallShortRunAsynchronously([&runs] { ++runs; });
    EXPECT_TRUE(WaitFor(runs, 1));
    zel::debug::SetTraceSink({});
    Terminate();
}

TEST(LibraryThreading, MonitorPrintsTwoLinesWhileStarted)
{
    Initialize();
    const auto text = zel::debug::PrintDebugMonitor(kMonitor);
    ASSERT_TRUE(text.has_value());
    const auto count = threads::GetExecutor()->GetThreadCount();
    const zel::WString expected = L"Thread Count:  " + zel::WString(std::to_wstring(count).c_str()) +
                                  L"\r\nTerminated:  False\r\n";
    EXPECT_EQ(*text, expected);
    Terminate();
    EXPECT_FALSE(zel::debug::PrintDebugMonitor(kMonitor).has_value());
}

// Stopping drops the library's own reference but does not end an executor that a caller still
// holds.
TEST(LibraryThreading, ExecutorHeldByCallerOutlivesStop)
{
    Initialize();
    auto executor = threads::GetExecutor();
    Terminate();
    ASSERT_NE(executor, nullptr);
    EXPECT_FALSE(executor->IsTerminated());
    std::atomic<int> runs{0};
    EXPECT_TRUE(executor->CallAsync([&runs] { ++runs; }, 0));
    EXPECT_TRUE(WaitFor(runs, 1));
}

}  // namespace
}  // namespace zelaudiofilters
