#pragma once
// Pull sequences of futures. A consumer calls Next() for each item; the sequence ends with a
// Next future that fails with StopGeneratorException, and any other failure is an error of
// the sequence.
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "zelasync/Future.h"

namespace zelcore::async {

template <class T>
class Generator {
public:
    virtual ~Generator() = default;
    virtual Future<T> Next() = 0;
};

namespace detail {

// A generator whose items come from a callable answering Future<T>; it counts its calls.
template <class F, class T>
class GeneratorWithIndexFunction final : public Generator<T> {
public:
    explicit GeneratorWithIndexFunction(F f) : f_(std::move(f)) {}
    Future<T> Next() override
    {
        ++index_;
        return f_();
    }
    std::uint32_t GetIndex() const { return index_; }

private:
    F f_;
    std::uint32_t index_ = 0;
};

}  // namespace detail

// A generator over f, a callable answering Future<T> on every call.
template <class T, class F>
std::shared_ptr<Generator<T>> CreateGenerator(F&& f)
{
    using G = detail::GeneratorWithIndexFunction<std::decay_t<F>, T>;
    return std::allocate_shared<G>(zel::allocator::STLAllocator<G>(), std::forward<F>(f));
}

// A future failed with StopGeneratorException: the end of a sequence.
template <class T>
Future<T> MakeStopFuture(std::shared_ptr<AsyncExecutor> executor = {})
{
    return MakeExceptionFuture<T>(std::move(executor), std::make_exception_ptr(StopGeneratorException()));
}

// Whether failure, a future's failure, is the normal end of a sequence.
inline bool IsEndOfSequence(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const StopGeneratorException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A generator whose inner generator is still being made. Every Next waits for the inner
// generator and then answers its Next. When making it failed, every Next fails with that
// failure (a failure to build is an error, not an empty sequence); a build that answered no
// generator ends the sequence.
template <class T>
std::shared_ptr<Generator<T>> CreateDeferredGenerator(Future<std::shared_ptr<Generator<T>>> inner)
{
    using Inner = std::shared_ptr<Generator<T>>;
    if (!inner.HasState()) throw FutureIsCancelledException();
    return CreateGenerator<T>([inner = std::move(inner)]() -> Future<T> {
        auto [ready, promise] = CreateFutureState<Inner>(inner.GetState()->GetExecutor());
        std::weak_ptr<detail::FutureState<Inner>> weak = inner.GetState();
        // Added directly: it only completes the intermediate state.
        inner.GetState()->AddContinuation([weak, promise = std::move(promise)] {
            auto s = weak.lock();
            auto failure = s ? s->GetReadException() : std::make_exception_ptr(FutureIsCancelledException());
            if (failure) {
                promise.SetException(std::move(failure));
                return;
            }
            Inner g = s->Get();
            if (g)
                promise.SetValue(std::move(g));
            else
                promise.SetException(std::make_exception_ptr(StopGeneratorException()));
        });
        return ready.Then([](Inner g) { return g->Next(); });
    });
}

// A generator whose items are g(item) for the items of inner; failed items, the end included,
// pass through unchanged. g runs as a value continuation on the executor of each inner item.
template <class T, class G>
auto CreateMappingGenerator(std::shared_ptr<Generator<T>> inner, G&& g)
{
    using U = typename detail::ContinuationTraits<T, std::decay_t<G>>::Result;
    if (!inner) throw FutureIsCancelledException();
    return CreateGenerator<U>([inner = std::move(inner), g = std::forward<G>(g)]() -> Future<U> {
        return inner->Next().Then(g);
    });
}

// Keeps limit items requested ahead of the consumer and hands them out strictly in request
// order, whatever order they complete in. It never looks at the items: past the end of the
// inner sequence it requests (and hands out) further end-of-sequence items.
template <class T>
class ThrottledGenerator final : public Generator<T> {
public:
    ThrottledGenerator(std::shared_ptr<Generator<T>> inner, std::int32_t limit)
        : inner_(std::move(inner)), limit_(limit > 0 ? limit : 1)
    {
        if (!inner_) throw FutureIsCancelledException();
        for (std::int32_t i = 0; i < limit_; ++i) queue_.push_back(inner_->Next());
    }

    Future<T> Next() override
    {
        auto next = inner_->Next();
        auto front = std::move(queue_.front());
        queue_.pop_front();
        queue_.push_back(std::move(next));
        return front;
    }

private:
    std::shared_ptr<Generator<T>> inner_;
    std::deque<Future<T>, zel::allocator::STLAllocator<Future<T>>> queue_;
    std::int32_t limit_;
};

}  // namespace zelcore::async
