#pragma once
// Futures and promises: a shared completion state, the consuming Future<T>, the producing
// Promise<T>, continuations attached with Then that run on the state's executor, and the
// combinators CallAsyncForFuture and WhenAny.
//
// A state completes once, with a value or an exception; later completions are ignored.
// Continuations are always invoked after the state's mutex is released, so they may read or
// complete any state. A Promise holds its state weakly: when every Future is gone the producer
// sees IsCancelled() and its completions do nothing. The last promise of a pending state that
// goes away completes it with BrokenPromiseException.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "zelcore/allocator.h"
#include "zelcore/exceptions.h"
#include "zelcore/threads.h"

namespace zelcore::async {

using zel::threads::AsyncExecutor;

// The process-wide default executor of the core library.
std::shared_ptr<AsyncExecutor> GetDefaultExecutor();

// ---- exceptions ----

class Exception : public zel::zel_exception {
protected:
    Exception(const char* text, zel::ResultCode code) : zel::zel_exception(text, code) {}
};

class BrokenPromiseException : public Exception {
public:
    static constexpr zel::ResultCode kCode = 0xF3610001;
    BrokenPromiseException() : Exception("Future: Broken Promise", kCode) {}
};

class FutureNotReadyException : public Exception {
public:
    static constexpr zel::ResultCode kCode = 0xF3610002;
    FutureNotReadyException() : Exception("Future: Not Ready", kCode) {}
};

class ExecutorIsTerminatedException : public Exception {
public:
    static constexpr zel::ResultCode kCode = 0xF3610003;
    ExecutorIsTerminatedException() : Exception("Executor Is Terminated", kCode) {}
};

class FutureIsCancelledException : public Exception {
public:
    static constexpr zel::ResultCode kCode = 0xF3610004;
    FutureIsCancelledException() : Exception("Future Is Cancelled", kCode) {}
};

// The end of a generator's sequence. Deliberately outside the Exception family, so that a
// handler for the asynchronous failures does not take the normal end of a sequence.
class StopGeneratorException : public zel::zel_exception {
public:
    static constexpr zel::ResultCode kCode = 0xF3610005;
    StopGeneratorException() : zel::zel_exception("Stop Generator", kCode) {}
};

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

using ContinuationList = zel::Vector<std::function<void()>>;

class UntypedFutureState : public std::enable_shared_from_this<UntypedFutureState> {
public:
    explicit UntypedFutureState(std::shared_ptr<AsyncExecutor> executor);
    UntypedFutureState(const UntypedFutureState&) = delete;
    UntypedFutureState& operator=(const UntypedFutureState&) = delete;
    // Runs what is still queued (a state destroyed before completion still runs it).
    virtual ~UntypedFutureState();

    // Completes the state with the exception; ignored for a null pointer or a completed state.
    void SetException(std::exception_ptr exception);
    // Queues the callable until completion, or invokes it at once on this thread when complete.
    void AddContinuation(std::function<void()> continuation);
    // Keeps the given future's state alive until this state completes or goes.
    template <class U>
    void AttachContinuation(Future<U> future)
    {
        AddContinuation([keep = std::move(future)] {});
    }
    // Takes out the first queued continuation that match accepts, unrun; false when none is
    // queued (the state completed and ran it, or never had it).
    bool RemoveContinuation(const std::function<bool(const std::function<void()>&)>& match);
    // The number of continuations queued and not yet run.
    std::size_t GetContinuationCount() const;
    // Invokes the callable; an exception escaping it is logged, never propagated.
    static void RunContinuation(std::function<void()>& continuation) noexcept;

    const std::shared_ptr<AsyncExecutor>& GetExecutor() const { return executor_; }
    bool IsComplete() const;
    // Null when pending or completed with a value.
    std::exception_ptr GetStoredException() const;
    // The failure a reader of this state sees: FutureNotReadyException while pending, the
    // stored exception after a failure, null after a value.
    std::exception_ptr GetReadException() const;

protected:
    // Runs the continuations taken out at completion, in the order they were added.
    static void RunAll(ContinuationList& continuations) noexcept;

    mutable std::mutex mutex_;
    std::shared_ptr<AsyncExecutor> executor_;
    bool complete_ = false;
    std::exception_ptr exception_;
    ContinuationList continuations_;
};

template <class T>
struct ValueSlot {
    std::optional<T> value;  // engaged once the value is set
};
template <>
struct ValueSlot<void> {
    bool valueSet = false;
};

template <class T>
class FutureState final : public UntypedFutureState, private ValueSlot<T> {
public:
    using UntypedFutureState::UntypedFutureState;

