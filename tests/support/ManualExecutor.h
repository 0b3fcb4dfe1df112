#pragma once
// An executor the test drives by hand: handed-over work waits until RunAll, on the test's
// thread, so the order of events is fixed.
#include <deque>
#include <functional>
#include <mutex>

#include "zelcore/threads.h"

namespace zeltest {

class ManualExecutor final : public zel::threads::AsyncExecutor {
public:
    bool CallAsync(std::function<void()> task, int) override
    {
        std::lock_guard lock(mutex_);
        if (terminated_) return false;
        queue_.push_back(std::move(task));
        return true;
    }
    int GetThreadCount() const override { return 1; }
    bool IsTerminated() const override
    {
        std::lock_guard lock(mutex_);
        return terminated_;
    }
    void Terminate() override
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }

    // Runs queued work, including work queued meanwhile; answers how many tasks ran.
    int RunAll()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return ran;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            ++ran;
        }
    }
    std::size_t Pending() const
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool terminated_ = false;
};

}  // namespace zeltest
