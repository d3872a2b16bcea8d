#pragma once

namespace nimbrel {

// lower...upper, both ends included. `contains` is false for NaN.
template <typename T> struct ClosedRange {
    T lowerBound;
    T upperBound;

    constexpr bool contains(T value) const { return value >= lowerBound && value <= upperBound; }
    friend constexpr bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

} // namespace nimbrel
