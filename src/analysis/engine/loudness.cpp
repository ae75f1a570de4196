/*
 * Builds the Zwicker loudness state of both ears and the per-hop pieces around it. A hop runs the
 * analyzer on each ear's power spectrum from one_sided_power, with its low-band powers. A ring of
 * recent sone values yields the N5 and N95 readings. The excitation and loudness frames are then
 * assembled from the channel states. The modulation pair is analysed only on request, and always
 * in detail.
 */
#include "analysis/engine/loudness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

// Audibility starts as kShortStftBins zeros, so readers of a channel that has not yet been
// analysed get a list of full length.
zwicker::ZwickerChannelState channel_state() {
    zwicker::ZwickerChannelState state;
    state.audibility.assign(store::kShortStftBins, 0.0f);
    return state;
}

}  // namespace

// All four channel states start alike. The two low-band filter banks are built from the same rate
// and hop as the analyzer.
ZwickerState::ZwickerState(float sample_rate, uint64_t hop, const AnalysisOptions& options)
    : analyzer(sample_rate, hop, options.calibration, options.sound_field),
      left(channel_state()),
      right(channel_state()),
      modulation_left(channel_state()),
      modulation_right(channel_state()),
      left_bank(sample_rate, hop),
      right_bank(sample_rate, hop),
      bark_axis(store::bark_axis()),
      sound_field(options.sound_field),
      presentation(options.presentation) {}

void analyze_zwicker_hop(ZwickerState& state, std::span<const float> left_power, std::span<const float> right_power,
                         bool detailed, bool with_modulation_pair) {
    // An empty optional from a bank is passed on as is, and the analyzer then works without
    // low-band powers for that ear.
    const std::optional<zwicker::LowBandPowers> left_low = state.left_bank.band_powers();
    const std::optional<zwicker::LowBandPowers> right_low = state.right_bank.band_powers();
    state.analyzer.analyze_channel(left_power, left_low, state.left, detailed);
    state.analyzer.analyze_channel(right_power, right_low, state.right, detailed);
    if (!with_modulation_pair) return;
    // The modulation pair gets no low-band powers and is always analysed in detail, whatever
    // `detailed` says.
    state.analyzer.analyze_channel(left_power, std::nullopt, state.modulation_left, true);
    state.analyzer.analyze_channel(right_power, std::nullopt, state.modulation_right, true);
}

// A capacity of 0 becomes 1, so the ring and the cursor modulo its size are never empty.
SonePercentileWindow::SonePercentileWindow(std::size_t capacity)
    : values(std::max<std::size_t>(capacity, 1), 0.0f), sorted(values.size(), 0.0f) {}

SonePercentileWindow::Reading SonePercentileWindow::push_and_read(float sone) {
    const float entering = sone > 0.0f ? sone : 0.0f;  // NaN fails the test and enters as 0
    const float leaving = values[cursor];
    values[cursor] = entering;
    cursor = (cursor + 1) % values.size();

    // `sorted` holds the ring in ascending total order at all times (all zeros at first), so one
    // value leaving and one entering is a shift of the entries between their places: the same
    // elements as a full sort of the ring, without sorting it every hop.
    auto less = [](float a, float b) { return util::total_less(a, b); };
    // `leaving` is always present in `sorted`, because every ring entry is in it. For example,
    // sorted [0,1,3,5] with 5 leaving (out=3) and 2 entering (in=2) shifts 3 right to give
    // [0,1,2,3]. With 1 leaving (out=1) and 4 entering (in=3), 3 moves left and 4 lands at in-1,
    // giving [0,3,4,5].
    const auto out = std::lower_bound(sorted.begin(), sorted.end(), leaving, less);
    const auto in = std::lower_bound(sorted.begin(), sorted.end(), entering, less);
    if (in <= out) {
        std::move_backward(in, out, out + 1);
        *in = entering;
    } else {
        std::move(out + 1, in, out);
        *(in - 1) = entering;
    }

    // Nearest-rank indices over size-1. For 20 values, m=19, so i95 is the rounded 18.05, which is
    // 18, and i5 is the rounded 0.95, which is 1. The higher rank is reported as n5 and the lower
    // one as n95.
    const auto m = static_cast<float>(values.size() - 1);
    const std::size_t last = values.size() - 1;
    const std::size_t i95 = std::min(util::nint_to<std::size_t>(0.95f * m), last);
    const std::size_t i5 = std::min(util::nint_to<std::size_t>((1.0f - 0.95f) * m), last);
    return Reading{.n5 = sorted[i95], .n95 = sorted[i5]};
}

