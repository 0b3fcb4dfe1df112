/*
 * Exercises the promise and future layer: completion, continuations, cancellation, executors and
 * races between threads. CreateFutureState ties a future and a promise to one state; completing
 * the promise runs the continuations on that state, and those made by Then post their work to the
 * state's executor. Most tests use a ManualExecutor, which holds posted work until RunAll, so a
 * test can look at what is posted before it has run. The FutureThreading tests use worker threads
 * instead and wait with a deadline before they read a result.
 */
#include "zelasync/Future.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/ManualExecutor.h"
#include "zelcore/logging.h"

namespace za = zelcore::async;
using zeltest::ManualExecutor;

namespace {

// Rethrows the exception so that the catch clause does the matching; a class derived from E
// therefore matches too, which the family checks rely on.
template <class E>
bool FailsWith(const std::exception_ptr& e)
{
    // A null pointer stands for "no failure" and must be caught here, since rethrowing a null
    // exception_ptr is undefined behaviour.
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The pointer must be non-null and hold something derived from std::exception. A thrown int, for
// example, is not caught here and would leave the helper. The text is copied into a string because
// what() points into the exception object.
std::string TextOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

// An absolute time on the steady clock, so a change of the wall clock cannot move it. The five
// seconds are an upper limit and not a delay: a wait ends as soon as its future completes.
auto Deadline(int ms = 5000)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

TEST(AsyncExceptions, TextsCodesAndFamily)
{
    // inFamily tells whether the exception derives from za::Exception. StopGeneratorException does
    // not, so a handler for za::Exception lets the end of a sequence through, while a handler for
    // zel_exception catches all five rows.
    struct Row {
        std::exception_ptr e;
        const char* text;
        zel::ResultCode code;
        bool inFamily;
    };
    const Row rows[] = {
        {std::make_exception_ptr(za::BrokenPromiseException()), "Future: Broken Promise", 0xF3610001, true},
        {std::make_exception_ptr(za::FutureNotReadyException()), "Future: Not Ready", 0xF3610002, true},
        {std::make_exception_ptr(za::ExecutorIsTerminatedException()), "Executor Is Terminated", 0xF3610003, true},
        {std::make_exception_ptr(za::FutureIsCancelledException()), "Future Is Cancelled", 0xF3610004, true},
        {std::make_exception_ptr(za::StopGeneratorException()), "Stop Generator", 0xF3610005, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(TextOf(row.e), row.text);
        EXPECT_EQ(zel::config::ExtractResultFromException(row.e), row.code);
        EXPECT_EQ(FailsWith<za::Exception>(row.e), row.inFamily);
        EXPECT_TRUE(FailsWith<zel::zel_exception>(row.e));
    }
    // A bare integer thrown as a result code carries its value.
    EXPECT_EQ(zel::config::ExtractResultFromException(std::make_exception_ptr(static_cast<int>(0xA00F0007))),
              0xA00F0007u);
}

// An empty future reads as cancelled and a pending one as not ready. In both states GetException
// hands the error back, while Get throws it.
TEST(Future, ReadingEmptyPendingValueAndFailedStates)
{
    za::Future<int> empty;
    EXPECT_TRUE(FailsWith<za::FutureIsCancelledException>(empty.GetException()));
    EXPECT_THROW(empty.Get(), za::FutureIsCancelledException);
    // Attaching to an empty future throws at the call itself; no failed future is returned that a
    // caller could overlook.
    EXPECT_THROW(empty.Then([](int) {}), za::FutureIsCancelledException);

    auto exec = std::make_shared<ManualExecutor>();
    auto [pending, p1] = za::CreateFutureState<int>(exec);
    EXPECT_TRUE(FailsWith<za::FutureNotReadyException>(pending.GetException()));
    EXPECT_THROW(pending.Get(), za::FutureNotReadyException);

    p1.SetValue(42);
    EXPECT_EQ(pending.Get(), 42);
    // Null means that a value is there. A pending future answers a non-null "not ready" exception,
    // so null cannot be mistaken for "still running".
    EXPECT_EQ(pending.GetException(), nullptr);

    auto [done, p2] = za::CreateFutureState<void>(exec);
    p2.SetValue();
    // GetResult folds each outcome into a code: success for a value, the exception's own code for
    // a failure, and the cancelled code for a future without a state, where Get would throw.
    EXPECT_EQ(done.GetResult(), zel::result::kSuccess);
    auto [failed, p3] = za::CreateFutureState<void>(exec);
    p3.SetException(std::make_exception_ptr(zel::zel_exception("x", 0x80001234)));
    EXPECT_EQ(failed.GetResult(), 0x80001234u);
    EXPECT_THROW(failed.Get(), zel::zel_exception);
    EXPECT_EQ(za::Future<void>().GetResult(), za::FutureIsCancelledException::kCode);
}

// Whatever completes the state first stays. Later values and exceptions are dropped without a
// throw, and they do not run the continuations again.
TEST(Future, FirstCompletionWinsAndContinuationsRunOnce)
{
    auto exec = std::make_shared<ManualExecutor>();
    for (bool valueFirst : {true, false}) {
        SCOPED_TRACE(valueFirst ? "value first" : "exception first");
        auto [f, p] = za::CreateFutureState<int>(exec);
        int runs = 0;
        // Attached to the state itself and not through Then, so it runs inside the completing
        // call. That is why runs can be checked without driving the executor.
        f.GetState()->AddContinuation([&] { ++runs; });
        if (valueFirst) {
            p.SetValue(1);
            p.SetException(std::make_exception_ptr(std::runtime_error("late")));
            p.SetValue(2);
            EXPECT_EQ(f.Get(), 1);
        } else {
            p.SetException(std::make_exception_ptr(std::runtime_error("first")));
            p.SetValue(2);
            p.SetException(std::make_exception_ptr(std::runtime_error("late")));
            EXPECT_EQ(TextOf(f.GetException()), "first");
        }
        EXPECT_EQ(runs, 1);
        p.SetException(nullptr);  // ignored
    }
}

TEST(Future, ContinuationsRunInOrderAtCompletionOrAtOnceWhenComplete)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto [f, p] = za::CreateFutureState<int>(exec);
    std::vector<int> order;
    f.GetState()->AddContinuation([&] { order.push_back(1); });
    f.GetState()->AddContinuation([&] { order.push_back(2); });
    f.GetState()->AddContinuation([&] { order.push_back(3); });
    // Nothing may run while the state is pending; the three entries are only queued and then run
    // inside SetValue, in the order they were attached.
    EXPECT_TRUE(order.empty());
    p.SetValue(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    f.GetState()->AddContinuation([&] { order.push_back(4); });  // runs at once, here
    EXPECT_EQ(order.back(), 4);
}

// An exception from one continuation is caught around that one call. It reaches neither the
// producer in SetValue nor the continuations queued behind it.
TEST(Future, ThrowingContinuationIsLoggedAndTheOthersStillRun)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto [f, p] = za::CreateFutureState<void>(exec);
    bool later = false;
    f.GetState()->AddContinuation([] { throw std::runtime_error("boom"); });
    f.GetState()->AddContinuation([&] { later = true; });
    // The count belongs to the whole process and other tests may have raised it, so the check
    // compares against the value taken just before completion.
    const auto logged = zel::logging::GetLoggedExceptionCount();
    p.SetValue();
    EXPECT_TRUE(later);
    EXPECT_EQ(zel::logging::GetLoggedExceptionCount(), logged + 1);
    EXPECT_EQ(zel::logging::GetLastLoggedException(),
              "zelcore::async::detail::ContinuationCaller::CallFutureContinuation: boom");
}

TEST(Promise, LastPromiseGoneBreaksThePendingState)
{
    auto exec = std::make_shared<ManualExecutor>();
    {
        auto [f, p] = za::CreateFutureState<int>(exec);
        { za::Promise<int> copy = p; }  // one of two copies: nothing
        EXPECT_TRUE(FailsWith<za::FutureNotReadyException>(f.GetException()));
        za::Promise<int> moved = std::move(p);  // a move does not count
        EXPECT_TRUE(FailsWith<za::FutureNotReadyException>(f.GetException()));
        // p was emptied by the move, so moved is the last holder. Overwriting it drops the count
        // to zero, and the state fails with BrokenPromiseException during the assignment, with no
        // executor run needed.
        moved = za::Promise<int>();
        EXPECT_TRUE(FailsWith<za::BrokenPromiseException>(f.GetException()));
    }
    {
        auto [f, p] = za::CreateFutureState<int>(exec);
        p.SetValue(5);
        p = za::Promise<int>();  // completed states are left alone
        EXPECT_EQ(f.Get(), 5);
    }
}

// Cancellation follows who can still receive the result. A future counts directly, and a dependent
// future counts because it holds its source; the attached continuation alone does not count.
TEST(Promise, IsCancelledOnceNobodyHoldsTheFutureEvenWithContinuationsAttached)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto [f, p] = za::CreateFutureState<int>(exec);
    bool called = false;
    auto chained = f.Then([&](int v) { called = true; return v; });
    EXPECT_FALSE(p.IsCancelled());
    f = {};
    EXPECT_FALSE(p.IsCancelled());  // the dependent future keeps the state
    chained = {};
    EXPECT_TRUE(p.IsCancelled());
    p.SetValue(1);  // does nothing
    // Gives anything that was posted its chance to run, so that called being false means "never
    // called" and not "not yet called".
    exec->RunAll();
    EXPECT_FALSE(called);
    // A promise without a state has nobody to answer to and also reads as cancelled, so a producer
    // can ask without first checking for a state.
    EXPECT_TRUE(za::Promise<int>().IsCancelled());
}

// Then uses the executor of its source. Completing the promise only posts the work, and the
// resulting future carries the same executor on to the next stage.
TEST(FutureThen, RunsOnTheSourceExecutorNotOnTheCompletingThread)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto [f, p] = za::CreateFutureState<int>(exec);
    auto doubled = f.Then([](int v) { return 2 * v; });
    auto text = doubled.Then([](int v) { return std::to_string(v); });
    p.SetValue(21);
    // One task and not two: the second Then hangs on doubled, which completes only when the first
    // task has run.
    EXPECT_EQ(exec->Pending(), 1u);  // posted, not run
    EXPECT_FALSE(doubled.IsComplete());
    // Running the first task completes doubled, which posts the second. RunAll takes work added
    // while it runs, so this one call finishes the chain: 21, then 42, then "42".
    exec->RunAll();
    EXPECT_EQ(text.Get(), "42");
    EXPECT_EQ(text.GetState()->GetExecutor(), exec);

