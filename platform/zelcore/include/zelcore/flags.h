#pragma once
#include <cstddef>
#include <type_traits>

namespace zel::utility {

// A set of bits over an unsigned integer; processing calls pass Flags<u64> in which
// bit c (taken modulo the width) marks channel c silent.
template <class T>
class Flags {
    static_assert(std::is_unsigned_v<T>);

public:
    constexpr Flags() noexcept = default;
    constexpr explicit Flags(T bits) noexcept : bits_(bits) {}

    static constexpr std::size_t kBitCount = sizeof(T) * 8;

    constexpr bool IsSet(std::size_t bit) const noexcept { return (bits_ >> (bit % kBitCount)) & T(1); }
    constexpr void Set(std::size_t bit, bool on = true) noexcept
    {
        const T mask = T(T(1) << (bit % kBitCount));
        bits_ = on ? T(bits_ | mask) : T(bits_ & T(~mask));
    }
    constexpr void Clear(std::size_t bit) noexcept { Set(bit, false); }
    constexpr void ClearAll() noexcept { bits_ = 0; }
    constexpr T Get() const noexcept { return bits_; }
    constexpr bool IsEmpty() const noexcept { return bits_ == 0; }
    constexpr bool operator==(const Flags&) const noexcept = default;

private:
    T bits_ = 0;
};

}  // namespace zel::utility
