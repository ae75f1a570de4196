/*
 * Checks how AnalysisSnapshot owns its arrays: silent() builds zeroed channel arrays of full
 * length and no optional frames, two silent records share no storage, clone() shares every array
 * pointer with its source while copying the plain frame values, and replacing a member of the
 * source afterwards leaves the clone untouched. payloads() gathers every array pointer into one
 * fixed-order list, so two records can be compared slot by slot. populated() fills every optional
 * frame so that the clone test covers all of them.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "analysis/engine/snapshot.hpp"

namespace {

using analysis::engine::AnalysisSnapshot;
using namespace analysis::store;

// Every payload the snapshot holds, in a fixed order (the 21 channels, then those inside frames).
std::vector<const void*> payloads(const AnalysisSnapshot& s) {
    // The 21 channel arrays are always present, so a silent snapshot yields exactly 21 entries;
    // optional frames append their arrays after these, in a fixed order, so two lists are equal
    // only when the same pointers sit in the same slots.
    std::vector<const void*> p{
        s.stft_complex_left.get(),  s.stft_complex_right.get(),  s.stft_magnitude_left.get(),
        s.stft_magnitude_right.get(), s.stft_phase_left.get(),   s.stft_phase_right.get(),
        s.stft_phase_delta_left.get(), s.stft_phase_delta_right.get(),
        s.stft_instantaneous_frequency_left.get(), s.stft_instantaneous_frequency_right.get(),
        s.stft_stereo_phase_diff.get(), s.cqt_complex_left.get(), s.cqt_complex_right.get(),
        s.cqt_magnitude_left.get(), s.cqt_magnitude_right.get(), s.cqt_octave_fold_left.get(),
        s.cqt_octave_fold_right.get(), s.hpcp_left.get(), s.hpcp_right.get(), s.mel_bands_left.get(),
        s.mel_bands_right.get(),
    };
    // Each frame adds its arrays only when it holds a value; frames with no array members, such as
    // onset, tuning, annoyance, vibrato and broadcast loudness, add nothing.
    if (s.onset_flux) p.insert(p.end(), {s.onset_flux->left.get(), s.onset_flux->right.get()});
    if (s.spectral_peaks) p.insert(p.end(), {s.spectral_peaks->left.get(), s.spectral_peaks->right.get()});
    if (s.partial_tracks) p.insert(p.end(), {s.partial_tracks->left.get(), s.partial_tracks->right.get()});
    if (s.short_time_power) p.insert(p.end(), {s.short_time_power->left.get(), s.short_time_power->right.get()});
    if (s.excitation) {
        const auto& e = *s.excitation;
        p.insert(p.end(), {e.bark_axis.get(), e.left_excitation_db.get(), e.right_excitation_db.get(),
                           e.left_masking_pattern.get(), e.right_masking_pattern.get(), e.left_audibility.get(),
                           e.right_audibility.get()});
    }
    if (s.loudness) {
        const auto& l = *s.loudness;
        p.insert(p.end(), {l.bark_axis.get(), l.left_specific_loudness.get(), l.right_specific_loudness.get()});
    }
    if (s.dissonance) p.insert(p.end(), {s.dissonance->left.dyads.get(), s.dissonance->right.dyads.get()});
    if (s.pitch_salience) {
        const auto& ps = *s.pitch_salience;
        p.insert(p.end(), {ps.pitch_axis_hz.get(), ps.left.salience.get(), ps.left.candidates.get(),
                           ps.right.salience.get(), ps.right.candidates.get()});
    }
    if (s.tonality_hms) {
        const auto& t = *s.tonality_hms;
        p.insert(p.end(), {t.left_specific_tonality.get(), t.right_specific_tonality.get(), t.band_centres_hz.get()});
    }
    if (s.modulation) {
        const auto& m = *s.modulation;
        p.insert(p.end(), {m.modulation_axis_hz.get(), m.band_centres_bark.get(), m.left.band_spectra.get(),
                           m.left.spectrum.get(), m.right.band_spectra.get(), m.right.spectrum.get()});
    }
    if (s.roughness) {
        const auto& r = *s.roughness;
        p.insert(p.end(), {r.bark_axis.get(), r.left_specific_roughness.get(), r.right_specific_roughness.get()});
    }
    return p;
}

// A snapshot with every optional frame present and its own arrays.
AnalysisSnapshot populated() {
    // Starts from the silent record and then sets every optional frame, each built with its own
    // arrays through zero_f32_frame or share.
    auto s = AnalysisSnapshot::silent(48000.0f);
    // This timing is reused by most frames; broadcast loudness gets its own block timing.
    const auto t = block_timing(8192, 8192, 512, 48000.0f);
    s.onset = StereoOnsetFrame{8192, 512, 48000.0f, 0.5f, 0.25f, 0.375f};
    s.onset_flux = StereoOnsetFluxFrame{zero_f32_frame(4096), zero_f32_frame(4096), t, 8192};
    s.broadcast_loudness = BroadcastLoudnessFrame{-23.0f, std::nullopt, block_timing(8192, 19200, 512, 48000.0f)};
    s.spectral_peaks = StereoPeakListFrame{share(std::vector<SpectralPeak>{{440.0f, 440.1f, 75, 0.5f, 12.0f, 0.9f}}),
                                           share(std::vector<SpectralPeak>{}), t};
    s.partial_tracks = PartialTracksFrame{share(std::vector<PartialTrack>{{1, 440.0f, 0.5f, 4, false}}),
                                          share(std::vector<PartialTrack>{}), t};
    s.short_time_power = ShortTimePowerFrame{zero_f32_frame(1024), zero_f32_frame(1024), t, 23.4375f};
    // The same bark axis pointer goes into both the excitation and the loudness frames, so it
    // appears twice in payloads(); the tests count list entries, not distinct pointers.
    const auto bark = bark_axis();
    s.excitation = ExcitationFrame{bark, zero_f32_frame(240), zero_f32_frame(240), zero_f32_frame(240),
                                   zero_f32_frame(240), zero_f32_frame(1024), zero_f32_frame(1024), t};
    LoudnessFrame loudness;
    loudness.bark_axis = bark;
    loudness.left_specific_loudness = zero_f32_frame(240);
    loudness.right_specific_loudness = zero_f32_frame(240);
    s.loudness = loudness;
    TuningFrame tuning{t, {}, {}};
    // A non-default histogram bin and offset make the copy comparison in the clone test meaningful
    // rather than a comparison of two default values.
    tuning.left.histogram[3] = 1.0f;
    tuning.left.offset_cents = -7.5f;
    s.tuning = tuning;
    s.dissonance = DissonanceFrame{{share(std::vector<Dyad>{{440, 466, 100, 0.3f, 0.1f}}), {}, 0.03f, 0.1f, 0.4f, 0.5f},
                                   {share(std::vector<Dyad>{}), {}, 0, 0, 0, 0}, t};
    s.pitch_salience = PitchSalienceFrame{pitch_axis(),
                                          {zero_f32_frame(1296), share(std::vector<PitchCandidate>{}), 0, 0},
                                          {zero_f32_frame(1296), share(std::vector<PitchCandidate>{}), 0, 0}, t};
    TonalityHmsFrame tonality;
    tonality.left_specific_tonality = zero_f32_frame(53);
    tonality.right_specific_tonality = zero_f32_frame(53);
    tonality.band_centres_hz = tonality_band_centres();
    s.tonality_hms = tonality;
    const auto axis = modulation_frequency_axis(48000.0f, 512);
    s.modulation = ModulationFrame{axis, modulation_band_centres(),
                                   {zero_f32_frame(24 * 87), zero_f32_frame(87), 0, 0, 0},
                                   {zero_f32_frame(24 * 87), zero_f32_frame(87), 0, 0, 0}, t};
    s.roughness = RoughnessFrame{roughness_channel_axis(), zero_f32_frame(47), 0.1f, zero_f32_frame(47), 0.2f, t, 1500};
    s.annoyance = AnnoyanceFrame{t, 1, 2, 3, 4, 5, 6};
    s.vibrato = VibratoFrame{{42, 440.0f, 5.5f, 30.0f, 0.0f, 0.8f}, {}, t};
    return s;
}

TEST(AnalysisSnapshot, SilentRecordHasFullLengthZeroChannelsAndNoFrames) {
    const auto s = AnalysisSnapshot::silent(48000.0f);
    EXPECT_EQ(s.stft_complex_left->size(), 4096u);
    EXPECT_EQ(s.stft_magnitude_right->size(), 4096u);
    EXPECT_EQ(s.stft_stereo_phase_diff->size(), 4096u);
    EXPECT_EQ(s.cqt_complex_left->size(), 1296u);
    EXPECT_EQ(s.cqt_magnitude_right->size(), 1296u);
    EXPECT_EQ(s.cqt_octave_fold_left->size(), 144u);
    EXPECT_EQ(s.hpcp_left->size(), 36u);
    EXPECT_EQ(s.mel_bands_left->size(), 40u);
    for (auto v : *s.stft_complex_left) EXPECT_EQ(v, Complex32{});
    for (auto v : *s.mel_bands_right) EXPECT_EQ(v, 0.0f);
    // Besides the arrays, a silent record starts with a hop of 512, both frame indices at zero,
    // the given sample rate and a zero onset midpoint.
    EXPECT_EQ(s.hop, 512u);
    EXPECT_EQ(s.stft_frame_index, 0u);
    EXPECT_EQ(s.cqt_frame_index, 0u);
    EXPECT_EQ(s.sample_rate, 48000.0f);
    EXPECT_EQ(s.onset_mid, 0.0f);
    // No optional frame may be set in a silent record, so payloads() returns only the 21 channel
    // arrays for it.
    EXPECT_FALSE(s.onset || s.onset_flux || s.broadcast_loudness || s.spectral_peaks || s.partial_tracks ||
                 s.short_time_power || s.excitation || s.loudness || s.tuning || s.dissonance || s.pitch_salience ||
                 s.tonality_hms || s.modulation || s.roughness || s.annoyance || s.vibrato);
}

TEST(AnalysisSnapshot, SilentRecordsShareNoArrays) {
    const auto a = AnalysisSnapshot::silent(48000.0f);
    const auto b = AnalysisSnapshot::silent(48000.0f);
    std::set<const void*> all;
    for (auto p : payloads(a)) all.insert(p);
    for (auto p : payloads(b)) all.insert(p);
    // 42 distinct pointers from two records of 21 each proves that no array is reused, either
    // within one record or across the two.
    EXPECT_EQ(all.size(), 42u);  // 21 separate arrays each, none shared within or between records
}

TEST(AnalysisSnapshot, CloneSharesEveryPayload) {
    const auto live = populated();
    const auto copy = live.clone();
    const auto live_payloads = payloads(live);
    // 21 channel arrays plus the entry count of each optional group, in payloads() order, for a
    // total of 58.
    ASSERT_EQ(live_payloads.size(), 21u + 2 + 2 + 2 + 2 + 7 + 3 + 2 + 5 + 3 + 6 + 3);
    EXPECT_EQ(payloads(copy), live_payloads);
    for (auto p : live_payloads) EXPECT_NE(p, nullptr);
    // One reference is held by the live record and one by the clone, so the array was shared, not
    // duplicated.
    EXPECT_EQ(live.stft_magnitude_left.use_count(), 2);
    // Plain parts are copied.
    EXPECT_EQ(copy.tuning, live.tuning);
    EXPECT_EQ(copy.vibrato, live.vibrato);
    EXPECT_EQ(copy.annoyance, live.annoyance);
    EXPECT_EQ(copy.broadcast_loudness, live.broadcast_loudness);
}

TEST(AnalysisSnapshot, ReplacingALiveMemberLeavesTheCloneAlone) {
    auto live = AnalysisSnapshot::silent(48000.0f);
    const auto copy = live.clone();
    const auto* held = copy.stft_magnitude_left.get();
    // Assigning a new array drops the live record's reference, so the clone keeps the old zeroed
    // array as its only owner.
    live.stft_magnitude_left = share(std::vector<float>(4096, 1.0f));
    live.tuning = TuningFrame{};
    EXPECT_EQ(copy.stft_magnitude_left.get(), held);
    EXPECT_EQ((*copy.stft_magnitude_left)[0], 0.0f);
    EXPECT_EQ(copy.stft_magnitude_left.use_count(), 1);
    // The clone's tuning was copied while still empty, so setting it on the live record does not
    // reach the copy.
    EXPECT_FALSE(copy.tuning.has_value());
}

}  // namespace