// The number of hops in ten seconds, rounded up: 48000 Hz with a hop of 512 gives ceil(937.5),
// which is 938.
std::size_t sone_window_capacity(float sample_rate, uint64_t hop) {
    const double l = std::ceil(10.0 * static_cast<double>(sample_rate) / static_cast<double>(hop));
    // A zero hop (infinite or NaN), a result below 1, or one too large for size_t all fall back to
    // a single entry.
    if (!std::isfinite(l) || l < 1.0 || l >= 18446744073709551616.0) return 1;
    return static_cast<std::size_t>(l);
}

// Power per bin is |X|² / (N·window_power), doubled for every bin but bin 0 to fold in the
// negative frequencies.
void one_sided_power(std::span<const std::complex<float>> bins, uint64_t size, float window_power,
                     std::vector<float>& out) {
    out.resize(bins.size());
    // A size of 0 counts as 1 and the window power is floored at 2^-23, so the divisor is never
    // zero.
    const float n = static_cast<float>(std::max<uint64_t>(size, 1));
    const float d = 1.0f / (n * std::fmax(window_power, 0x1p-23f));
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const float re = bins[k].real();
        const float im = bins[k].imag();
        const float p = (re * re + im * im) * d;
        out[k] = k == 0 ? p : 2.0f * p;
    }
}

store::BlockTiming short_transform_timing(const stft::ComplexStftFrame& frame) {
    return store::block_timing(frame.sample_index, frame.size, frame.hop, frame.sample_rate);
}

// Each per-ear list is handed to store::share_copy as a span over the channel state's vector. The
// bark axis is shared as it stands.
store::ExcitationFrame excitation_frame(const ZwickerState& state, const store::BlockTiming& timing) {
    auto copy = [](const auto& values) { return store::share_copy(std::span<const float>(values)); };
    return store::ExcitationFrame{
        .bark_axis = state.bark_axis,
        .left_excitation_db = copy(state.left.excitation_db),
        .right_excitation_db = copy(state.right.excitation_db),
        .left_masking_pattern = copy(state.left.masking_pattern),
        .right_masking_pattern = copy(state.right.masking_pattern),
        .left_audibility = copy(state.left.audibility),
        .right_audibility = copy(state.right.audibility),
        .timing = timing,
    };
}

// The phon levels are derived from each ear's sone value. N5 and N95 come from the readings passed
// in. The binaural part stays empty.
store::LoudnessFrame loudness_frame(const ZwickerState& state, const store::BlockTiming& timing,
                                    SonePercentileWindow::Reading left, SonePercentileWindow::Reading right) {
    auto copy = [](const auto& values) { return store::share_copy(std::span<const float>(values)); };
    return store::LoudnessFrame{
        .binaural = std::nullopt,
        .bark_axis = state.bark_axis,
        .left_specific_loudness = copy(state.left.specific_loudness),
        .left_loudness_sone = state.left.loudness_sone,
        .left_loudness_level_phon = store::loudness_level_phon(state.left.loudness_sone),
        .right_specific_loudness = copy(state.right.specific_loudness),
        .right_loudness_sone = state.right.loudness_sone,
        .right_loudness_level_phon = store::loudness_level_phon(state.right.loudness_sone),
        .timing = timing,
        .left_sharpness_din_acum = state.left.sharpness_din_acum,
        .right_sharpness_din_acum = state.right.sharpness_din_acum,
        .left_sharpness_aures_acum = state.left.sharpness_aures_acum,
        .right_sharpness_aures_acum = state.right.sharpness_aures_acum,
        .left_n5_sone = left.n5,
        .right_n5_sone = right.n5,
        .left_n95_sone = left.n95,
        .right_n95_sone = right.n95,
        .sound_field = state.sound_field,
        .presentation = state.presentation,
    };
}

}  // namespace analysis::engine
