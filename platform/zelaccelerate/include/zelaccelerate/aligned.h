#pragma once
// Allocation on 64-byte boundaries (a cache line, and the widest vector registers), for
// buffers that vector code and the FFT run over.
#include <cstddef>
#include <new>
#include <vector>

namespace accelerate {

constexpr std::size_t kBufferAlignment = 64;

template <class T>
class AlignedAllocator {
public:
    using value_type = T;
    AlignedAllocator() noexcept = default;
    template <class U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kBufferAlignment)));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(kBufferAlignment)); }

    template <class U>
    bool operator==(const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace accelerate
