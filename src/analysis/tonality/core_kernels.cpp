// The one-element table, and the choice of table by vector path.
#include "analysis/tonality/core_kernels.hpp"

#include "analysis/tonality/core_lanes.hpp"

namespace analysis::tonality::core_ {

// Built once on first call; One serves as both lane types, so the segment set-up keeps its four
// sums as separate values.
const CoreKernels& core_kernels_scalar() {
    static const CoreKernels table = lanes::make_table<lanes::One, lanes::One>(util::SimdPath::Scalar);
    return table;
}

const CoreKernels& core_kernels(util::SimdPath path) {
    if constexpr (util::kX86Kernels) {
        // An AVX-512 request without AVX-512F falls to AVX2 when present, then to the one-element
        // table.
        if (path == util::SimdPath::Avx512 && util::cpu_has_avx512f()) return core_kernels_avx512();
        if (path != util::SimdPath::Scalar && util::cpu_has_avx2()) return core_kernels_avx2();
    }
    return core_kernels_scalar();
}

}  // namespace analysis::tonality::core_
