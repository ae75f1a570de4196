/*
 * Detects AVX2 and AVX-512F once per process and chooses the widest supported path, unless a test
 * has stored a forced path in an atomic. A forced path is honoured only if the CPU supports it. On
 * builds without the x86 kernels, detection reports nothing and only Scalar is ever chosen.
 */
#include "util/simd.hpp"

#include <atomic>

namespace util {
namespace {
// -1: no override; otherwise a SimdPath value.
std::atomic<int> forced{-1};
}  // namespace

#if defined(AURALITH_X86_KERNELS)
bool cpu_has_avx2() {
    // The CPU is queried once; the function-local static caches the answer on first call.
    static const bool v = __builtin_cpu_supports("avx2");
    return v;
}

bool cpu_has_avx512f() {
    static const bool v = __builtin_cpu_supports("avx512f");
    return v;
}
#else
bool cpu_has_avx2() { return false; }
bool cpu_has_avx512f() { return false; }
#endif

bool simd_path_supported(SimdPath path) {
    switch (path) {
        case SimdPath::Scalar: return true;
        case SimdPath::Avx2: return cpu_has_avx2();
        case SimdPath::Avx512: return cpu_has_avx512f();
    }
    // Reached only for values outside the enum.
    return false;
}

SimdPath best_simd_path() {
    // Only this single int is read, and no other data depends on it, so relaxed ordering is
    // enough.
    int f = forced.load(std::memory_order_relaxed);
    if (f >= 0) {
        auto p = static_cast<SimdPath>(f);
        if (simd_path_supported(p)) return p;
        // Forcing Avx512 on a processor that has only AVX2 gives Scalar, not Avx2.
        return SimdPath::Scalar;
    }
    if (cpu_has_avx512f()) return SimdPath::Avx512;
    if (cpu_has_avx2()) return SimdPath::Avx2;
    return SimdPath::Scalar;
}

void force_simd_path(std::optional<SimdPath> path) {
    // nullopt stores -1, which restores detection.
    forced.store(path ? static_cast<int>(*path) : -1, std::memory_order_relaxed);
}

const char* simd_path_name(SimdPath path) {
    switch (path) {
        case SimdPath::Scalar: return "scalar";
        case SimdPath::Avx2: return "avx2";
        case SimdPath::Avx512: return "avx512";
    }
    return "?";
}

}  // namespace util
