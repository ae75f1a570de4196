/*
 * Turns each hop's complex STFT and constant-Q bins into the view arrays the engine publishes. On
 * every STFT hop the STFT node refreshes the scaled magnitudes in the processor's view buffers.
 * With STFT views enabled it also computes the phases, the phase deviation and instantaneous
 * frequency against the previous frame held in the processor state, the left-minus-right phase
 * difference and a smoothed display copy of the magnitudes. It then copies all of them into the
 * live snapshot. The CQT node does the same for constant-Q magnitudes, and each node returns at
 * once on a hop without its transform.
 */
#include "analysis/engine/views_node.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/engine/processor.hpp"
#include "util/panic.hpp"

namespace analysis::engine {

namespace {

using Bins = std::span<const std::complex<float>>;

float power(std::complex<float> x) { return x.real() * x.real() + x.imag() * x.imag(); }

void fill_phase(Bins bins, std::vector<float>& out) {
    out.resize(bins.size());
    // atan2 gives each bin's phase in [-pi, pi], and a zero bin gets phase 0.
    for (std::size_t k = 0; k < bins.size(); ++k) out[k] = std::atan2(bins[k].imag(), bins[k].real());
}

void fill_magnitude(Bins bins, float divisor, std::vector<float>& out) {
    out.resize(bins.size());
    // Magnitude is the square root of the bin's power divided by `divisor`.
    for (std::size_t k = 0; k < bins.size(); ++k) out[k] = std::sqrt(power(bins[k])) / divisor;
}

// The first hop, a skipped hop or a size change: no phase advance to compare with.
void fill_without_previous(std::size_t n, float sample_rate, float size, std::vector<float>& phase_delta,
                           std::vector<float>& inst_freq) {
    // With no previous frame there is no deviation, so every instantaneous frequency is just the
    // bin centre k * rate / size, capped at Nyquist. For example, at 48 kHz and size 2048, bin
    // 1024 gives 24000 Hz and every higher bin is held there.
    phase_delta.assign(n, 0.0f);
    inst_freq.resize(n);
    const float nyquist = sample_rate / 2.0f;
    for (std::size_t k = 0; k < n; ++k) {
        inst_freq[k] = std::min((static_cast<float>(k) * sample_rate) / size, nyquist);
    }
}

}  // namespace

float wrap_phase(float x) {
    // Shifting by pi and taking the remainder mod 2 pi folds any angle into one turn. For example,
    // 4 becomes fmod(7.1416, 6.2832) - pi = -2.2832, which is 4 - 2 pi.
    float d = std::fmod(x + kPi, kTwoPi);
    // fmod keeps the sign of its argument, so a negative remainder is lifted into [0, 2 pi). For
    // example, -4 gives -0.8584 + 2 pi - pi = 2.2832.
    if (d < 0.0f) d += kTwoPi;
    return d - kPi;
}

void fill_phase_delta_and_instantaneous_frequency(Bins current, Bins previous, std::span<const float> phase,
                                                  std::span<const float> previous_phase, float sample_rate,
                                                  uint64_t size, uint64_t hop, std::vector<float>& phase_delta_out,
                                                  std::vector<float>& inst_freq_out) {
    const std::size_t n = current.size();
    phase_delta_out.resize(n);
    inst_freq_out.resize(n);
    const float sr = sample_rate;
    const float n_points = static_cast<float>(size);
    // The phase a bin-centred sinusoid advances per hop, per unit of bin index. With hop 512 and
    // size 2048 it is pi/2, so bin k expects k * pi/2.
    const float expected = static_cast<float>(hop) * kTwoPi / n_points;
    // Converts radians of deviation per hop into Hz, and uses hop at least 1 so a zero hop cannot
    // divide by zero.
    const float scale = sr / (static_cast<float>(std::max<uint64_t>(hop, 1)) * kTwoPi);
    const float nyquist = 0.5f * sr;
    // Written as a negated comparison so that a NaN rate, for which every comparison is false,
    // also stops the program.
    if (!(nyquist >= 0.0f)) util::panic("instantaneous frequency needs a non-negative sample rate");
    for (std::size_t k = 0; k < n; ++k) {
        const float bin_hz = (sr * static_cast<float>(k)) / n_points;
        // A bin needs a counterpart in every previous array and power above the threshold in both
        // frames. Otherwise its phase is noise and would give a wild frequency.
        const bool valid = k < previous.size() && k < phase.size() && k < previous_phase.size() &&
                           power(current[k]) > kMinPhasePower && power(previous[k]) > kMinPhasePower;
        if (!valid) {
            phase_delta_out[k] = 0.0f;
            inst_freq_out[k] = std::min(bin_hz, nyquist);
            continue;
        }
        const float advance = wrap_phase(phase[k] - previous_phase[k]);
        // The second wrap keeps the deviation in [-pi, pi) after subtracting the expected advance.
        // For example, at 48 kHz, hop 512 and size 2048, bin 10 sits at 234.375 Hz. A deviation of
        // 0.1 rad adds 0.1 * 14.92, giving about 235.87 Hz.
        const float deviation = wrap_phase(advance - static_cast<float>(k) * expected);
        phase_delta_out[k] = deviation;
        inst_freq_out[k] = std::clamp(bin_hz + deviation * scale, 0.0f, nyquist);
    }
}

// Averaging is done into scratch first because an in-place pass would feed already smoothed left
// neighbours into the next point. For example, [3, 6, 9] becomes [4.5, 6, 7.5], and a single value
// is unchanged.
void smooth_in_place(std::span<float> values, std::vector<float>& scratch) {
    const std::size_t n = values.size();
    if (scratch.size() < n) scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i == 0 ? 0 : i - 1;
        const std::size_t hi = std::min(i + 1, n - 1);
        float sum = 0.0f;
        for (std::size_t j = lo; j <= hi; ++j) sum += values[j];
        scratch[i] = sum / static_cast<float>(hi - lo + 1);
    }
    std::copy_n(scratch.begin(), n, values.begin());
}

