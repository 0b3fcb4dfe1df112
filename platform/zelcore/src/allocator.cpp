/*
 * Hands out heap blocks and wraps them in an owning buffer that starts zeroed; the granted size
 * stays with the block until it is released.
 */
#include "zelcore/allocator.h"

#include <cstring>

namespace zel::allocator {

void* MemoryRecycler::Allocate(std::size_t size, std::size_t& granted)
{
    // A request for 0 bytes is granted 1, so RecycledMemory clears and releases a real block.
    granted = size == 0 ? 1 : size;
    return ::operator new(granted);
}

void MemoryRecycler::Recycle(void* pointer, std::size_t) noexcept
{
    ::operator delete(pointer);
}

RecycledMemory::RecycledMemory(std::size_t bytes) : size_(bytes)
{
    data_ = MemoryRecycler::Allocate(bytes, granted_);
    std::memset(data_, 0, granted_);
}

RecycledMemory::~RecycledMemory()
{
    MemoryRecycler::Recycle(data_, granted_);
}

}  // namespace zel::allocator
