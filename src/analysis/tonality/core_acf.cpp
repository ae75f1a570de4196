// Block autocorrelations from chunk spectra. With the block's chunks c_0..c_3 (oldest first,
// H values each, rectified) and C_i their spectra at 2H points, the block autocorrelation is
//   r[k] = sum over d, i of xc_(i, i+d)[k - d H],   xc_(i, j)[t] = sum_u c_i[u] c_j[u + t],
// and xc_(i, j) is the inverse transform of conj(C_i) C_j, whose 2H points hold every lag
// -H < t < H without wrapping. A lag k lies in at most two distances: d = floor(k / H) at
// t = k - d H >= 0 and d + 1 at t - H < 0.
#include <algorithm>
#include <cmath>

#include "analysis/tonality/core_.hpp"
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
    std::copy(bins.begin(), bins.end(), state.spectrum.begin());
    state.transformed = true;
}

// correlations[d] = the inverse transform of sum_i conj(C_i) C_(i+d) over the block's pairs.
void correlate_distance(AcfPlans& plans, BlockChunks& chunks, size_t d) {
    auto in = plans.inverse.input();
    std::fill(in.begin(), in.end(), std::complex<double>{});
    for (size_t i = 0; i + d < 4; ++i) {
        const auto* a = chunks.chunk(i).spectrum.data();
        const auto* b = chunks.chunk(i + d).spectrum.data();
        for (size_t f = 0; f < in.size(); ++f) {
            const double ar = a[f].real(), ai = a[f].imag(), br = b[f].real(), bi = b[f].imag();
            in[f] = {in[f].real() + (ar * br + ai * bi), in[f].imag() + (ar * bi - ai * br)};
        }
    }
    plans.inverse.execute();
    const auto out = plans.inverse.output();
    std::copy(out.begin(), out.end(), plans.correlations[d].begin());
}

}  // namespace

BlockChunks::BlockChunks(size_t chunk_len) {
    for (auto& c : chunks) {
        c.spectrum.assign(chunk_len + 1, {});
        c.prefix.assign(chunk_len + 1, 0.0);
    }
}

AcfPlans::AcfPlans(size_t chunk_len)
    : chunk(chunk_len), forward(2 * chunk_len), inverse(2 * chunk_len), raw(3 * chunk_len),
      prefix(4 * chunk_len + 1), wide(util::best_simd_path() != util::SimdPath::Scalar && util::cpu_has_avx2()) {
    for (auto& c : correlations) c.assign(2 * chunk_len, 0.0);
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

    // The block's prefix energies from its chunks'.
    double* prefix = plans.prefix.data();
    double offset = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const double* p = chunks.chunk(i).prefix.data();
        for (size_t k = 0; k < h; ++k) prefix[i * h + k] = offset + p[k];
        offset += p[h];
    }
    prefix[b] = offset;
    const double total = offset;
    if (scale == 0.0 && std::isfinite(total)) {
        out[0] = 0.0;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(last + 1), 0.0);
        return;
    }

    for (size_t i = 0; i < 4; ++i) {
        ChunkState& c = chunks.chunk(i);
        if (!c.transformed) transform_chunk(plans, block.subspan(i * h, h), c);
    }
    const size_t distances = std::min<size_t>(4, std::min(last, limit - 1) / h + 2);
    for (size_t d = 0; d < distances; ++d) correlate_distance(plans, chunks, d);

    // Lags [from, to) below 3B/4: assembled, then normalised.
    const LagTerms terms{plans.raw.data(), prefix, b, total, static_cast<double>(2 * h), scale};
    auto lags = [&](size_t from, size_t to) {
        const size_t end = std::min(to, limit);
        for (size_t k = from; k < end; ++k) {
            const size_t d = k / h, t = k - d * h;
            double r = plans.correlations[d][t];
            if (t > 0) r += plans.correlations[d + 1][h + t];  // lag t - H of the next distance
            plans.raw[k] = r;
        }
        if (from < end) {
            if (plans.wide) {
                normalise_lags_avx2(terms, from, end, out.data());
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
