#pragma once
// Executors and parallel tasks of the core library.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace zel::threads {

// A pool of worker threads that runs handed-over callables later, in hand-over order per
// worker queue. Terminate stops accepting work, runs what was already handed over and joins.
class AsyncExecutor {
public:
    virtual ~AsyncExecutor() = default;
    // Hands the callable over; false when the executor no longer accepts work.
    virtual bool CallAsync(std::function<void()> task, int priority) = 0;
    virtual int GetThreadCount() const = 0;
    virtual bool IsTerminated() const = 0;
    virtual void Terminate() = 0;
};

// One worker per processor (at least one). A task that throws is caught and traced.
std::shared_ptr<AsyncExecutor> CreateCPUBoundExecutor();
// A single worker, for work that must finish before the process goes down.
std::shared_ptr<AsyncExecutor> CreatePreTerminationExecutor();
// The process-wide executor (one worker per processor, at least two), made on first use.
std::shared_ptr<AsyncExecutor> GetDefaultExecutor();

// Hands task to executor; false when there is none or it refuses work.
bool CallAsync(const std::shared_ptr<AsyncExecutor>& executor, std::function<void()> task, int priority);

namespace detail {
using RawTask = void (*)(void* context, int run);
void ExecuteOnAllProcessors(RawTask task, void* context, int count);
}  // namespace detail

// Runs task(i) count times spread over the processors and returns when every run has
// finished. The caller takes part; nothing is allocated, so this may run on the audio thread.
// While another caller is using the pool, the runs happen on the calling thread.
template <class F>
void ExecuteCPUBoundTaskOnAllProcessors(F&& task, int count)
{
    using Fn = std::remove_reference_t<F>;
    detail::ExecuteOnAllProcessors([](void* context, int run) { (*static_cast<Fn*>(context))(run); },
                                   const_cast<void*>(static_cast<const void*>(&task)), count);
}

// Number of threads the processor pool runs on, the caller included.
int GetProcessorCount();

// A mutex one thread may take again while holding it.
class RecursiveMutex {
public:
    explicit RecursiveMutex(const char* name = nullptr);
    // Waits at most waitMs milliseconds; true when the mutex was taken.
    bool Lock(const char* name = nullptr, int waitMs = 60000);
    bool TryLock(const char* name = nullptr);
    void Unlock();

private:
    std::recursive_mutex mutex_;
    std::string name_;
};

}  // namespace zel::threads