    // Attached to a completed future: posted at once.
    auto late = f.Then([](int v) { return v + 1; });
    EXPECT_EQ(exec->Pending(), 1u);
    exec->RunAll();
    EXPECT_EQ(late.Get(), 22);
}

// The parameter of the callable decides how failure is treated. One that takes the value is
// skipped when the source failed; one that takes the future is called either way, yet it cannot
// turn the source's failure into success.
TEST(FutureThen, FailuresThroughValueAndFutureContinuations)
{
    auto exec = std::make_shared<ManualExecutor>();
    const auto error = std::make_exception_ptr(zel::zel_exception("source failed", 0x80000001));

    auto [failed, p] = za::CreateFutureState<int>(exec);
    int valueCalls = 0, futureCalls = 0;
    auto viaValue = failed.Then([&](int) { ++valueCalls; return 1; });
    auto viaFuture = failed.Then([&](za::Future<int> source) {
        ++futureCalls;
        EXPECT_EQ(source.GetResult(), 0x80000001u);
    });
    auto throwingOnFailure = failed.Then([&](const za::Future<int>&) { throw std::runtime_error("ignored"); });
    p.SetException(error);
    exec->RunAll();
    EXPECT_EQ(valueCalls, 0);
    EXPECT_EQ(futureCalls, 1);
    // Equal exception_ptrs refer to the same exception object, so this shows that the original
    // error is handed on and not replaced by a new one.
    EXPECT_EQ(viaValue.GetException(), error);
    EXPECT_EQ(viaFuture.GetException(), error);
    EXPECT_EQ(throwingOnFailure.GetException(), error);  // the source's failure wins

    // With a successful source there is no earlier error to keep, so whatever the callable throws
    // becomes the failure of the result, in both the value form and the future form.
    auto [ok, q] = za::CreateFutureState<void>(exec);
    auto throws = ok.Then([]() -> int { throw std::runtime_error("stage failed"); });
    auto futureThrows = ok.Then([](za::Future<void>) { throw std::runtime_error("reader failed"); });
    auto passes = ok.Then([](za::Future<void>) {});
    q.SetValue();
    exec->RunAll();
    EXPECT_EQ(TextOf(throws.GetException()), "stage failed");
    EXPECT_EQ(TextOf(futureThrows.GetException()), "reader failed");
    EXPECT_EQ(passes.GetResult(), zel::result::kSuccess);
}

