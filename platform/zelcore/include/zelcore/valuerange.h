#pragma once
// A {min, max} pair. Whether max is inside the range is the user's convention: frame ranges
// are half-open [min, max), chunk index ranges inclusive [first, last].
namespace zel::utility {

template <class T>
class value_range {
public:
    constexpr value_range() = default;
    constexpr value_range(T min, T max) : min_(min), max_(max) {}

    constexpr T GetMin() const { return min_; }
    constexpr T GetMax() const { return max_; }
    constexpr bool operator==(const value_range&) const = default;

private:
    T min_{};
    T max_{};
};

}  // namespace zel::utility
