/*
 * Most tests build a processor with make_processor, feed it stereo samples through run_in_blocks,
 * and then inspect the snapshots or compare two runs with expect_same_snapshots. latest and
 * gpu_only name the two kinds of need a request can carry. Sine, Lcg and music_like give
 * repeatable inputs, so two runs fed the same seed see identical samples.
 */
#pragma once
// Shared helpers of the engine tests: building processors, test signals, and a deep comparison of
// snapshots (contents, not identities).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "feature.hpp"

namespace engine_test {

using analysis::engine::AnalysisInstrumentation;
using analysis::engine::AnalysisOptions;
using analysis::engine::AnalysisProcessor;
using analysis::engine::AnalysisSnapshot;
using feature::FeatureId;
using feature::FeatureRequest;
using feature::FeatureRequestSet;
using feature::HistoryNeed;

// latest puts the newest-value need in the first slot and none in the second. gpu_only swaps them.
// The construction tests show that a GPU-only need can activate a transform without turning on any
// emit flag.
inline FeatureRequest latest(FeatureId id) { return {id, HistoryNeed::latest(), HistoryNeed::none()}; }
inline FeatureRequest gpu_only(FeatureId id) { return {id, HistoryNeed::none(), HistoryNeed::latest()}; }

inline FeatureRequestSet set_of(std::vector<FeatureRequest> requests) {
    return FeatureRequestSet::from_requests(requests);
}

// The hop is fixed at 512. A null instrumentation is replaced with a new one, so each processor
// gets its own unless the caller passes one to share.
inline AnalysisProcessor make_processor(const FeatureRequestSet& requests, float sample_rate = 48000.0f,
                                        AnalysisOptions options = {},
                                        std::shared_ptr<AnalysisInstrumentation> instrumentation = nullptr) {
    if (!instrumentation) instrumentation = std::make_shared<AnalysisInstrumentation>();
    return AnalysisProcessor::with_options(512, requests, options, std::move(instrumentation), sample_rate);
}

// A cancellation check that never asks to stop. run_in_blocks therefore expects every call to
// report not cancelled.
inline constexpr auto kNever = [] { return false; };

// Deterministic noise in [-1, 1).
class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    // Linear congruential step modulo 2^32. The top 24 bits (0 to 16777215) divided by 8388608
    // (2^23) give [0, 2), and subtracting 1 gives [-1, 1). For example, a state of 0 yields -1.
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f;
    }
    // Standard normal (Box-Muller).
    float gaussian() {
        // next() is mapped onto [0, 1). Since it can return exactly -1, the 1e-12 offset keeps the
        // log argument above zero.
        const double u1 = (static_cast<double>(next()) + 1.0) / 2.0 + 1e-12;
        const double u2 = (static_cast<double>(next()) + 1.0) / 2.0;
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }

private:
    uint32_t state_;
};

inline std::vector<float> sine(std::size_t n, double hz, double sample_rate, double amplitude = 0.5,
                               double phase = 0.0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The phase is in radians. Each sample is computed in double, then narrowed to float.
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sample_rate + phase));
    }
    return out;
}

// A stereo test signal with tones, a step and noise, different in each ear.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};
// The rate is fixed at 48 kHz. Left is a 440 Hz tone plus 0.2 noise bursts in every other
// 3000-sample stretch (samples 3000 to 5999, 9000 to 11999, and so on). Right is a 659.25 Hz tone
// with phase 1, plus steady 0.05 noise, plus, after n/2, a 0.3 sinusoid at 0.01 rad per sample
// (about 76 Hz). One generator feeds both ears, left before right on each sample, so the noise
// depends on that order.
inline Stereo music_like(std::size_t n, uint32_t seed = 7) {
    Stereo s{sine(n, 440.0, 48000.0, 0.3), sine(n, 659.25, 48000.0, 0.25, 1.0)};
    Lcg noise(seed);
    for (std::size_t i = 0; i < n; ++i) {
        const float burst = (i / 3000) % 2 == 1 ? 0.2f : 0.0f;  // onsets
        s.left[i] += burst * noise.next();
        s.right[i] += 0.05f * noise.next() + (i > n / 2 ? 0.3f : 0.0f) * std::sin(0.01f * static_cast<float>(i));
    }
    return s;
}

// The first n pairs.
inline Stereo head(const Stereo& s, std::size_t n) {
    return {{s.left.begin(), s.left.begin() + static_cast<std::ptrdiff_t>(n)},
            {s.right.begin(), s.right.begin() + static_cast<std::ptrdiff_t>(n)}};
}

// Feeds the whole signal in blocks of `block` pairs and returns every snapshot produced.
inline std::vector<AnalysisSnapshot> run_in_blocks(AnalysisProcessor& p, const Stereo& s, std::size_t block,
                                                   float gain = 1.0f) {
    std::vector<AnalysisSnapshot> all;
    for (std::size_t at = 0; at < s.left.size(); at += block) {
        const std::size_t n = std::min(block, s.left.size() - at);
        auto out = p.process_samples_cancellable(std::span(s.left).subspan(at, n), std::span(s.right).subspan(at, n),
                                                 gain, kNever);
        EXPECT_FALSE(out.cancelled);
        for (auto& snap : out.snapshots) all.push_back(std::move(snap));
    }
    return all;
}

template <class T>
bool same_contents(const std::shared_ptr<const std::vector<T>>& a, const std::shared_ptr<const std::vector<T>>& b) {
    if (!a || !b) return a == b;
    return *a == *b;
}

