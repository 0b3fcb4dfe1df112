#include "zelasync/Future.h"

#include <condition_variable>
#include <stdexcept>

#include "zelcore/logging.h"

namespace zelcore::async {

std::shared_ptr<AsyncExecutor> GetDefaultExecutor()
{
    return zel::threads::GetDefaultExecutor();
}

namespace detail {

UntypedFutureState::UntypedFutureState(std::shared_ptr<AsyncExecutor> executor) : executor_(std::move(executor)) {}

UntypedFutureState::~UntypedFutureState()
{
    ContinuationList taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(continuations_);
    }
    RunAll(taken);
}

void UntypedFutureState::SetException(std::exception_ptr exception)
{
    if (!exception) return;
    ContinuationList taken;
    {
        std::lock_guard lock(mutex_);
        if (complete_ || exception_) return;
        exception_ = std::move(exception);
        complete_ = true;
        taken.swap(continuations_);
    }
    RunAll(taken);
}

void UntypedFutureState::AddContinuation(std::function<void()> continuation)
{
    {
        std::lock_guard lock(mutex_);
        if (!complete_) {
            continuations_.push_back(std::move(continuation));
            return;
        }
    }
    RunContinuation(continuation);
}

bool UntypedFutureState::RemoveContinuation(const std::function<bool(const std::function<void()>&)>& match)
{
    std::function<void()> removed;  // its captures go after the mutex is released
    std::lock_guard lock(mutex_);
    for (auto it = continuations_.begin(); it != continuations_.end(); ++it)
        if (match(*it)) {
            removed = std::move(*it);
            continuations_.erase(it);
            return true;
        }
    return false;
}

std::size_t UntypedFutureState::GetContinuationCount() const
{
    std::lock_guard lock(mutex_);
    return continuations_.size();
}

void UntypedFutureState::RunContinuation(std::function<void()>& continuation) noexcept
{
    static constexpr const char* kContext = "zelcore::async::detail::ContinuationCaller::CallFutureContinuation";
    try {
        if (continuation) continuation();
    } catch (const std::exception& e) {
        zel::logging::LogException(e, kContext);
    } catch (...) {
        zel::logging::LogException(std::runtime_error("unknown exception"), kContext);
    }
    try {
        continuation = nullptr;  // the callable's captures go now, not with the list
    } catch (...) {
        zel::logging::LogException(std::runtime_error("exception while releasing a continuation"), kContext);
    }
}

void UntypedFutureState::RunAll(ContinuationList& continuations) noexcept
{
    for (auto& continuation : continuations) RunContinuation(continuation);
    continuations.clear();
}

bool UntypedFutureState::IsComplete() const
{
    std::lock_guard lock(mutex_);
    return complete_;
}

std::exception_ptr UntypedFutureState::GetStoredException() const
{
    std::lock_guard lock(mutex_);
    return exception_;
}

std::exception_ptr UntypedFutureState::GetReadException() const
{
    {
        std::lock_guard lock(mutex_);
        if (complete_) return exception_;
    }
    return std::make_exception_ptr(FutureNotReadyException());
}

}  // namespace detail

namespace {

struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool complete = false;
};

// The continuation that wakes a waiter; a named type, so that a wait that timed out can find
// and remove its own.
struct WakeWaiter {
    std::shared_ptr<Waiter> waiter;
    void operator()() const
    {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->complete = true;
        }
        waiter->done.notify_all();
    }
};

}  // namespace

bool WaitForUntypedUntil(const UntypedFuture& future, std::chrono::steady_clock::time_point deadline,
                         bool throwOnTimeout)
{
    const auto& state = future.GetState();
    if (!state || state->IsComplete()) return true;
    auto waiter = std::make_shared<Waiter>();
    // Runs on the completing thread, or here if the state completed meanwhile.
    state->AddContinuation(WakeWaiter{waiter});
    {
        std::unique_lock lock(waiter->mutex);
        if (waiter->done.wait_until(lock, deadline, [&] { return waiter->complete; })) return true;
    }
    // Timed out: take the waiter out of the state's list, so that repeated waits on a state
    // that stays pending do not pile up. Not found means the state completed meanwhile.
    const bool removed = state->RemoveContinuation([&](const std::function<void()>& c) {
        const auto* wake = c.template target<WakeWaiter>();
        return wake && wake->waiter == waiter;
    });
    if (!removed) return true;  // only completion takes the list out: it completed meanwhile
    if (throwOnTimeout) throw FutureNotReadyException();
    return false;
}

Future<void> WhenAny(const Future<void>& a, const Future<void>& b)
{
    if (!a.HasState()) throw FutureIsCancelledException();
    auto [result, promise] = CreateFutureState<void>(a.GetState()->GetExecutor());
    auto forward = [promise = std::move(promise)](const Future<void>& source) {
        if (auto e = source.GetException())
            promise.SetException(std::move(e));
        else
            promise.SetValue();
    };
    result.GetState()->AttachContinuation(a.Then(forward));
    result.GetState()->AttachContinuation(b.Then(forward));
    return result;
}

}  // namespace zelcore::async
