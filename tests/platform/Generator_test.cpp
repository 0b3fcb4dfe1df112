/*
 * Tests asynchronous sequences that are pulled one item at a time. Each Next answers a future for
 * one item, and the end arrives as a failure with the stop code. Counting supplies a short source
 * and Drain plays the consumer, calling Next, running the executor and reading the outcome until a
 * failure comes. The mapping, deferred and throttling generators are wrapped around such sources
 * or around promises that the test completes by hand.
 */
#include "zelasync/Generator.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/ManualExecutor.h"

namespace za = zelcore::async;
using zeltest::ManualExecutor;

namespace {

// Compares codes and not types, so the end is told from any other failure, including one thrown as
// a bare integer.
bool IsStop(const std::exception_ptr& e)
{
    return zel::config::ExtractResultFromException(e) == za::StopGeneratorException::kCode;
}

// Items 0 .. count-1 completed at once on exec, then the end.
std::shared_ptr<za::Generator<int>> Counting(std::shared_ptr<ManualExecutor> exec, int count, int* calls = nullptr)
{
    // The position i is held in the lambda itself, hence mutable, so every generator counts on its
    // own. Past the end i stays put and each further call answers the stop again; calls counts
    // those requests too.
    return za::CreateGenerator<int>([exec, count, calls, i = 0]() mutable {
        if (calls) ++*calls;
        if (i >= count) return za::MakeStopFuture<int>(exec);
        return za::MakeValueFuture<int>(exec, i++);
    });
}

// Pulls every item (driving exec) until a failure; answers the items and the failure.
std::vector<int> Drain(za::Generator<int>& g, ManualExecutor& exec, std::exception_ptr& end)
{
    std::vector<int> items;
    // The limit of 100 pulls turns a sequence that never ends into a test failure instead of a
    // hang.
    for (int guard = 0; guard < 100; ++guard) {
        auto f = g.Next();
        exec.RunAll();
        // The assignment is intended: end is null for an item and holds the failure when the loop
        // stops. The executor has to run first, since a pending future would report "not ready"
        // and look like a failure of the sequence.
        if ((end = f.GetException())) return items;
        items.push_back(f.Get());
    }
    ADD_FAILURE() << "sequence did not end";
    return items;
}

}  // namespace

TEST(Generator, MappingPassesValuesThroughTheFunctionAndFailuresUnchanged)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto mapped = za::CreateMappingGenerator(Counting(exec, 3), [](int v) { return 10 * v + 1; });
    std::exception_ptr end;
    // The items 0, 1 and 2 become 10 * v + 1, that is 1, 11 and 21; the stop passes by the
    // function.
    EXPECT_EQ(Drain(*mapped, *exec, end), (std::vector<int>{1, 11, 21}));
    EXPECT_TRUE(IsStop(end));

    auto failing = za::CreateGenerator<int>(
        [exec] { return za::MakeExceptionFuture<int>(exec, std::make_exception_ptr(std::runtime_error("read"))); });
    int calls = 0;
    // The function must not be called for a failed item. The runtime_error carries no result code,
    // so the code read below is the general unknown error.
    auto mappedFailing = za::CreateMappingGenerator(failing, [&](int v) { ++calls; return v; });
    auto f = mappedFailing->Next();
    exec->RunAll();
    EXPECT_EQ(zel::config::ExtractResultFromException(f.GetException()), zel::result::kUnknownError);
    EXPECT_EQ(calls, 0);
}

TEST(Generator, DeferredWaitsForItsInnerGenerator)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto [inner, promise] = za::CreateFutureState<std::shared_ptr<za::Generator<int>>>(exec);
    auto deferred = za::CreateDeferredGenerator<int>(inner);
    auto first = deferred->Next();  // requested before the inner generator exists
    exec->RunAll();
    EXPECT_FALSE(first.IsComplete());
    promise.SetValue(Counting(exec, 2));
    exec->RunAll();
    EXPECT_EQ(first.Get(), 0);
    std::exception_ptr end;
    // Item 0 already went to first, so one item is left. The early request kept its place in the
    // sequence.
    EXPECT_EQ(Drain(*deferred, *exec, end), (std::vector<int>{1}));
    EXPECT_TRUE(IsStop(end));
}

TEST(Generator, DeferredWhoseBuildFailedReportsTheFailureOnEveryNext)
{
    // A build that failed is an error of the sequence, not an empty sequence; a build that
    // answered no generator, or ended itself, is the end.
    struct Row {
        const char* name;
        std::exception_ptr failure;
        zel::ResultCode expected;
    };
    // A null failure selects the path that completes the promise with a null generator. The bare
    // code does not fit a positive 32-bit int and is thrown as -1609629689; the comparison expects
    // the same bits back as 0xA00F0007.
    const Row rows[] = {
        {"core error", std::make_exception_ptr(zel::zel_exception("scan failed", 0x80070057)), 0x80070057},
        {"bare code", std::make_exception_ptr(static_cast<int>(0xA00F0007)), 0xA00F0007},
        {"end", std::make_exception_ptr(za::StopGeneratorException()), za::StopGeneratorException::kCode},
        {"no generator", nullptr, za::StopGeneratorException::kCode},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto exec = std::make_shared<ManualExecutor>();
        auto [inner, promise] = za::CreateFutureState<std::shared_ptr<za::Generator<int>>>(exec);
        if (row.failure)
            promise.SetException(row.failure);
        else
            promise.SetValue(nullptr);
        auto deferred = za::CreateDeferredGenerator<int>(inner);
        // Three pulls show that the failure persists and does not turn into an ordinary end after
        // it was reported once.
        for (int i = 0; i < 3; ++i) {
            auto f = deferred->Next();
            exec->RunAll();
            EXPECT_EQ(zel::config::ExtractResultFromException(f.GetException()), row.expected);
        }
    }
}

TEST(Generator, ThrottleKeepsLimitRequestsAheadAndAnswersInRequestOrder)
{
    auto exec = std::make_shared<ManualExecutor>();
    // Keeps the producing end of every request, so the test chooses the order of completion.
    // Dropping a promise here would break its item.
    std::vector<za::Promise<int>> producers;
    auto inner = za::CreateGenerator<int>([&] {
        auto [f, p] = za::CreateFutureState<int>(exec);
        producers.push_back(std::move(p));
        return f;
    });
    za::ThrottledGenerator<int> throttled(inner, 8);
    EXPECT_EQ(producers.size(), 8u);  // construction alone requests eight
    auto a = throttled.Next();
    auto b = throttled.Next();
    // Each Next takes the oldest request and issues a new one, so eight stay outstanding: 8 + 2 =
    // 10.
    EXPECT_EQ(producers.size(), 10u);
    producers[1].SetValue(11);  // the later item completes first
    EXPECT_TRUE(b.IsComplete());
    EXPECT_FALSE(a.IsComplete());
    producers[0].SetValue(10);
    EXPECT_EQ(a.Get(), 10);
    EXPECT_EQ(b.Get(), 11);

    // Past the end it keeps requesting and hands out the end again.
    int calls = 0;
    za::ThrottledGenerator<int> overEnd(Counting(exec, 2, &calls), 8);
    std::exception_ptr end;
    EXPECT_EQ(Drain(overEnd, *exec, end), (std::vector<int>{0, 1}));
    EXPECT_TRUE(IsStop(end));
    // Eight requests at construction, then one for each of Drain's three pulls: item 0, item 1 and
    // the end.
    EXPECT_EQ(calls, 8 + 3);
    EXPECT_TRUE(IsStop(overEnd.Next().GetException()));
}
