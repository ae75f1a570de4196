#pragma once
// Numeric ground rules shared by every model: rounding, saturating conversions, total-order
// float keys and NaN-aware min/max/clamp. Plain casts from float to integer are undefined for
// out-of-range values and NaN, and std::max/std::clamp give operand-order dependent NaN results.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace util {

// Round half away from zero (the default rounding of every Part).
inline double nint(double x) { return std::round(x); }
inline float nint(float x) { return std::round(x); }

// Float to integer conversion that saturates at the target's range; NaN becomes 0.
template <class I, class F>
constexpr I saturating_cast(F x) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (x != x) return I{0};
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    // max() may not be representable; compare against 2^digits instead.
    constexpr F hi = std::ldexp(F{1}, std::numeric_limits<I>::digits);
    if (x <= lo) return std::numeric_limits<I>::min();
    if (x >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(x);  // truncation toward zero, in range
}

// nint followed by a saturating conversion.
template <class I, class F>
constexpr I nint_to(F x) {
    return saturating_cast<I>(std::round(x));
}

// Key whose unsigned order is IEEE 754 totalOrder of the float: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr uint32_t total_order_key(float x) {
    uint32_t b = std::bit_cast<uint32_t>(x);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}
constexpr uint64_t total_order_key(double x) {
    uint64_t b = std::bit_cast<uint64_t>(x);
    return (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
}
// Strict weak order usable with std::sort, NaN included.
template <class F>
constexpr bool total_less(F a, F b) { return total_order_key(a) < total_order_key(b); }
template <class F>
constexpr bool total_greater(F a, F b) { return total_order_key(a) > total_order_key(b); }

// max/min that ignore a NaN operand (the other one wins; NaN only when both are NaN).
template <class F>
inline F max_num(F a, F b) { return std::fmax(a, b); }
template <class F>
inline F min_num(F a, F b) { return std::fmin(a, b); }

// clamp that keeps NaN as NaN (std::clamp's result for NaN depends on comparisons).
template <class F>
constexpr F clamp_keep_nan(F x, F lo, F hi) {
    if (x != x) return x;
    return x < lo ? lo : (x > hi ? hi : x);
}

// clamp that maps NaN to a given value.
template <class F>
constexpr F clamp_nan_to(F x, F lo, F hi, F nan_value) {
    if (x != x) return nan_value;
    return x < lo ? lo : (x > hi ? hi : x);
}

inline bool is_finite(float x) { return std::isfinite(x); }
inline bool is_finite(double x) { return std::isfinite(x); }

}  // namespace util
