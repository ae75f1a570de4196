#pragma once
// Run-time choice of vector path. Kernels for each path must give bit-identical results; tests
// force a path to compare them.
#include <optional>

namespace util {

enum class SimdPath { Scalar = 0, Avx2 = 1, Avx512 = 2 };

// Whether this build carries the vector kernels (x86-64 builds only). Elsewhere the processor
// reports no vector path, and a call site names a kernel only inside `if constexpr (kX86Kernels)`
// so that a build without them neither compiles nor links them.
#if defined(AURALITH_X86_KERNELS)
inline constexpr bool kX86Kernels = true;
#else
inline constexpr bool kX86Kernels = false;
#endif

// What this processor supports (false where the build has no vector kernels).
bool cpu_has_avx2();
bool cpu_has_avx512f();

// The best supported path, or the forced one when a test forced it (clamped to what the CPU has).
SimdPath best_simd_path();

// Test hook: force a path for processors built after this call; nullopt restores detection.
void force_simd_path(std::optional<SimdPath> path);

// Whether the CPU can run a given path.
bool simd_path_supported(SimdPath path);

const char* simd_path_name(SimdPath path);

}  // namespace util