// A callable that returns a future does not produce a future of a future. The result stays pending
// after the callable returned and takes over the outcome of the returned future when that
// completes.
TEST(FutureThen, ChainedFutureCompletesTheResultAndIsKeptAlive)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto other = std::make_shared<ManualExecutor>();
    auto [f, p] = za::CreateFutureState<int>(exec);
    // Declared outside the callable to keep the producing end alive. If q went with the lambda's
    // scope, the inner state would break and the result would fail at once.
    za::Promise<std::string> inner;
    auto result = f.Then([&](int v) {
        // The inner state has a different executor, so the two Pending checks below can show that
        // forwarding posts to neither of them.
        auto [g, q] = za::CreateFutureState<std::string>(other);
        inner = std::move(q);
        (void)v;
        return g;  // nobody but the result holds it
    });
    p.SetValue(3);
    exec->RunAll();
    EXPECT_FALSE(result.IsComplete());
    // The callable's local future is gone by now; that the promise is not cancelled proves that
    // result holds the inner state.
    EXPECT_FALSE(inner.IsCancelled());
    inner.SetValue("done");
    // Forwarded on the completing thread, not posted.
    EXPECT_EQ(result.Get(), "done");
    EXPECT_EQ(other->Pending(), 0u);
    EXPECT_EQ(exec->Pending(), 0u);

    // A chained future that fails fails the result; a chained empty future cancels it.
    auto [f2, p2] = za::CreateFutureState<void>(exec);
    auto failing = f2.Then([&] {
        return za::MakeExceptionFuture<int>(exec, std::make_exception_ptr(std::runtime_error("inner")));
    });
    auto empty = f2.Then([] { return za::Future<int>(); });
    p2.SetValue();
    exec->RunAll();
    EXPECT_EQ(TextOf(failing.GetException()), "inner");
    EXPECT_TRUE(FailsWith<za::FutureIsCancelledException>(empty.GetException()));
}

