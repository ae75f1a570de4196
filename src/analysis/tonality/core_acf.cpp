// Block autocorrelations from chunk spectra. With the block's chunks c_0..c_3 (oldest first,
// H values each, rectified) and C_i their spectra at 2H points, the block autocorrelation is
//   r[k] = sum over d, i of xc_(i, i+d)[k - d H],   xc_(i, j)[t] = sum_u c_i[u] c_j[u + t],
// and xc_(i, j) is the inverse transform of conj(C_i) C_j, whose 2H points hold every lag
// -H < t < H without wrapping. A lag k lies in at most two distances: d = floor(k / H) at
// t = k - d H >= 0 and d + 1 at t - H < 0.
#include <algorithm>
#include <cmath>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/core_acf_kernel.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"

namespace analysis::tonality::core_ {
namespace {

// Rectifies a chunk into the forward transform's input (its second half stays zero from
// allocation on: nothing else writes it and the transform leaves its input alone) and
// transforms it.
void transform_chunk(AcfPlans& plans, std::span<const double> values, ChunkState& state) {
    double* time = plans.forward.input().data();
    const double* x = values.data();
    for (size_t k = 0; k < plans.chunk; ++k) time[k] = x[k] < 0.0 ? 0.0 : x[k];  // a NaN stays a NaN
    plans.forward.execute();
    const auto bins = plans.forward.output();
    for (size_t f = 0; f < bins.size(); ++f) {
        const double re = bins[f].real(), im = bins[f].imag();
        state.spectrum_re[f] = re;
        state.spectrum_im[f] = im;
        state.power[f] = re * re + im * im;
    }
    state.transformed = true;
}

}  // namespace

BlockChunks::BlockChunks(size_t chunk_len) {
    for (auto& c : chunks) {
        c.spectrum_re.assign(chunk_len + 1, 0.0);
        c.spectrum_im.assign(chunk_len + 1, 0.0);
        c.power.assign(chunk_len + 1, 0.0);
        c.prefix.assign(chunk_len + 1, 0.0);
    }
}

AcfPlans::AcfPlans(size_t chunk_len)
    : chunk(chunk_len), forward(2 * chunk_len), raw(3 * chunk_len), prefix(4 * chunk_len + 1),
      wide(util::best_simd_path() != util::SimdPath::Scalar && util::cpu_has_avx2()) {
    inverses.reserve(4);
    for (size_t d = 0; d < 4; ++d) inverses.emplace_back(2 * chunk_len);
}

void normalise_lags(const LagTerms& t, size_t from, size_t to, double* out) {
    for (size_t k = from; k < to; ++k) {
        out[k] = t.scale * ((t.raw[k] / t.n) / (std::sqrt((t.total - t.prefix[k]) * t.prefix[t.block - k]) + 1e-12));
    }
}

double push_chunk(AcfPlans& plans, BlockChunks& chunks, std::span<const double> chunk) {
    const size_t h = plans.chunk;
    util::ensure(chunk.size() == h, "autocorrelation chunk of the wrong length");
    chunks.newest = (chunks.newest + 1) % 4;
    ChunkState& state = chunks.chunks[chunks.newest];
    double running = 0.0, energy = 0.0;
    state.prefix[0] = 0.0;
    for (size_t k = 0; k < h; ++k) {
        const double x = chunk[k];
        const double r = x < 0.0 ? 0.0 : x;
        running += r * r;
        state.prefix[k + 1] = running;
        energy += x > 0.0 ? x * x : 0.0;
    }
    state.energy = energy;
    state.transformed = false;
    return ((chunks.chunk(0).energy + chunks.chunk(1).energy) + chunks.chunk(2).energy) + chunks.chunk(3).energy;
}

void block_acf(AcfPlans& plans, BlockChunks& chunks, std::span<const double> block, double scale, size_t first,
               size_t last, std::span<double> out) {
    const size_t h = plans.chunk, b = 4 * h, limit = 3 * h;
    util::ensure(block.size() == b && first <= last && last < out.size() && out.size() <= b,
                 "autocorrelation lags outside the block");

    // The block's prefix energies from its chunks', at the indices the normalisation reads:
    // k and B - k for lag 0 and the lags of the window below 3B/4.
    double offsets[5] = {0.0};
    for (size_t i = 0; i < 4; ++i) offsets[i + 1] = offsets[i] + chunks.chunk(i).prefix[h];
    const double total = offsets[4];
    double* prefix = plans.prefix.data();
    auto fill_prefix = [&](size_t from, size_t to) {
        for (size_t i = from / h; i < 4 && i * h < to; ++i) {
            const double* p = chunks.chunk(i).prefix.data();
            const size_t lo = std::max(from, i * h), hi = std::min(to, (i + 1) * h);
            for (size_t k = lo; k < hi; ++k) prefix[k] = offsets[i] + p[k - i * h];
        }
    };
    prefix[0] = 0.0;
    prefix[b] = total;
    const size_t window_end = std::min(last + 1, limit);
    if (first < window_end) {
        fill_prefix(first, window_end);
        fill_prefix(b - window_end + 1, b - first + 1);
    }
    if (scale == 0.0 && std::isfinite(total)) {
        out[0] = 0.0;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(last + 1), 0.0);
        return;
    }

    for (size_t i = 0; i < 4; ++i) {
        ChunkState& c = chunks.chunk(i);
        if (!c.transformed) transform_chunk(plans, block.subspan(i * h, h), c);
    }
    // Lags below H need distances 0 and 1, below 2H also 2, below 3H also 3.
    const size_t distances = std::min<size_t>(4, std::min(last, limit - 1) / h + 2);
    if constexpr (util::kX86Kernels) {
        if (plans.wide) {
            cross_spectra_avx2(plans, chunks, distances);
        } else {
            kernel::cross_spectra(plans, chunks, distances);
        }
    } else {
        kernel::cross_spectra(plans, chunks, distances);
    }
    const double* corr[4] = {};
    for (size_t d = 0; d < distances; ++d) {
        plans.inverses[d].execute();
        corr[d] = plans.inverses[d].output().data();
    }

    // Lags [from, to) below 3B/4: assembled, then normalised.
    const LagTerms terms{plans.raw.data(), prefix, b, total, static_cast<double>(2 * h), scale};
    auto lags = [&](size_t from, size_t to) {
        const size_t end = std::min(to, limit);
        // Lag k = d H + t, 0 <= t < H: distance d at t, and d + 1 at t - H (none at t = 0).
        for (size_t d = from / h; d * h < end; ++d) {
            const size_t lo = std::max(from, d * h), hi = std::min(end, (d + 1) * h);
            for (size_t k = lo; k < hi; ++k) {
                const size_t t = k - d * h;
                plans.raw[k] = t > 0 ? corr[d][t] + corr[d + 1][h + t] : corr[d][t];
            }
        }
        if (from < end) {
            if constexpr (util::kX86Kernels) {
                if (plans.wide) {
                    normalise_lags_avx2(terms, from, end, out.data());
                } else {
                    normalise_lags(terms, from, end, out.data());
                }
            } else {
                normalise_lags(terms, from, end, out.data());
            }
        }
        for (size_t k = std::max(from, limit); k < to; ++k) out[k] = scale * 0.0;
    };
    lags(0, 1);
    lags(first, last + 1);
}

}  // namespace analysis::tonality::core_