// Compares everything the engine's own nodes write, and the presence of every frame record.
inline void expect_same_snapshot(const AnalysisSnapshot& a, const AnalysisSnapshot& b, const char* label) {
    SCOPED_TRACE(label);
#define ENGINE_TEST_ARRAY(member) EXPECT_TRUE(same_contents(a.member, b.member)) << #member
    ENGINE_TEST_ARRAY(stft_complex_left);
    ENGINE_TEST_ARRAY(stft_complex_right);
    ENGINE_TEST_ARRAY(stft_magnitude_left);
    ENGINE_TEST_ARRAY(stft_magnitude_right);
    ENGINE_TEST_ARRAY(stft_phase_left);
    ENGINE_TEST_ARRAY(stft_phase_right);
    ENGINE_TEST_ARRAY(stft_phase_delta_left);
    ENGINE_TEST_ARRAY(stft_phase_delta_right);
    ENGINE_TEST_ARRAY(stft_instantaneous_frequency_left);
    ENGINE_TEST_ARRAY(stft_instantaneous_frequency_right);
    ENGINE_TEST_ARRAY(stft_stereo_phase_diff);
    ENGINE_TEST_ARRAY(cqt_complex_left);
    ENGINE_TEST_ARRAY(cqt_complex_right);
    ENGINE_TEST_ARRAY(cqt_magnitude_left);
    ENGINE_TEST_ARRAY(cqt_magnitude_right);
    ENGINE_TEST_ARRAY(cqt_octave_fold_left);
    ENGINE_TEST_ARRAY(cqt_octave_fold_right);
    ENGINE_TEST_ARRAY(hpcp_left);
    ENGINE_TEST_ARRAY(hpcp_right);
    ENGINE_TEST_ARRAY(mel_bands_left);
    ENGINE_TEST_ARRAY(mel_bands_right);
#undef ENGINE_TEST_ARRAY
    EXPECT_EQ(a.hop, b.hop);
    EXPECT_EQ(a.stft_frame_index, b.stft_frame_index);
    EXPECT_EQ(a.cqt_frame_index, b.cqt_frame_index);
    EXPECT_EQ(a.sample_rate, b.sample_rate);
    EXPECT_EQ(a.onset_left, b.onset_left);
    EXPECT_EQ(a.onset_right, b.onset_right);
    EXPECT_EQ(a.onset_mid, b.onset_mid);
    EXPECT_EQ(a.spectral_centroid_left, b.spectral_centroid_left);
    EXPECT_EQ(a.spectral_centroid_right, b.spectral_centroid_right);
    EXPECT_EQ(a.spectral_rolloff_left, b.spectral_rolloff_left);
    EXPECT_EQ(a.spectral_rolloff_right, b.spectral_rolloff_right);
    EXPECT_EQ(a.spectral_flatness_left, b.spectral_flatness_left);
    EXPECT_EQ(a.spectral_flatness_right, b.spectral_flatness_right);
    EXPECT_EQ(a.onset, b.onset);
    ASSERT_EQ(a.onset_flux.has_value(), b.onset_flux.has_value());
    if (a.onset_flux) {
        EXPECT_TRUE(same_contents(a.onset_flux->left, b.onset_flux->left));
        EXPECT_TRUE(same_contents(a.onset_flux->right, b.onset_flux->right));
        EXPECT_EQ(a.onset_flux->timing, b.onset_flux->timing);
        EXPECT_EQ(a.onset_flux->fft_size, b.onset_flux->fft_size);
    }
    EXPECT_EQ(a.broadcast_loudness.has_value(), b.broadcast_loudness.has_value());
    EXPECT_EQ(a.spectral_peaks.has_value(), b.spectral_peaks.has_value());
    EXPECT_EQ(a.partial_tracks.has_value(), b.partial_tracks.has_value());
    EXPECT_EQ(a.short_time_power.has_value(), b.short_time_power.has_value());
    EXPECT_EQ(a.excitation.has_value(), b.excitation.has_value());
    EXPECT_EQ(a.loudness.has_value(), b.loudness.has_value());
    EXPECT_EQ(a.tuning.has_value(), b.tuning.has_value());
    EXPECT_EQ(a.dissonance.has_value(), b.dissonance.has_value());
    EXPECT_EQ(a.pitch_salience.has_value(), b.pitch_salience.has_value());
    EXPECT_EQ(a.tonality_hms.has_value(), b.tonality_hms.has_value());
    EXPECT_EQ(a.modulation.has_value(), b.modulation.has_value());
    EXPECT_EQ(a.roughness.has_value(), b.roughness.has_value());
    EXPECT_EQ(a.annoyance.has_value(), b.annoyance.has_value());
    EXPECT_EQ(a.vibrato.has_value(), b.vibrato.has_value());
}

inline void expect_same_snapshots(const std::vector<AnalysisSnapshot>& a, const std::vector<AnalysisSnapshot>& b,
                                  const char* label) {
    ASSERT_EQ(a.size(), b.size()) << label;
    for (std::size_t i = 0; i < a.size(); ++i) expect_same_snapshot(a[i], b[i], label);
}

// The engine's own array-producing requests: every STFT view, onsets, mel bands and statistics.
inline FeatureRequestSet stft_family_requests() {
    return set_of({latest(FeatureId::StftComplexStereo), latest(FeatureId::StftMagnitudeStereo),
                   latest(FeatureId::StftPhaseDeltaStereo), latest(FeatureId::OnsetEnvelopeStereo),
                   latest(FeatureId::OnsetFluxSpectrumStereo), latest(FeatureId::MelBandsStereo),
                   latest(FeatureId::SpectralCentroidStereo)});
}

}  // namespace engine_test