// A terminated executor refuses the continuation, so its promise goes unfulfilled and the result
// breaks. This happens inside SetValue, and no RunAll is needed.
TEST(FutureThen, TerminatedExecutorBreaksTheResult)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto [f, p] = za::CreateFutureState<int>(exec);
    bool called = false;
    auto r = f.Then([&](int) { called = true; });
    exec->Terminate();
    p.SetValue(1);
    EXPECT_FALSE(called);
    EXPECT_TRUE(FailsWith<za::BrokenPromiseException>(r.GetException()));
}

TEST(FutureThen, SourceDestroyedPendingRunsItsContinuationsWithoutCallingThem)
{
    auto exec = std::make_shared<ManualExecutor>();
    bool called = false;
    // This copy outlives the block, so the state cannot end through a broken promise. It ends
    // because f and r, the last futures, go out of scope.
    za::Promise<int> keepProducer;
    {
        auto [f, p] = za::CreateFutureState<int>(exec);
        keepProducer = p;
        auto r = f.Then([&](int) { called = true; });
    }
    // The state went with its futures; its destructor posted the continuation, which finds
    // the source gone and does not call the value continuation.
    EXPECT_TRUE(keepProducer.IsCancelled());
    // The count of 1 shows that the continuation was posted although nobody waits for it any more.
    EXPECT_EQ(exec->RunAll(), 1);
    EXPECT_FALSE(called);
}

TEST(CallAsyncForFuture, ValuesFailuresTerminationAndAbandonment)
{
    auto exec = std::make_shared<ManualExecutor>();
    auto value = za::CallAsyncForFuture<int>(exec, [](const za::Promise<int>& self) {
        EXPECT_FALSE(self.IsCancelled());
        return 7;
    });
    // A bare int is a valid failure: it is caught like any other exception, and GetResult below
    // gives 5 back.
    auto failure = za::CallAsyncForFuture<void>(exec, [](const za::Promise<void>&) { throw 5; });
    bool abandonedRan = false;
    // The returned future is a temporary that dies at the end of this statement, before RunAll.
    // When the task comes up its promise is cancelled, so the function is skipped.
    za::CallAsyncForFuture<int>(exec, [&](const za::Promise<int>&) {
        abandonedRan = true;
        return 0;
    });  // future dropped at once
    EXPECT_FALSE(value.IsComplete());
    exec->RunAll();
    EXPECT_EQ(value.Get(), 7);
    EXPECT_EQ(failure.GetResult(), 5u);
    EXPECT_FALSE(abandonedRan);

    // From here on the call cannot post. It answers a future that has already failed with
    // ExecutorIsTerminatedException and does not throw, unlike Then, whose result reports a broken
    // promise in the same situation.
    exec->Terminate();
    bool ran = false;
    auto refused = za::CallAsyncForFuture<int>(exec, [&](const za::Promise<int>&) {
        ran = true;
        return 1;
    });
    EXPECT_TRUE(FailsWith<za::ExecutorIsTerminatedException>(refused.GetException()));
    EXPECT_FALSE(ran);
}

