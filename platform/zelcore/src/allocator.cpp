#include "zelcore/allocator.h"

namespace zel::allocator {

void* MemoryRecycler::Allocate(std::size_t size, std::size_t& granted)
{
    granted = size == 0 ? 1 : size;
    return ::operator new(granted);
}

void MemoryRecycler::Recycle(void* pointer, std::size_t) noexcept
{
    ::operator delete(pointer);
}

}  // namespace zel::allocator
