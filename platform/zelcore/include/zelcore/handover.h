#pragma once
// Hands objects built on a configuration thread to a processing thread without a lock, and
// without the processing thread ever allocating or freeing.
//
// The configuration thread builds the next object and offers it; the processing thread takes
// the newest offer at a point of its choosing (the start of a block) and from then on works
// only on that object. The object it let go is kept until the configuration thread's next
// Offer or Collect frees it. One configuration thread and one processing thread.
#include <array>
#include <atomic>
#include <memory>

namespace zel {

template <class T>
class Handover {
public:
    Handover() = default;
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover()
    {
        delete current_;
        delete pending_.load(std::memory_order_acquire);
        Collect();
    }

    // Configuration thread. Frees what the processing thread let go, then offers next in place
    // of an offer not yet taken (which is freed).
    void Offer(std::unique_ptr<T> next)
    {
        Collect();
        delete pending_.exchange(next.release(), std::memory_order_acq_rel);
    }

    // Configuration thread: frees the objects the processing thread let go.
    void Collect()
    {
        for (auto& slot : retired_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
    }

    // Processing thread (or the configuration thread while nothing processes). Takes the
    // newest offer when there is one; answers whether the current object changed.
    bool Update()
    {
        if (pending_.load(std::memory_order_relaxed) == nullptr) return false;
        for (auto& slot : retired_) {
            // Only this thread fills a slot, so a slot seen empty stays empty until then.
            if (slot.load(std::memory_order_acquire) != nullptr) continue;
            T* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
            if (next == nullptr) return false;
            slot.store(current_, std::memory_order_release);
            current_ = next;
            return true;
        }
        return false;  // every slot still waits to be freed: the offer is taken next time
    }

    // Processing thread: the object taken last (null before the first Update that took one).
    T* Current() const { return current_; }

private:
    T* current_ = nullptr;
    std::atomic<T*> pending_{nullptr};
    std::array<std::atomic<T*>, 4> retired_{};
};

}  // namespace zel