void run_stft_view_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    const Bins left(f.left);
    const Bins right(f.right);
    StftViews& v = p.views.stft;
    const PreviousStftFrame& prev = p.state.previous;
    // Magnitudes are refreshed on every STFT hop, but the phase-based views only when emitting.
    const bool emit = p.outputs.emit_stft_views;

    if (emit) {
        // Phases are filled first because the phase deviation below reads them as the current
        // frame's phase.
        fill_phase(left, v.phase.left);
        fill_phase(right, v.phase.right);
        uint64_t expected_index = 0;
        // The previous frame counts only if it is exactly one hop earlier and its bins and phases
        // match this frame's lengths. An overflowing index sum counts as a gap.
        const bool continuous = !__builtin_add_overflow(prev.sample_index, f.hop, &expected_index) &&
                                expected_index == f.sample_index && prev.left.size() == left.size() &&
                                prev.right.size() == right.size() && prev.left_phase.size() == left.size() &&
                                prev.right_phase.size() == right.size();
        if (continuous) {
            fill_phase_delta_and_instantaneous_frequency(left, prev.left, v.phase.left, prev.left_phase,
                                                         f.sample_rate, f.size, f.hop, v.phase_delta.left,
                                                         v.instantaneous_frequency.left);
            fill_phase_delta_and_instantaneous_frequency(right, prev.right, v.phase.right, prev.right_phase,
                                                         f.sample_rate, f.size, f.hop, v.phase_delta.right,
                                                         v.instantaneous_frequency.right);
        } else {
            const float size = static_cast<float>(f.size);
            fill_without_previous(left.size(), f.sample_rate, size, v.phase_delta.left,
                                  v.instantaneous_frequency.left);
            fill_without_previous(right.size(), f.sample_rate, size, v.phase_delta.right,
                                  v.instantaneous_frequency.right);
        }
    }

    // Divides by the transform size, with a floor of 1 so a size of 0 cannot divide by zero.
    const float divisor = static_cast<float>(std::max<uint64_t>(f.size, 1));
    fill_magnitude(left, divisor, v.magnitude.left);
    fill_magnitude(right, divisor, v.magnitude.right);
    if (!emit) return;

    const std::size_t common = std::min(left.size(), right.size());
    v.stereo_phase_diff.resize(common);
    for (std::size_t k = 0; k < common; ++k) {
        // A bin weak in either ear gets 0. Otherwise the difference is wrapped, so left 3 and
        // right -3 give 6 - 2 pi = -0.283.
        const bool weak = power(left[k]) <= kMinPhasePower || power(right[k]) <= kMinPhasePower;
        v.stereo_phase_diff[k] = weak ? 0.0f : wrap_phase(v.phase.left[k] - v.phase.right[k]);
    }

    // The display copy is smoothed, and it is this copy, not the raw magnitude, that the snapshot
    // publishes as the STFT magnitude.
    v.display_magnitude.left.assign(v.magnitude.left.begin(), v.magnitude.left.end());
    v.display_magnitude.right.assign(v.magnitude.right.begin(), v.magnitude.right.end());
    smooth_in_place(v.display_magnitude.left, p.state.smoothing_scratch.left);
    smooth_in_place(v.display_magnitude.right, p.state.smoothing_scratch.right);

    AnalysisSnapshot& s = p.snapshot;
    ctx.stamp_stft = true;
    // Each member gets a new shared array copied from the view buffers, so the buffers can be
    // overwritten on the next hop.
    s.stft_complex_left = store::share_copy(left);
    s.stft_complex_right = store::share_copy(right);
    s.stft_phase_left = store::share_copy(v.phase.left);
    s.stft_phase_right = store::share_copy(v.phase.right);
    s.stft_phase_delta_left = store::share_copy(v.phase_delta.left);
    s.stft_phase_delta_right = store::share_copy(v.phase_delta.right);
    s.stft_instantaneous_frequency_left = store::share_copy(v.instantaneous_frequency.left);
    s.stft_instantaneous_frequency_right = store::share_copy(v.instantaneous_frequency.right);
    s.stft_stereo_phase_diff = store::share_copy(v.stereo_phase_diff);
    s.stft_magnitude_left = store::share_copy(v.display_magnitude.left);
    s.stft_magnitude_right = store::share_copy(v.display_magnitude.right);
    ctx.emitted = true;
}

void run_cqt_view_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.cqt == nullptr) return;
    const CqtSpectra& c = *ctx.cqt;
    // Constant-Q magnitudes are left unscaled, unlike the STFT ones.
    fill_magnitude(c.left, 1.0f, p.views.cqt_magnitude.left);
    fill_magnitude(c.right, 1.0f, p.views.cqt_magnitude.right);
    if (!p.outputs.emit_cqt_views) return;
    AnalysisSnapshot& s = p.snapshot;
    ctx.stamp_cqt = true;
    s.cqt_complex_left = store::share_copy(Bins(c.left));
    s.cqt_complex_right = store::share_copy(Bins(c.right));
    s.cqt_magnitude_left = store::share_copy(p.views.cqt_magnitude.left);
    s.cqt_magnitude_right = store::share_copy(p.views.cqt_magnitude.right);
    ctx.emitted = true;
}

}  // namespace analysis::engine
