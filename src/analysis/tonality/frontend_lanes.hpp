#pragma once
// The band filters' recursion over vector lanes, written once for every lane width so that each
// lane performs process_into's operations in the same order (no fused multiply-add) and every
// width gives the same bits. `W` provides `Lanes`, a GCC vector of doubles (arithmetic element
// by element), and kWidth, its number of lanes; define it in an anonymous namespace of the
// translation unit built for its instruction set, so each instantiation stays private to it.
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "analysis/tonality/frontend.hpp"

namespace analysis::tonality::frontend {

// AVX2 form (four lanes) and AVX-512 form (eight lanes), each in its own translation unit; only
// for processors that have the instruction set.
void process_band_filters_avx2(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                               std::span<std::vector<double>> outputs);
void process_band_filters_avx512(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                                 std::span<std::vector<double>> outputs);

namespace lanes {

// Runs filters[0..count) (count <= W::kWidth) over the input, one filter per lane.
template <class W>
void process_lanes(AuditoryBandFilter* filters, size_t count, std::span<const double> input,
                   std::vector<double>* outputs) {
    using Lanes = typename W::Lanes;
    Lanes br[5]{}, bi[5]{}, ar[5]{}, ai[5]{}, yr[5]{}, yi[5]{};
    for (size_t l = 0; l < count; ++l) {
        for (int k = 0; k < 5; ++k) {
            br[k][l] = filters[l].b[k].real();
            bi[k][l] = filters[l].b[k].imag();
            ar[k][l] = filters[l].a[k].real();
            ai[k][l] = filters[l].a[k].imag();
            yr[k][l] = filters[l].y[k].real();
            yi[k][l] = filters[l].y[k].imag();
        }
    }
    // The input history is the same for every filter fed the same samples.
    double xs[4];
    for (int k = 0; k < 4; ++k) xs[k] = filters[0].x[k];
    double* out[W::kWidth]{};
    for (size_t l = 0; l < count; ++l) {
        const size_t at = outputs[l].size();
        outputs[l].resize(at + input.size());
        out[l] = outputs[l].data() + at;
    }

    for (size_t n = 0; n < input.size(); ++n) {
        const double xn = input[n];
        Lanes re = br[0] * xn + br[1] * xs[0] + br[2] * xs[1] + br[3] * xs[2] + br[4] * xs[3];
        Lanes im = bi[0] * xn + bi[1] * xs[0] + bi[2] * xs[1] + bi[3] * xs[2] + bi[4] * xs[3];
        Lanes fr{}, fi{};
        for (int k = 0; k < 5; ++k) {
            fr += ar[k] * yr[k] - ai[k] * yi[k];
            fi += ar[k] * yi[k] + ai[k] * yr[k];
        }
        re -= fr;
        im -= fi;
        for (int k = 4; k > 0; --k) {
            yr[k] = yr[k - 1];
            yi[k] = yi[k - 1];
        }
        yr[0] = re;
        yi[0] = im;
        xs[3] = xs[2];
        xs[2] = xs[1];
        xs[1] = xs[0];
        xs[0] = xn;
        const Lanes doubled = 2.0 * re;
        for (size_t l = 0; l < count; ++l) out[l][n] = doubled[l];
    }

    for (size_t l = 0; l < count; ++l) {
        for (int k = 0; k < 5; ++k) filters[l].y[k] = {yr[k][l], yi[k][l]};
        for (int k = 0; k < 4; ++k) filters[l].x[k] = xs[k];
    }
}

// Every filter, W::kWidth at a time.
template <class W>
void process_all(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                 std::span<std::vector<double>> outputs) {
    for (size_t first = 0; first < filters.size(); first += W::kWidth) {
        const size_t count = std::min(W::kWidth, filters.size() - first);
        process_lanes<W>(filters.data() + first, count, input, outputs.data() + first);
    }
}

}  // namespace lanes
}  // namespace analysis::tonality::frontend
