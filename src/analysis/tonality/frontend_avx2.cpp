// AVX2 form of the band filters: four filters per pass in one 256-bit vector, the same
// operations in the same order as the two-lane form.
#include "analysis/tonality/frontend_lanes.hpp"

namespace analysis::tonality::frontend {
namespace {

struct QuadLanes {
    typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
    static constexpr size_t kWidth = 4;
};

}  // namespace

void process_band_filters_avx2(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                               std::span<std::vector<double>> outputs) {
    lanes::process_all<QuadLanes>(filters, input, outputs);
}

}  // namespace analysis::tonality::frontend
