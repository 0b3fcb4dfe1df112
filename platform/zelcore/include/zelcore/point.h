#pragma once
// A point of a curve or a grid: a pair of coordinates.

namespace zel {

template <class T>
struct PointT {
    T x{};
    T y{};
    constexpr bool operator==(const PointT&) const = default;
};

}  // namespace zel
