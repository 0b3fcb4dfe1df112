#pragma once
// Core memory services: the recycling allocator every container and string of the
// library draws on, and the container aliases built over it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zel::allocator {

// Hands out blocks of memory and takes them back with the size they were granted.
// Blocks come from the global heap (through operator new, so allocation counters in
// tests see them); the system allocator does the pooling.
class MemoryRecycler {
public:
    static void* Allocate(std::size_t size, std::size_t& granted);
    static void Recycle(void* pointer, std::size_t size) noexcept;
};

// One block of recycled memory, shared by reference (a sample buffer and the model feature
// that reads it, for instance). The block is zeroed when made.
class RecycledMemory {
public:
    explicit RecycledMemory(std::size_t bytes);
    ~RecycledMemory();
    RecycledMemory(const RecycledMemory&) = delete;
    RecycledMemory& operator=(const RecycledMemory&) = delete;

    void* GetData() const { return data_; }
    std::size_t GetSize() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t granted_ = 0;
};

template <class T>
class STLAllocator {
public:
    using value_type = T;
    STLAllocator() noexcept = default;
    template <class U>
    STLAllocator(const STLAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        std::size_t granted = 0;
        return static_cast<T*>(MemoryRecycler::Allocate(n * sizeof(T), granted));
    }
    void deallocate(T* p, std::size_t n) noexcept { MemoryRecycler::Recycle(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const STLAllocator<U>&) const noexcept { return true; }
};

}  // namespace zel::allocator

namespace zel {

// Wide text of the platform: one wchar_t per code point.
using WString = std::basic_string<wchar_t, std::char_traits<wchar_t>, allocator::STLAllocator<wchar_t>>;
using String = std::basic_string<char, std::char_traits<char>, allocator::STLAllocator<char>>;
template <class T>
using Vector = std::vector<T, allocator::STLAllocator<T>>;
template <class K, class V, class Less = std::less<K>>
using Map = std::map<K, V, Less, allocator::STLAllocator<std::pair<const K, V>>>;

}  // namespace zel