TEST(WhenAny, FirstCompletionDecides)
{
    auto exec = std::make_shared<ManualExecutor>();
    {
        auto [a, pa] = za::CreateFutureState<void>(exec);
        auto [b, pb] = za::CreateFutureState<void>(exec);
        auto any = za::WhenAny(a, b);
        // The second argument completes first and with a failure: order of completion decides, not
        // position, and a failure counts as much as a success.
        pb.SetException(std::make_exception_ptr(zel::zel_exception(0xA00F0007)));
        exec->RunAll();
        EXPECT_EQ(any.GetResult(), 0xA00F0007u);
        pa.SetValue();
        exec->RunAll();
        EXPECT_EQ(any.GetResult(), 0xA00F0007u);
    }
    {
        auto [a, pa] = za::CreateFutureState<void>(exec);
        auto [b, pb] = za::CreateFutureState<void>(exec);
        auto any = za::WhenAny(a, b);
        EXPECT_FALSE(any.IsComplete());
        pa.SetValue();
        exec->RunAll();
        EXPECT_EQ(any.GetResult(), zel::result::kSuccess);
        pb.SetException(std::make_exception_ptr(std::runtime_error("late")));
        exec->RunAll();
        EXPECT_EQ(any.GetResult(), zel::result::kSuccess);
    }
    // An empty input throws at once, even though the other input is already complete and could
    // have decided the result.
    EXPECT_THROW(za::WhenAny(za::Future<void>(), za::MakeValueFuture<void>(exec)), za::FutureIsCancelledException);
}