    template <class... V>
    void SetValue(V&&... value)
    {
        ContinuationList taken;
        {
            std::lock_guard lock(mutex_);
            if (complete_ || exception_) return;
            if constexpr (std::is_void_v<T>) {
                static_assert(sizeof...(V) == 0);
                if (this->valueSet) return;
                this->valueSet = true;
            } else {
                if (this->value) return;
                this->value.emplace(std::forward<V>(value)...);
            }
            complete_ = true;
            taken.swap(continuations_);
        }
        RunAll(taken);
    }

    // Throws FutureNotReadyException while pending, rethrows a stored failure, else copies the value.
    T Get() const
    {
        std::unique_lock lock(mutex_);
        if (!complete_) {
            lock.unlock();
            throw FutureNotReadyException();
        }
        if (exception_) {
            auto e = exception_;
            lock.unlock();
            std::rethrow_exception(e);
        }
        if constexpr (!std::is_void_v<T>) return *this->value;
    }

    void AddPromise()
    {
        std::lock_guard lock(mutex_);
        ++promiseCount_;
    }
    void ReleasePromise()
    {
        bool broken = false;
        {
            std::lock_guard lock(mutex_);
            if (promiseCount_ > 0) --promiseCount_;
            broken = promiseCount_ == 0 && !complete_;
        }
        if (broken) SetException(std::make_exception_ptr(BrokenPromiseException()));
    }

private:
    std::uint32_t promiseCount_ = 1;
};

template <class T>
struct IsFutureType : std::false_type {};
template <class T>
struct IsFutureType<Future<T>> : std::true_type {
    using value_type = T;
};

}  // namespace detail

// A completion state bound to executor (the default executor when empty), with one promise.
template <class T>
std::pair<Future<T>, Promise<T>> CreateFutureState(std::shared_ptr<AsyncExecutor> executor = {});

// ---- Promise ----

template <class T>
class Promise {
public:
    Promise() = default;
    Promise(const Promise& other) : state_(other.state_)
    {
        if (auto s = state_.lock()) s->AddPromise();
    }
    Promise(Promise&& other) noexcept : state_(std::move(other.state_)) { other.state_.reset(); }
    Promise& operator=(const Promise& other)
    {
        if (this != &other) {
            Promise copy(other);
            Release();
            state_ = std::move(copy.state_);
            copy.state_.reset();
        }
        return *this;
    }
    Promise& operator=(Promise&& other) noexcept
    {
        if (this != &other) {
            Release();
            state_ = std::move(other.state_);
            other.state_.reset();
        }
        return *this;
    }
    ~Promise() { Release(); }

    template <class... V>
    void SetValue(V&&... value) const
    {
        if (auto s = state_.lock()) s->SetValue(std::forward<V>(value)...);
    }
    void SetException(std::exception_ptr exception) const
    {
        if (!exception) return;
        if (auto s = state_.lock()) s->SetException(std::move(exception));
    }
    // True when nobody can read the result any more: no Future and no keep-alive holds the state.
    bool IsCancelled() const { return state_.expired(); }

private:
    friend std::pair<Future<T>, Promise<T>> CreateFutureState<T>(std::shared_ptr<AsyncExecutor>);
    explicit Promise(std::weak_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    void Release() noexcept
    {
        auto s = state_.lock();
        state_.reset();
        if (s) s->ReleasePromise();
    }

    std::weak_ptr<detail::FutureState<T>> state_;
};

// ---- Future ----

template <class T>
class Future {
public:
    using value_type = T;

    Future() = default;
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    bool HasState() const { return state_ != nullptr; }
    // True once completed; a future without a state counts as (cancelled and so) complete.
    bool IsComplete() const { return !state_ || state_->IsComplete(); }

    // Never throws: FutureIsCancelledException without a state, FutureNotReadyException while
    // pending, the stored failure after one, null after a value.
    std::exception_ptr GetException() const
    {
        if (!state_) return std::make_exception_ptr(FutureIsCancelledException());
        return state_->GetReadException();
    }

    T Get() const
    {
        if (!state_) throw FutureIsCancelledException();
        return state_->Get();
    }

    // The result code of the outcome: kSuccess after a value.
    zel::ResultCode GetResult() const { return zel::config::ExtractResultFromException(GetException()); }

    // Attaches f, run on this future's executor once this future completes, and answers the
    // future of its outcome (bound to the same executor). f is one of:
    //  - a value continuation, taking T (nothing for void): called only after a value;
    //  - a future continuation, taking Future<T>: called after any outcome, and the result
    //    still carries this future's failure, if any;
    //  - either of these returning a Future<U>: the result completes as that future does.
    // A failure of this future is passed on to the result; an exception thrown by f fails the
    // result when this future succeeded.
    // Ownership: the result's state keeps this future's state alive, while the callable queued
    // on this state holds it only weakly. A strong hold from a state's own continuation list
    // would be a cycle: a pending state would keep itself alive after every future of it and
    // of its results is gone, so its producer would never see IsCancelled() and the state and
    // whatever its continuations capture would live until a completion that may never come.
    template <class F>
    auto Then(F&& f) const;

