// Number conversions without undefined behaviour: saturating float-to-int,
// saturating narrowing, and low-bits truncation.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace vesk_core {

// Float to integer, rounding toward zero; NaN gives 0, out-of-range values
// give the nearest bound.
template <std::integral T>
T saturate_float(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    // 2^N for an N-bit maximum: every double below it converts exactly.
    constexpr double hi_exclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi_exclusive) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Integer to a narrower integer, clamped to the target's range.
template <std::integral T, std::integral S>
constexpr T saturate_int(S v) {
    if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// The low 32 bits of an integer (two's complement for the signed result).
constexpr std::uint32_t low_u32(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xffffffffu); }
constexpr std::int32_t low_i32(std::uint64_t v) { return static_cast<std::int32_t>(low_u32(v)); }
constexpr std::int32_t low_i32(std::int64_t v) { return low_i32(static_cast<std::uint64_t>(v)); }

}  // namespace vesk_core
