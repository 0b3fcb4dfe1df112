#include "zelcore/threads.h"

#include <chrono>
#include <deque>
#include <exception>
#include <vector>

#include "zelcore/debug.h"
#include "zelcore/strings.h"

namespace zel::threads {
namespace {

void RunGuarded(const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        debug::Trace(1, "threads", WString(L"Task failed: ") + string::UTF8to16(e.what()));
    } catch (...) {
        debug::Trace(1, "threads", L"Task failed with an unknown exception");
    }
}

// The queue and its lock live in a block the workers share with the executor, so that the
// executor may be released from one of its own tasks: the worker that runs that task is
// detached and finishes on the shared block after the executor object is gone.
struct WorkerQueue {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool terminated = false;

    void Run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return terminated || !queue.empty(); });
                if (queue.empty()) return;  // terminated and drained
                task = std::move(queue.front());
                queue.pop_front();
            }
            RunGuarded(task);
            task = nullptr;  // the task's captures go before the next wait
        }
    }
};

class WorkerExecutor final : public AsyncExecutor {
public:
    explicit WorkerExecutor(int threadCount) : shared_(std::make_shared<WorkerQueue>()), threadCount_(threadCount)
    {
        for (int i = 0; i < threadCount; ++i) workers_.emplace_back([shared = shared_] { shared->Run(); });
    }
    ~WorkerExecutor() override { Terminate(); }

    bool CallAsync(std::function<void()> task, int) override
    {
        if (!task) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->terminated) return false;
            shared_->queue.push_back(std::move(task));
        }
        shared_->wake.notify_one();
        return true;
    }
    int GetThreadCount() const override { return threadCount_; }
    bool IsTerminated() const override
    {
        std::lock_guard lock(shared_->mutex);
        return shared_->terminated;
    }
    void Terminate() override
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->terminated = true;
            workers.swap(workers_);
        }
        shared_->wake.notify_all();
        for (auto& t : workers) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();  // terminated from one of its own tasks
            else if (t.joinable())
                t.join();
        }
    }

private:
    std::shared_ptr<WorkerQueue> shared_;
    std::vector<std::thread> workers_;
    int threadCount_;
};

// Persistent pool behind ExecuteCPUBoundTaskOnAllProcessors. One job at a time; the caller
// takes runs itself, so a job finishes even when every worker is busy elsewhere.
class ProcessorPool {
public:
    static ProcessorPool& Instance()
    {
        static ProcessorPool pool;
        return pool;
    }

    int ThreadCount() const { return static_cast<int>(workers_.size()) + 1; }

    void Execute(detail::RawTask task, void* context, int count)
    {
        if (count <= 0) return;
        std::unique_lock jobLock(jobMutex_, std::try_to_lock);
        if (!jobLock.owns_lock() || workers_.empty() || count == 1) {
            for (int i = 0; i < count; ++i) task(context, i);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            task_ = task;
            context_ = context;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            done_.store(0, std::memory_order_relaxed);
            ++generation_;
        }
        wake_.notify_all();
        RunRuns();
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_.load(std::memory_order_acquire) == count_ && active_ == 0; });
        task_ = nullptr;
    }

private:
    ProcessorPool()
    {
        const unsigned hw = std::thread::hardware_concurrency();
        const unsigned n = hw > 1 ? hw - 1 : 0;
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { Worker(); });
    }
    ~ProcessorPool()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }

    void RunRuns()
    {
        for (;;) {
            const int i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= count_) return;
            task_(context_, i);
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
                std::lock_guard lock(mutex_);
                finished_.notify_all();
            }
        }
    }

    void Worker()
    {
        unsigned long long seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || (generation_ != seen && task_ != nullptr); });
                if (stop_) return;
                seen = generation_;
                ++active_;
            }
            RunRuns();
            std::lock_guard lock(mutex_);
            --active_;
            finished_.notify_all();
        }
    }

    std::mutex jobMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<std::thread> workers_;
    detail::RawTask task_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    int active_ = 0;
    std::atomic<int> next_{0}, done_{0};
    unsigned long long generation_ = 0;
    bool stop_ = false;
};

}  // namespace

std::shared_ptr<AsyncExecutor> CreateCPUBoundExecutor()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return std::make_shared<WorkerExecutor>(hw > 0 ? static_cast<int>(hw) : 1);
}

std::shared_ptr<AsyncExecutor> CreatePreTerminationExecutor()
{
    return std::make_shared<WorkerExecutor>(1);
}

std::shared_ptr<AsyncExecutor> GetDefaultExecutor()
{
    // Made on first use and terminated (draining what was handed over) when the process ends.
    // At least two workers, so that work waiting on other work of the same executor progresses.
    static const std::shared_ptr<AsyncExecutor> executor = [] {
        const unsigned hw = std::thread::hardware_concurrency();
        return std::shared_ptr<AsyncExecutor>(std::make_shared<WorkerExecutor>(hw > 2 ? static_cast<int>(hw) : 2));
    }();
    return executor;
}

bool CallAsync(const std::shared_ptr<AsyncExecutor>& executor, std::function<void()> task, int priority)
{
    return executor && executor->CallAsync(std::move(task), priority);
}

namespace detail {
void ExecuteOnAllProcessors(RawTask task, void* context, int count)
{
    ProcessorPool::Instance().Execute(task, context, count);
}
}  // namespace detail

int GetProcessorCount()
{
    return ProcessorPool::Instance().ThreadCount();
}

RecursiveMutex::RecursiveMutex(const char* name) : name_(name ? name : "") {}

bool RecursiveMutex::Lock(const char*, int waitMs)
{
    if (waitMs < 0) {
        mutex_.lock();
        return true;
    }
    // Polling keeps to try_lock, which every thread checker understands; a timed wait would
    // go through pthread_mutex_clocklock, which some do not.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (mutex_.try_lock()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool RecursiveMutex::TryLock(const char*)
{
    return mutex_.try_lock();
}

void RecursiveMutex::Unlock()
{
    mutex_.unlock();
}

}  // namespace zel::threads
