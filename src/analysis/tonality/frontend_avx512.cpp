// AVX-512 form of the band filters: eight filters per pass in one 512-bit vector, the same
// operations in the same order as the two-lane form.
#include "analysis/tonality/frontend_lanes.hpp"

namespace analysis::tonality::frontend {
namespace {

struct OctoLanes {
    typedef double Lanes __attribute__((vector_size(8 * sizeof(double))));
    static constexpr size_t kWidth = 8;
};

}  // namespace

void process_band_filters_avx512(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                                 std::span<std::vector<double>> outputs) {
    lanes::process_all<OctoLanes>(filters, input, outputs);
}

}  // namespace analysis::tonality::frontend
