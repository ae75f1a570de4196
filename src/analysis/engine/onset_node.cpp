/*
 * Computes per-ear onset descriptors from the positive spectral flux, and log mel-band powers from
 * the long-transform bins. run_onset_node takes the view node's magnitudes and compares each ear
 * with its stored previous magnitudes, which compute_onset_descriptor updates in place. It then
 * publishes the envelope frame, the per-bin flux frame, or both. run_mel_bands_node fills the mel
 * views on every hop with a frame, and copies them into the snapshot only when they are requested.
 */
#include "analysis/engine/onset_node.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/engine/processor.hpp"
#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

// Each band sums weighted bin powers starting at start_bin. Weights that reach past the last bin
// are dropped by the break, so a band near the top may sum fewer bins. A negative sum is raised to
// 0, which keeps the log argument at least 1, so an empty band gives log2(1) = 0.
void fill_mel_bands(const MelFilterBank& bank, std::span<const std::complex<float>> bins, std::vector<float>& out) {
    out.resize(bank.bands.size());
    for (std::size_t b = 0; b < bank.bands.size(); ++b) {
        const MelBand& band = bank.bands[b];
        float sum = 0.0f;
        for (std::size_t j = 0; j < band.weights.size(); ++j) {
            const uint64_t k = band.start_bin + j;
            if (k >= bins.size()) break;
            const std::complex<float> x = bins[k];
            sum += band.weights[j] * (x.real() * x.real() + x.imag() * x.imag());
        }
        out[b] = std::log2(1.0f + std::max(sum, 0.0f));
    }
}

}  // namespace

OnsetDescriptor compute_onset_descriptor(std::span<const float> magnitudes, std::vector<float>& previous,
                                         uint64_t size, std::vector<float>* flux_out, float sample_rate) {
    const std::size_t n = magnitudes.size();
    // On the first run the vector grows with zeros, so every bin's flux equals its magnitude.
    previous.resize(n);
    if (flux_out != nullptr) {
        flux_out->resize(n);
        // Bin 0 is never compared, so its flux stays 0.
        if (n > 0) (*flux_out)[0] = 0.0f;
    }
    float sum = 0.0f;
    float weighted = 0.0f;
    float squares = 0.0f;
    // In blocks: the element-wise flux first (a loop the compiler vectorises), then the three
    // sums in bin order, which keeps their rounding.
    constexpr std::size_t kBlock = 256;
    float block[kBlock];
    // The loop starts at bin 1, so with n of 1 or less it never runs and all three sums stay 0.
    for (std::size_t start = 1; start < n; start += kBlock) {
        const std::size_t count = std::min(kBlock, n - start);
        const float* now = magnitudes.data() + start;
        float* before = previous.data() + start;
        for (std::size_t j = 0; j < count; ++j) {
            block[j] = std::max(now[j] - before[j], 0.0f);
            // The previous magnitude is overwritten in the same pass, right after its difference
            // is taken.
            before[j] = now[j];
        }
        if (flux_out != nullptr) std::copy(block, block + count, flux_out->begin() + static_cast<std::ptrdiff_t>(start));
        for (std::size_t j = 0; j < count; ++j) {
            const float flux = block[j];
            sum += flux;
            weighted += static_cast<float>(start + j) * flux;
            squares += flux * flux;
        }
    }

    OnsetDescriptor d;
    // Mean flux over n bins (n taken as at least 1), scaled by 256 and clamped to 0..1, with NaN
    // becoming 0. For example, 4097 bins with a total flux of 8 give 8 / 4097 × 256 ≈ 0.5.
    d.envelope = util::clamp_nan_to(sum / static_cast<float>(std::max<std::size_t>(n, 1)) * 256.0f, 0.0f, 1.0f, 0.0f);
    if (sum > 1e-12f && sample_rate > 0.0f && size > 0) {
        // The flux-weighted mean bin, times sample_rate / size, gives the centroid in Hz. For
        // example, weighted / sum = 100 at 48000 Hz and size 8192 gives about 586 Hz.
        const float centroid = sample_rate * (weighted / sum) / static_cast<float>(size);
        d.flux_centroid_hz = centroid > 0.0f ? centroid : 0.0f;
        // With m = n − 1 compared bins, sum² / (squares · m) runs from 1/m (all flux in one bin)
        // to 1 (equal flux in every bin). The rescale maps that range to 0..1, and at least two
        // compared bins keep 1 − 1/m nonzero.
        if (n - 1 > 1 && squares > 1e-20f) {
            const float m = static_cast<float>(n - 1);
            const float concentration = (sum * sum) / (squares * m);
            d.flux_spread = util::clamp_nan_to((concentration - 1.0f / m) / (1.0f - 1.0f / m), 0.0f, 1.0f, 0.0f);
        }
    }
    return d;
}

void run_onset_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    // The flux vectors are filled only when the flux output is requested; otherwise a null pointer
    // skips the per-bin copy.
    const bool emit_flux = p.outputs.emit_onset_flux;
    FeatureState& st = p.state;
    // Both ears run on every hop that has a frame, whatever outputs are requested, so the previous
    // magnitudes are always one hop old.
    const OnsetDescriptor left = compute_onset_descriptor(p.views.stft.magnitude.left, st.onset_previous.left, f.size,
                                                          emit_flux ? &st.onset_flux_left : nullptr, f.sample_rate);
    const OnsetDescriptor right = compute_onset_descriptor(p.views.stft.magnitude.right, st.onset_previous.right,
                                                           f.size, emit_flux ? &st.onset_flux_right : nullptr,
                                                           f.sample_rate);
    AnalysisSnapshot& s = p.snapshot;
    if (p.outputs.emit_onset_envelope) {
        ctx.stamp_stft = true;
        // The mid value is the plain mean of the two ears' envelopes.
        const float mid = (left.envelope + right.envelope) * 0.5f;
        s.onset_left = left.envelope;
        s.onset_right = right.envelope;
        s.onset_mid = mid;
        s.onset = store::StereoOnsetFrame{
            .frame_index = f.sample_index,
            .hop = f.hop,
            .sample_rate = f.sample_rate,
            .left = left.envelope,
            .right = right.envelope,
            .mid = mid,
            .left_flux_centroid_hz = left.flux_centroid_hz,
            .right_flux_centroid_hz = right.flux_centroid_hz,
            .left_flux_spread = left.flux_spread,
            .right_flux_spread = right.flux_spread,
        };
        ctx.emitted = true;
    }
    if (emit_flux) {
        ctx.stamp_stft = true;
        s.onset_flux = store::StereoOnsetFluxFrame{
            .left = store::share_copy(st.onset_flux_left),
            .right = store::share_copy(st.onset_flux_right),
            .timing = store::block_timing(f.sample_index, f.size, f.hop, f.sample_rate),
            .fft_size = f.size,
        };
        ctx.emitted = true;
    }
}

void run_mel_bands_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    // The mel views are filled on every hop with a frame, before the emit check.
    fill_mel_bands(p.mel_bank, f.left, p.views.mel_bands.left);
    fill_mel_bands(p.mel_bank, f.right, p.views.mel_bands.right);
    if (!p.outputs.emit_mel_bands) return;
    AnalysisSnapshot& s = p.snapshot;
    ctx.stamp_stft = true;
    s.mel_bands_left = store::share_copy(p.views.mel_bands.left);
    s.mel_bands_right = store::share_copy(p.views.mel_bands.right);
    ctx.emitted = true;
}

}  // namespace analysis::engine