TEST(FutureThreading, WaitForUntypedUntilWakesOnCompletionOrTimesOut)
{
    // An empty executor pointer selects the default executor, as the next line confirms.
    auto [f, p] = za::CreateFutureState<int>({});
    EXPECT_EQ(f.GetState()->GetExecutor(), za::GetDefaultExecutor());
    EXPECT_FALSE(za::WaitForUntypedUntil(f, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
    // With the third argument set, running out of time throws FutureNotReadyException where the
    // plain form answers false.
    EXPECT_THROW(za::WaitForUntypedUntil(f, std::chrono::steady_clock::now(), true), za::FutureNotReadyException);
    // A wait that timed out leaves nothing queued on the state, however often it is repeated.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(za::WaitForUntypedUntil(f, std::chrono::steady_clock::now()));
    EXPECT_EQ(f.GetState()->GetContinuationCount(), 0u);
    // A foreign continuation on the same state: the wait that times out next has to remove its own
    // entry and leave this one, so the count stays at 1.
    f.GetState()->AddContinuation([] {});
    EXPECT_FALSE(za::WaitForUntypedUntil(f, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
    EXPECT_EQ(f.GetState()->GetContinuationCount(), 1u);  // only its own waiter goes
    // The value may arrive before or during the wait below; both orders must answer true.
    std::thread producer([p = std::move(p)] { p.SetValue(9); });
    EXPECT_TRUE(za::WaitForUntypedUntil(f, Deadline()));
    producer.join();
    EXPECT_EQ(f.Get(), 9);
    // An empty future counts as complete, because it can never change, so the wait succeeds
    // although its deadline has already passed.
    EXPECT_TRUE(za::WaitForUntypedUntil(za::Future<int>(), std::chrono::steady_clock::now()));
}

TEST(FutureThreading, ThenChainOnTheDefaultExecutorRunsOffTheCallingThread)
{
    const auto caller = std::this_thread::get_id();
    auto f = za::CallAsyncForFuture<int>({}, [&](const za::Promise<int>&) {
        EXPECT_NE(std::this_thread::get_id(), caller);
        return 1;
    });
    // Overwriting f drops the only direct hold on the earlier stage. The new future keeps its
    // source alive, otherwise the chain would be cancelled midway. The value starts at 1 and gains
    // 1 in each of 50 stages, which gives 51.
    for (int i = 0; i < 50; ++i)
        f = f.Then([caller](int v) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            return v + 1;
        });
    ASSERT_TRUE(za::WaitForUntypedUntil(f, Deadline()));
    EXPECT_EQ(f.Get(), 51);
}

TEST(FutureThreading, RacingCompletionsAttachesAndWhenAny)
{
    // Every round: two producers race to complete a and b, while another thread attaches
    // continuations to both; each continuation must run exactly once, and WhenAny must settle
    // on one of the two outcomes.
    constexpr int kRounds = 300;
    // Atomic because the continuations run on the default executor's threads. It is declared
    // outside the loop so that it outlives all of them.
    std::atomic<int> thens{0};
    for (int round = 0; round < kRounds; ++round) {
        auto [a, pa] = za::CreateFutureState<void>({});
        auto [b, pb] = za::CreateFutureState<void>({});
        auto any = za::WhenAny(a, b);
        std::vector<za::Future<void>> results;
        // a and b are copied in by name because structured bindings cannot be captured by a plain
        // [&] before C++20. results is written only by this thread and read after the join, so it
        // needs no lock.
        std::thread attacher([&, a = a, b = b] {
            for (int i = 0; i < 4; ++i) {
                results.push_back(a.Then([&] { thens.fetch_add(1); }));
                results.push_back(b.Then([&](za::Future<void>) { thens.fetch_add(1); }));
            }
        });
        std::thread first([pa = std::move(pa)] { pa.SetValue(); });
        std::thread second([pb = std::move(pb)] { pb.SetException(std::make_exception_ptr(zel::zel_exception(7u))); });
        first.join();
        second.join();
        attacher.join();
        ASSERT_TRUE(za::WaitForUntypedUntil(any, Deadline()));
        const auto code = any.GetResult();
        EXPECT_TRUE(code == zel::result::kSuccess || code == 7u) << code;
        // A result completes after its callable has returned, so waiting for all eight makes the
        // counter final for this round: 300 rounds * 4 passes * 2 futures = 2400.
        for (auto& r : results) ASSERT_TRUE(za::WaitForUntypedUntil(r, Deadline()));
    }
    EXPECT_EQ(thens.load(), kRounds * 4 * 2);
}

// Five copies of one promise are dropped from five threads. Whichever goes last must break the
// state, and it must do so once, whatever the order.
TEST(FutureThreading, PromisesCopiedAndDroppedAcrossThreadsBreakExactlyOnce)
{
    for (int round = 0; round < 200; ++round) {
        auto [f, p] = za::CreateFutureState<int>({});
        std::atomic<int> runs{0};
        f.GetState()->AddContinuation([&] { runs.fetch_add(1); });
        std::vector<std::thread> holders;
        for (int i = 0; i < 4; ++i) holders.emplace_back([copy = p] { (void)copy.IsCancelled(); });
        p = za::Promise<int>();
        // After the joins no copy is left, so the state must already be broken and no timed wait
        // is needed.
        for (auto& t : holders) t.join();
        EXPECT_TRUE(FailsWith<za::BrokenPromiseException>(f.GetException()));
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(FutureThreading, ExecutorReleasedFromItsOwnTask)
{
    // A run's executor is often held only by the states of the run, and the last of them may
    // go on the executor's own worker: the worker must outlive the executor object safely.
    for (int round = 0; round < 20; ++round) {
        auto exec = zel::threads::CreatePreTerminationExecutor();
        // Taken before exec is moved into the task, because CallAsync still has to be called on
        // the executor afterwards.
        auto* raw = exec.get();
        // The signal lives on the default executor, so reporting completion does not depend on the
        // executor that is being released.
        auto [done, signal] = za::CreateFutureState<void>(za::GetDefaultExecutor());
        std::promise<void> handedOver;
        // Shared because the lambda captures go by copy, which a plain std::future does not allow.
        auto go = handedOver.get_future().share();
        ASSERT_TRUE(raw->CallAsync(
            [exec = std::move(exec), signal = std::move(signal), go]() mutable {
                go.wait();     // the caller is done with the executor
                exec.reset();  // the last reference, released on the executor's own worker
                signal.SetValue();
            },
            0));
        // Opens the gate only after CallAsync has returned. Without it the worker could release
        // the last reference while this thread was still inside a method of the executor.
        handedOver.set_value();
        ASSERT_TRUE(za::WaitForUntypedUntil(done, Deadline()));
    }
}