    const std::shared_ptr<detail::FutureState<T>>& GetState() const { return state_; }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

// The type-erased side of any Future, for waiting.
class UntypedFuture {
public:
    UntypedFuture() = default;
    template <class T>
    UntypedFuture(const Future<T>& future) : state_(future.GetState())  // NOLINT: implicit by design
    {
    }
    const std::shared_ptr<detail::UntypedFutureState>& GetState() const { return state_; }

private:
    std::shared_ptr<detail::UntypedFutureState> state_;
};

// Blocks until the future completes or the deadline passes; true when it completed (a future
// without a state counts as complete). With throwOnTimeout a missed deadline throws
// FutureNotReadyException instead of answering false.
bool WaitForUntypedUntil(const UntypedFuture& future, std::chrono::steady_clock::time_point deadline,
                         bool throwOnTimeout = false);

template <class T>
std::pair<Future<T>, Promise<T>> CreateFutureState(std::shared_ptr<AsyncExecutor> executor)
{
    if (!executor) executor = GetDefaultExecutor();
    auto state = std::allocate_shared<detail::FutureState<T>>(zel::allocator::STLAllocator<detail::FutureState<T>>(),
                                                              std::move(executor));
    Promise<T> promise{std::weak_ptr<detail::FutureState<T>>(state)};
    return {Future<T>(std::move(state)), std::move(promise)};
}

// A future already completed with value (nothing for void), on executor (default when empty).
template <class T, class... V>
Future<T> MakeValueFuture(std::shared_ptr<AsyncExecutor> executor, V&&... value)
{
    auto [future, promise] = CreateFutureState<T>(std::move(executor));
    promise.SetValue(std::forward<V>(value)...);
    return future;
}

// A future already failed with exception, on executor (default when empty).
template <class T>
Future<T> MakeExceptionFuture(std::shared_ptr<AsyncExecutor> executor, std::exception_ptr exception)
{
    auto [future, promise] = CreateFutureState<T>(std::move(executor));
    promise.SetException(std::move(exception));
    return future;
}

namespace detail {

// Completes promise with future's outcome when future completes, on the completing thread.
// The caller keeps future alive (a keep-alive on the promise's state).
template <class U>
void ForwardInto(const Future<U>& future, Promise<U> promise)
{
    if (!future.HasState()) {
        promise.SetException(std::make_exception_ptr(FutureIsCancelledException()));
        return;
    }
    std::weak_ptr<FutureState<U>> weak = future.GetState();
    future.GetState()->AddContinuation([weak, promise = std::move(promise)]() mutable {
        auto s = weak.lock();
        if (!s) {
            promise.SetException(std::make_exception_ptr(FutureIsCancelledException()));
            return;
        }
        if (auto e = s->GetStoredException()) {
            promise.SetException(std::move(e));
            return;
        }
        try {
            if constexpr (std::is_void_v<U>) {
                s->Get();
                promise.SetValue();
            } else {
                promise.SetValue(s->Get());
            }
        } catch (...) {
            promise.SetException(std::current_exception());
        }
    });
}

template <class T, class F>
constexpr bool IsFutureContinuation()
{
    if constexpr (std::is_void_v<T>)
        return !std::is_invocable_v<F&> && std::is_invocable_v<F&, Future<T>>;
    else
        return !std::is_invocable_v<F&, T> && std::is_invocable_v<F&, Future<T>>;
}

template <class T, class F>
struct ValueReturned {
    using type = std::invoke_result_t<F&, T>;
};
template <class F>
struct ValueReturned<void, F> {
    using type = std::invoke_result_t<F&>;
};
template <class T, class F, bool FutureKind>
struct ReturnedOf {
    using type = typename ValueReturned<T, F>::type;
};
template <class T, class F>
struct ReturnedOf<T, F, true> {
    using type = std::invoke_result_t<F&, Future<T>>;
};
template <class R, bool Chaining = IsFutureType<R>::value>
struct ResultOf {
    using type = R;
};
template <class R>
struct ResultOf<R, true> {
    using type = typename IsFutureType<R>::value_type;
};

template <class T, class F>
struct ContinuationTraits {
    static constexpr bool kFutureKind = IsFutureContinuation<T, F>();
    using Returned = typename ReturnedOf<T, F, kFutureKind>::type;
    static constexpr bool kChaining = IsFutureType<Returned>::value;
    using Result = typename ResultOf<Returned>::type;
};

// What runs on the source's executor once the source completed.
template <class T, class U, class F>
struct ContinuationRecord {
    using Traits = ContinuationTraits<T, F>;

