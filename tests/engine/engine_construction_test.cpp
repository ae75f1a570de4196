/*
 * Checks how AnalysisProcessor is built. It covers which panic message each bad argument raises,
 * and the output-flag table that each request set and sample rate produces. It also checks that
 * every optional transform exists exactly when its needs flag is set. Further tests cover the
 * buffers sized even with nothing requested, the scalars taken from options, and the mel filter
 * bank against an independent double-precision bank. Processors come from make_processor with a
 * 512-sample hop, except in stop_message, which calls the factory itself so it can catch
 * util::Panic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"
#include "util/panic.hpp"

namespace {

using namespace engine_test;
using analysis::engine::OutputFlags;

// Builds a processor with an empty request set and returns the panic text. If construction
// succeeds, it returns "(built)" instead, so one string comparison covers both outcomes.
std::string stop_message(float sample_rate, uint64_t hop, AnalysisOptions options = {}) {
    try {
        AnalysisProcessor::with_options(hop, {}, options, std::make_shared<AnalysisInstrumentation>(), sample_rate);
    } catch (const util::Panic& stop) {
        return stop.what();
    }
    return "(built)";
}

TEST(AnalysisProcessorConstruction, StopsOnInvalidArguments) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string rate = "analysis sample rate must be finite and positive";
    EXPECT_EQ(stop_message(0.0f, 512), rate);
    EXPECT_EQ(stop_message(-48000.0f, 512), rate);
    EXPECT_EQ(stop_message(inf, 512), rate);
    EXPECT_EQ(stop_message(nan, 512), rate);
    EXPECT_EQ(stop_message(nan, 0), rate);  // the rate is checked first
    // With a valid rate, a zero hop is the first thing reported.
    EXPECT_EQ(stop_message(48000.0f, 0), "analysis hop size must be positive");

    AnalysisOptions bad;
    bad.calibration.full_scale_sine_spl_db = nan;
    EXPECT_EQ(stop_message(48000.0f, 512, bad),
              "invalid psychoacoustic calibration: full-scale sine SPL must be finite");
    bad = {};
    bad.calibration.spl_min_db = 130.0f;
    EXPECT_EQ(stop_message(48000.0f, 512, bad),
              "invalid psychoacoustic calibration: SPL clamp lower bound must not exceed the upper bound");
    // A bad calibration together with a zero hop reports the hop. The order of checks is therefore
    // rate, then hop, then calibration.
    EXPECT_EQ(stop_message(48000.0f, 0, bad), "analysis hop size must be positive");
    // A hop of 1 is the smallest accepted value, and 44100 Hz is an accepted rate.
    EXPECT_EQ(stop_message(44100.0f, 1), "(built)");
}

// Collects the names of the true flags into a set. A case then lists only what is on, and a
// mismatch prints flag names rather than booleans. A flag missing from this table is never
// compared.
std::set<std::string> true_flags(const OutputFlags& f) {
    // Each entry pairs a flag's printed name with its value in f.
    const std::pair<const char*, bool> all[] = {
        {"emit_stft_views", f.emit_stft_views},
        {"emit_onset_envelope", f.emit_onset_envelope},
        {"emit_onset_flux", f.emit_onset_flux},
        {"emit_cqt_views", f.emit_cqt_views},
        {"emit_cqt_octave_fold", f.emit_cqt_octave_fold},
        {"emit_spectral_peaks", f.emit_spectral_peaks},
        {"emit_hpcp", f.emit_hpcp},
        {"emit_mel_bands", f.emit_mel_bands},
        {"emit_spectral_stats", f.emit_spectral_stats},
        {"emit_broadcast_loudness", f.emit_broadcast_loudness},
        {"emit_short_time_power", f.emit_short_time_power},
        {"emit_excitation", f.emit_excitation},
        {"emit_loudness", f.emit_loudness},
        {"emit_tuning", f.emit_tuning},
        {"emit_dissonance", f.emit_dissonance},
        {"emit_pitch_salience", f.emit_pitch_salience},
        {"emit_tonality_hms", f.emit_tonality_hms},
        {"emit_modulation", f.emit_modulation},
        {"emit_roughness", f.emit_roughness},
        {"emit_partial_tracks", f.emit_partial_tracks},
        {"emit_annoyance", f.emit_annoyance},
        {"emit_vibrato", f.emit_vibrato},
        {"annoyance_active", f.annoyance_active},
        {"vibrato_active", f.vibrato_active},
        {"needs_stft", f.needs_stft},
        {"needs_short_stft", f.needs_short_stft},
        {"needs_cqt", f.needs_cqt},
        {"broadcast_loudness_active", f.broadcast_loudness_active},
        {"roughness_active", f.roughness_active},
        {"tonality_active", f.tonality_active},
        {"excitation_active", f.excitation_active},
        {"excitation_detail", f.excitation_detail},
    };
    std::set<std::string> out;
    for (const auto& [name, value] : all) {
        if (value) out.insert(name);
    }
    return out;
}

// Each case gives the request set, the sample rate and the exact set of flags expected to be true.
TEST(AnalysisProcessorConstruction, OutputFlagsTable) {
    struct Case {
        const char* label;
        FeatureRequestSet requests;
        float sample_rate;
        std::set<std::string> expected;
    };
    // Some cases show gating. The GPU-only onset flux request turns on nothing. Dissonance needs
    // both STFTs plus detailed excitation. At 22050 Hz the roughness and annoyance requests leave
    // no flag set, while tonality still does.
    const std::vector<Case> cases{
        {"empty set", {}, 48000.0f, {}},
        {"gpu-only STFT magnitude", set_of({gpu_only(FeatureId::StftMagnitudeStereo)}), 48000.0f,
         {"emit_stft_views", "needs_stft"}},
        // A GPU need activates the node, but only three features count it for their output.
        {"gpu-only STFT phase", set_of({gpu_only(FeatureId::StftPhaseStereo)}), 48000.0f, {"needs_stft"}},
        {"gpu-only constant-Q magnitude", set_of({gpu_only(FeatureId::CqtMagnitudeStereo)}), 48000.0f,
         {"emit_cqt_views", "needs_cqt"}},
        {"gpu-only constant-Q complex", set_of({gpu_only(FeatureId::CqtComplexStereo)}), 48000.0f, {"needs_cqt"}},
        {"gpu-only octave fold", set_of({gpu_only(FeatureId::CqtOctaveFoldStereo)}), 48000.0f,
         {"emit_cqt_octave_fold", "needs_cqt"}},
        {"gpu-only onset flux", set_of({gpu_only(FeatureId::OnsetFluxSpectrumStereo)}), 48000.0f, {}},
        {"onset flux history", set_of({latest(FeatureId::OnsetFluxSpectrumStereo)}), 48000.0f,
         {"emit_onset_flux", "needs_stft"}},
        {"spectral statistics", set_of({latest(FeatureId::SpectralRolloffStereo)}), 48000.0f,
         {"emit_spectral_stats", "needs_stft"}},
        {"loudness", set_of({latest(FeatureId::LoudnessStereo)}), 48000.0f,
         {"emit_loudness", "needs_short_stft", "excitation_active"}},
        {"excitation asks for detail", set_of({latest(FeatureId::ExcitationStereo)}), 48000.0f,
         {"emit_excitation", "needs_short_stft", "excitation_active", "excitation_detail"}},
        {"dissonance", set_of({latest(FeatureId::DissonanceStereo)}), 48000.0f,
         {"emit_dissonance", "needs_stft", "needs_short_stft", "excitation_active", "excitation_detail"}},
        {"vibrato", set_of({latest(FeatureId::VibratoStereo)}), 48000.0f,
         {"emit_vibrato", "vibrato_active", "needs_stft"}},
        {"broadcast loudness", set_of({latest(FeatureId::BroadcastLoudness)}), 48000.0f,
         {"emit_broadcast_loudness", "broadcast_loudness_active"}},
        {"annoyance at 48 kHz", set_of({latest(FeatureId::AnnoyanceStereo)}), 48000.0f,
         {"emit_annoyance", "annoyance_active", "needs_short_stft", "roughness_active", "excitation_active",
          "excitation_detail"}},
        {"gated flags at 22050 Hz",
         set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::AnnoyanceStereo),
                 latest(FeatureId::TonalityHmsStereo)}),
         22050.0f, {"emit_tonality_hms", "tonality_active"}},
        {"chroma_disk2 at 48 kHz", FeatureRequestSet::from_requests(feature::requests::kChromaDisk2), 48000.0f,
         {"emit_onset_envelope", "emit_onset_flux", "emit_cqt_views", "emit_excitation", "emit_loudness",
          "emit_dissonance", "emit_pitch_salience", "emit_tonality_hms", "emit_modulation", "emit_roughness",
          "emit_vibrato", "vibrato_active", "needs_stft", "needs_short_stft", "needs_cqt", "roughness_active",
          "tonality_active", "excitation_active", "excitation_detail"}},
        {"offline set at 48 kHz", FeatureRequestSet::from_requests(feature::requests::kOffline), 48000.0f,
         {"emit_onset_envelope", "emit_spectral_stats", "emit_broadcast_loudness", "emit_loudness", "emit_tuning",
          "emit_dissonance", "emit_pitch_salience", "emit_tonality_hms", "emit_modulation", "emit_roughness",
          "emit_annoyance", "emit_vibrato", "annoyance_active", "vibrato_active", "needs_stft", "needs_short_stft",
          "broadcast_loudness_active", "roughness_active", "tonality_active", "excitation_active",
          "excitation_detail"}},
    };
    // Every case builds a new processor, so no state carries over between rows.
    for (const auto& c : cases) {
        const auto p = make_processor(c.requests, c.sample_rate);
        EXPECT_EQ(true_flags(p.outputs), c.expected) << c.label;
        // The transforms follow the flags exactly.
        EXPECT_EQ(p.transforms.stft.has_value(), p.outputs.needs_stft) << c.label;
        EXPECT_EQ(p.transforms.short_stft.has_value(), p.outputs.needs_short_stft) << c.label;
        EXPECT_EQ(p.transforms.cqt.has_value(), p.outputs.needs_cqt) << c.label;
        // The longest-window record follows needs_cqt as well, just like the CQT itself.
        EXPECT_EQ(p.transforms.cqt_longest_window.has_value(), p.outputs.needs_cqt) << c.label;
    }
}

// Even with nothing requested, every view and history buffer is sized at construction. The STFT
// buffers have 4096 bins, the CQT 1296, the octave fold 144, HPCP 36, the mel bands 40 and the
// short-time power 1024. No transform or model object is created.
TEST(AnalysisProcessorConstruction, EmptyRequestSetBuildsNoTransformButEveryBuffer) {
    const auto p = make_processor({});
    EXPECT_TRUE(p.plan.empty());
    EXPECT_FALSE(p.transforms.stft);
    EXPECT_FALSE(p.transforms.short_stft);
    EXPECT_FALSE(p.transforms.cqt);
    EXPECT_FALSE(p.transforms.cqt_longest_window);
    EXPECT_EQ(p.transforms.short_window_power, 1.0f);
    EXPECT_FALSE(p.broadcast || p.zwicker || p.loudness_stats || p.modulation || p.roughness || p.tonality ||
                 p.partials || p.vibrato);
    EXPECT_EQ(p.ear_split, nullptr);
    // Each pending buffer starts empty but has room for at least one 512-sample hop.
    for (const auto* pending : {&p.broadcast_pending_left, &p.broadcast_pending_right, &p.roughness_pending_left,
                                &p.roughness_pending_right, &p.tonality_pending_left, &p.tonality_pending_right}) {
        EXPECT_TRUE(pending->empty());
        EXPECT_GE(pending->capacity(), 512u);
    }
    EXPECT_EQ(p.mel_bank.bands.size(), 40u);
    EXPECT_EQ(p.views.stft.magnitude.left.size(), 4096u);
    EXPECT_EQ(p.views.stft.stereo_phase_diff.size(), 4096u);
    EXPECT_EQ(p.views.cqt_magnitude.right.size(), 1296u);
    EXPECT_EQ(p.views.cqt_octave_fold.left.size(), 144u);
    EXPECT_EQ(p.views.hpcp.left.size(), 36u);
    EXPECT_EQ(p.views.mel_bands.right.size(), 40u);
    EXPECT_EQ(p.views.short_time_power.left.size(), 1024u);
    EXPECT_EQ(p.state.previous.left.size(), 4096u);
    EXPECT_EQ(p.state.previous.right_phase.size(), 4096u);
    EXPECT_EQ(p.state.previous.sample_index, 0u);
    ASSERT_TRUE(p.state.pitch_axis);
    EXPECT_EQ(p.state.pitch_axis->size(), 1296u);
    // Entry 144 of the 1296-entry pitch axis is 55 Hz.
    EXPECT_FLOAT_EQ((*p.state.pitch_axis)[144], 55.0f);
    ASSERT_TRUE(p.tonality_band_centres);
    EXPECT_EQ(p.tonality_band_centres->size(), 53u);
    EXPECT_EQ(p.snapshot.hop, 512u);
    EXPECT_EQ(p.snapshot.sample_rate, 48000.0f);
    EXPECT_EQ(p.snapshot.stft_complex_left->size(), 4096u);
    EXPECT_EQ(p.samples_seen, 0u);
    // The roughness hop counter starts at 4, not 0.
    EXPECT_EQ(p.roughness_hop_counter, 4u);
    EXPECT_TRUE(p.binaural_models);
    // Nothing to run: a whole hop of input produces nothing.
    auto q = make_processor({});
    // 2048 samples are four hops. With an empty plan none of them produces a snapshot, yet
    // samples_seen still advances by all 2048.
    const std::vector<float> x(2048, 0.5f);
    EXPECT_TRUE(q.process_samples_cancellable(x, x, 1.0f, kNever).snapshots.empty());
    EXPECT_EQ(q.samples_seen, 2048u);
}

// With presentation 0 and scene_analyzer_flag 1, binaural models are off and the CQT skips its
// warm-up. Only the short STFT is built for short-time power.
TEST(AnalysisProcessorConstruction, ScalarsFromOptions) {
    AnalysisOptions options;
    options.presentation = 0;
    options.scene_analyzer_flag = 1;
    const auto p = make_processor(set_of({latest(FeatureId::ShortTimePowerStereo)}), 44100.0f, options);
    EXPECT_FALSE(p.binaural_models);
    EXPECT_TRUE(p.transforms.cqt_without_warmup);
    ASSERT_TRUE(p.transforms.short_stft);
    EXPECT_FALSE(p.transforms.stft);
    // Sum of sin^4 over a periodic Hann window of 2048 points: 3N/8.
    EXPECT_NEAR(p.transforms.short_window_power, 768.0f, 1e-2f);
    EXPECT_EQ(p.hop, 512u);
    EXPECT_EQ(p.sample_rate, 44100.0f);
}

// zeros(0) leaves both channels with no capacity at all. zeros(3) fills each one with three zeros.
TEST(AnalysisProcessorConstruction, StereoBufferOfZeros) {
    const auto empty = analysis::engine::StereoF32Buffer::zeros(0);
    EXPECT_TRUE(empty.left.empty());
    EXPECT_TRUE(empty.right.empty());
    EXPECT_EQ(empty.left.capacity(), 0u);
    const auto three = analysis::engine::StereoF32Buffer::zeros(3);
    EXPECT_EQ(three.left, std::vector<float>(3, 0.0f));
    EXPECT_EQ(three.right, std::vector<float>(3, 0.0f));
}

// Independent triangle bank in double precision.
std::vector<double> reference_band(double sample_rate, std::size_t b, uint64_t& first_bin) {
    const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const double lo = mel(20.0);
    const double hi = mel(sample_rate / 2.0);
    const auto edge = [&](std::size_t j) { return hz(lo + static_cast<double>(j) / 41.0 * (hi - lo)); };
    const double e0 = edge(b), e1 = edge(b + 1), e2 = edge(b + 2);
    const double df = sample_rate / 8192.0;
    first_bin = static_cast<uint64_t>(std::floor(e0 / df));
    const auto end = std::min<uint64_t>(static_cast<uint64_t>(std::ceil(e2 / df)), 4096);
    std::vector<double> w;
    double sum = 0.0;
    for (uint64_t k = first_bin; k < end; ++k) {
        const double f = static_cast<double>(k) * df;
        const double v = f <= e1 ? (f - e0) / (e1 - e0) : (e2 - f) / (e2 - e1);
        w.push_back(std::clamp(v, 0.0, 1.0));
        sum += w.back();
    }
    for (double& v : w) v /= sum;
    return w;
}

// Runs the check at three rates. Each band must match the reference's start bin and weight count,
// match each weight within a tolerance that grows with the weight, sum to 1, end within 4096 bins,
// and not start before the previous band.
TEST(MelFilterBank, TriangularBandsNormalisedToUnitSum) {
    for (const float rate : {48000.0f, 44100.0f, 16000.0f}) {
        const auto bank = analysis::engine::MelFilterBank::build(rate);
        ASSERT_EQ(bank.bands.size(), 40u);
        uint64_t previous_start = 0;
        for (std::size_t b = 0; b < bank.bands.size(); ++b) {
            SCOPED_TRACE(testing::Message() << rate << " Hz band " << b);
            const auto& band = bank.bands[b];
            uint64_t first = 0;
            const auto expected = reference_band(rate, b, first);
            EXPECT_EQ(band.start_bin, first);
            ASSERT_EQ(band.weights.size(), expected.size());
            float sum = 0.0f;
            for (std::size_t j = 0; j < expected.size(); ++j) {
                // The tolerance is relative: 2e-4 x (1 + expected).
                EXPECT_NEAR(band.weights[j], expected[j], 2e-4 * (1.0 + expected[j]));
                sum += band.weights[j];
            }
            EXPECT_NEAR(sum, 1.0f, 1e-5f);
            EXPECT_LE(band.start_bin + band.weights.size(), 4096u);
            EXPECT_GE(band.start_bin, previous_start);
            previous_start = band.start_bin;
        }
    }
    // 5.859 Hz bins at 48 kHz: the first band starts at floor(20 / 5.859375) = 3.
    EXPECT_EQ(analysis::engine::MelFilterBank::build(48000.0f).bands[0].start_bin, 3u);
}

}  // namespace
