#pragma once
// State and math of the loudness family: the per-ear Zwicker loudness state (a main pair fed with
// the low-band filter-bank powers and a transform-only pair for the modulation spectrum), the
// one-sided power of the 2048-point transform, and the ring of recent sone values behind N5 and N95.
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/engine/options.hpp"
#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"
#include "stft.hpp"
#include "zwicker.hpp"
#include "zwicker_bands.hpp"

namespace analysis::engine {

struct ZwickerState {
    zwicker::ZwickerAnalyzer analyzer;
    zwicker::ZwickerChannelState left;   // main pair: excitation and loudness outputs
    zwicker::ZwickerChannelState right;
    zwicker::ZwickerChannelState modulation_left;  // transform bins only, always detailed
    zwicker::ZwickerChannelState modulation_right;
    zwicker::LowBandFilterBank left_bank;
    zwicker::LowBandFilterBank right_bank;
    store::SharedF32 bark_axis;  // (k + 1) x 0.1 Bark, k = 0..239
    uint8_t sound_field = 0;
    uint8_t presentation = 0;

    ZwickerState(float sample_rate, uint64_t hop, const AnalysisOptions& options);
};

// Both ears' main analyses, with the low-band powers of their banks; then, if asked, the
// modulation pair from the same power lists without the banks.
void analyze_zwicker_hop(ZwickerState& state, std::span<const float> left_power, std::span<const float> right_power,
                         bool detailed, bool with_modulation_pair);

// Ring of the last L non-negative sone values; N5 is the value exceeded 5 % of the time, N95 the
// one exceeded 95 % of the time. The ring starts full of zeros.
struct SonePercentileWindow {
    std::vector<float> values;
    std::vector<float> sorted;  // the ring's values in ascending total order, kept in step with it
    std::size_t cursor = 0;

    // Capacity 0 is taken as 1.
    explicit SonePercentileWindow(std::size_t capacity);

    struct Reading {
        float n5 = 0.0f;
        float n95 = 0.0f;
    };
    // Negative and NaN values enter as 0.
    Reading push_and_read(float sone);
};

// ceil(10 s x rate / hop): ten seconds of hops; 1 when not finite, below 1 or beyond 64 bits.
std::size_t sone_window_capacity(float sample_rate, uint64_t hop);

struct LoudnessStatsState {
    SonePercentileWindow left;
    SonePercentileWindow right;

    explicit LoudnessStatsState(std::size_t capacity) : left(capacity), right(capacity) {}
};

// One-sided power of a transform of `size` points whose window's squares sum to `window_power`:
// bin 0 as is, every other bin doubled, so a stationary signal's bins add up to its
// window-weighted mean square. `out` takes the bins' length.
void one_sided_power(std::span<const std::complex<float>> bins, uint64_t size, float window_power,
                     std::vector<float>& out);

// Timing of a frame computed from a short-transform frame: its window is the transform's size.
store::BlockTiming short_transform_timing(const stft::ComplexStftFrame& frame);

store::ExcitationFrame excitation_frame(const ZwickerState& state, const store::BlockTiming& timing);

store::LoudnessFrame loudness_frame(const ZwickerState& state, const store::BlockTiming& timing,
                                    SonePercentileWindow::Reading left, SonePercentileWindow::Reading right);

}  // namespace analysis::engine