    Promise<U> promise;
    F f;
    std::weak_ptr<FutureState<T>> source;
    std::weak_ptr<UntypedFutureState> resultState;

    void Run()
    {
        auto src = source.lock();
        std::exception_ptr failure = src ? src->GetReadException()
                                         : std::make_exception_ptr(FutureIsCancelledException());
        if constexpr (Traits::kFutureKind) {
            try {
                if constexpr (Traits::kChaining) {
                    auto returned = f(Future<T>(src));
                    if (failure)
                        promise.SetException(failure);
                    else
                        Chain(std::move(returned));
                    return;
                } else {
                    f(Future<T>(src));
                }
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            if (failure)
                promise.SetException(failure);
            else
                CompleteWithoutValue();
        } else {
            if (failure) {
                promise.SetException(failure);
                return;
            }
            try {
                if constexpr (Traits::kChaining) {
                    if constexpr (std::is_void_v<T>) {
                        Chain(f());
                    } else {
                        Chain(f(src->Get()));
                    }
                } else if constexpr (std::is_void_v<U>) {
                    if constexpr (std::is_void_v<T>)
                        f();
                    else
                        f(src->Get());
                    promise.SetValue();
                } else {
                    if constexpr (std::is_void_v<T>)
                        promise.SetValue(f());
                    else
                        promise.SetValue(f(src->Get()));
                }
            } catch (...) {
                promise.SetException(std::current_exception());
            }
        }
    }

    void CompleteWithoutValue()
    {
        if constexpr (std::is_void_v<U>) promise.SetValue();
    }

    void Chain(Future<U> returned)
    {
        if (!returned.HasState()) {
            promise.SetException(std::make_exception_ptr(FutureIsCancelledException()));
            return;
        }
        // The returned future lives as long as the result's state; the forwarding step holds
        // it weakly, so nothing keeps itself alive.
        if (auto result = resultState.lock()) result->AttachContinuation(returned);
        ForwardInto(returned, std::move(promise));
    }
};

}  // namespace detail

template <class T>
template <class F>
auto Future<T>::Then(F&& f) const
{
    using Fn = std::decay_t<F>;
    using Traits = detail::ContinuationTraits<T, Fn>;
    using U = typename Traits::Result;
    static_assert(!(Traits::kFutureKind && !Traits::kChaining && !std::is_void_v<U>),
                  "a continuation taking the future completes its result without a value: it returns void");

    if (!state_) throw FutureIsCancelledException();
    std::shared_ptr<AsyncExecutor> executor = state_->GetExecutor();
    auto [result, promise] = CreateFutureState<U>(executor);
    result.GetState()->AttachContinuation(*this);

    using Record = detail::ContinuationRecord<T, U, Fn>;
    auto record = std::allocate_shared<Record>(zel::allocator::STLAllocator<Record>(),
                                               Record{std::move(promise), std::forward<F>(f), state_, result.GetState()});

    // Only posts: the continuation itself always runs on the executor. When the executor
    // refuses the work, the record goes unrun and its promise breaks the result.
    state_->AddContinuation([executor, record = std::move(record)]() mutable {
        zel::threads::CallAsync(executor, [record = std::move(record)] { record->Run(); }, 0);
        record.reset();
    });
    return result;
}

// Runs callable(promise) on executor and completes the future with its return value or the
// exception it throws. The callable is skipped when nobody holds the future any more when it
// is due; it can poll promise.IsCancelled() during long work.
template <class T, class F>
Future<T> CallAsyncForFuture(std::shared_ptr<AsyncExecutor> executor, F&& callable, int flags = 0)
{
    auto [future, promise] = CreateFutureState<T>(executor);
    const Promise<T> keep = promise;  // completes the future should the executor refuse
    auto bound = [callable = std::forward<F>(callable), promise = std::move(promise)]() mutable {
        if (promise.IsCancelled()) return;
        try {
            if constexpr (std::is_void_v<T>) {
                callable(promise);
                promise.SetValue();
            } else {
                promise.SetValue(callable(promise));
            }
        } catch (...) {
            promise.SetException(std::current_exception());
        }
    };
    auto shared = std::make_shared<decltype(bound)>(std::move(bound));
    if (!zel::threads::CallAsync(future.GetState()->GetExecutor(), [shared] { (*shared)(); }, flags))
        keep.SetException(std::make_exception_ptr(ExecutorIsTerminatedException()));
    return future;
}

// Completes like whichever of a and b completes first (bound to a's executor).
Future<void> WhenAny(const Future<void>& a, const Future<void>& b);

}  // namespace zelcore::async
