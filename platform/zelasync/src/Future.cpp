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

bool WaitForUntypedUntil(const UntypedFuture& future, std::chrono::steady_clock::time_point deadline,
                         bool throwOnTimeout)
{
    const auto& state = future.GetState();
    if (!state || state->IsComplete()) return true;
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool complete = false;
    };
    auto waiter = std::make_shared<Waiter>();
    // Runs on the completing thread, or here if the state completed meanwhile.
    state->AddContinuation([waiter] {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->complete = true;
        }
        waiter->done.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    if (waiter->done.wait_until(lock, deadline, [&] { return waiter->complete; })) return true;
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
