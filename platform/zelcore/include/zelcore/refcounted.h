#pragma once
#include <atomic>

#include <boost/intrusive_ptr.hpp>

namespace zel {

// Base of reference-counted objects held through boost::intrusive_ptr. A new object has
// count 0; the first intrusive_ptr takes the first reference.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) : count_(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }

    void AddRef() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int GetRefCount() const noexcept { return count_.load(std::memory_order_relaxed); }

protected:
    virtual ~RefCounted() = default;

private:
    mutable std::atomic<int> count_{0};
};

inline void intrusive_ptr_add_ref(const RefCounted* p) noexcept { p->AddRef(); }
inline void intrusive_ptr_release(const RefCounted* p) noexcept { p->Release(); }

}  // namespace zel
