/*
 * Checks RingHistory, the fixed-capacity ring that keeps the newest frames of one feature, and the
 * silent FeatureStoreSnapshot built from such rings. The RingHistory tests cover eviction order,
 * storage that stays in place once sized, release of evicted shared payloads, and copies that do
 * not see each other's later pushes. FeatureStoreSnapshot::silent is checked for which histories
 * each sample rate enables, and for the sizes, zero contents and timings of the seeded frames.
 * seed_silent_frames is checked to take its timing from the snapshot's own tail fields and to
 * leave histories that are off empty.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/store/snapshot.hpp"

namespace {

using namespace analysis::store;

// Copies the ring from oldest to newest by iterating it; the expected vectors are written in that
// order.
std::vector<int> contents(const RingHistory<int>& h) { return {h.begin(), h.end()}; }

TEST(RingHistory, KeepsTheNewestFramesUpToCapacity) {
    struct Case {
        uint64_t capacity;
        int pushes;
        std::vector<int> expected;
    };
    // Pushes are 1 to pushes, so a full ring keeps the last capacity values: capacity 3 after 7
    // pushes holds 5, 6, 7, and capacity 0 keeps nothing.
    const std::vector<Case> cases{
        {0, 5, {}},
        {1, 0, {}},
        {1, 4, {4}},
        {3, 2, {1, 2}},
        {3, 3, {1, 2, 3}},
        {3, 5, {3, 4, 5}},
        {3, 7, {5, 6, 7}},
        {8, 9, {2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        RingHistory<int> h(c.capacity);
        for (int i = 1; i <= c.pushes; ++i) {
            h.push(i);
            // Checked after every push, not only at the end, so a size past capacity before
            // eviction would show.
            ASSERT_LE(h.size(), c.capacity);
        }
        EXPECT_EQ(contents(h), c.expected) << "capacity " << c.capacity << " pushes " << c.pushes;
        EXPECT_EQ(h.capacity(), c.capacity);
        if (!c.expected.empty()) {
            EXPECT_EQ(h.oldest(), c.expected.front());
            EXPECT_EQ(h.newest(), c.expected.back());
        }
    }
}

TEST(RingHistory, NeverReallocatesItsReservedStorage) {
    RingHistory<std::string> h(8);
    h.push("first");
    // Address of the first frame. Every later element must lie in the 8 slots starting there, so
    // pushes reuse the storage sized by the constructor.
    const std::string* base = &h.oldest();
    for (int i = 0; i < 100; ++i) {
        h.push(std::to_string(i));
        for (std::size_t k = 0; k < h.size(); ++k) {
            ASSERT_GE(&h[k], base);
            ASSERT_LT(&h[k], base + 8);
        }
    }
    EXPECT_EQ(h.size(), 8u);
    EXPECT_EQ(h.newest(), "99");
    // After "first" and 100 more pushes, the 8 kept values are "92" to "99".
    EXPECT_EQ(h.oldest(), "92");
}

TEST(RingHistory, OffHistoryReleasesPushedFramesAtOnce) {
    auto payload = std::make_shared<const std::vector<float>>(16, 0.0f);
    // A default-constructed history has capacity 0, which keeps no frame.
    RingHistory<StereoF32Frame> off;
    off.push(StereoF32Frame{payload, payload, 512, 512, 48000.0f});
    EXPECT_TRUE(off.empty());
    // Only the test's own pointer remains, so the off history released the frame at once.
    EXPECT_EQ(payload.use_count(), 1);

    RingHistory<StereoF32Frame> one(1);
    one.push(StereoF32Frame{payload, payload, 512, 512, 48000.0f});
    // The test's pointer plus the frame's left and right copies: 3.
    EXPECT_EQ(payload.use_count(), 3);
    one.push(StereoF32Frame{zero_f32_frame(1), zero_f32_frame(1), 1024, 512, 48000.0f});
    EXPECT_EQ(payload.use_count(), 1);  // the slid-out frame was released
}

TEST(RingHistory, CopiesAreIndependent) {
    RingHistory<int> h(3);
    for (int i = 1; i <= 4; ++i) h.push(i);
    // Copied after the ring has already wrapped, holding 2, 3, 4.
    const auto copy = h;
    h.push(5);
    h.push(6);
    EXPECT_EQ(contents(copy), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(contents(h), (std::vector<int>{4, 5, 6}));
    auto grown = copy;
    // Pushing onto the copy evicts its own oldest value (2) and leaves copy unchanged.
    grown.push(7);
    EXPECT_EQ(contents(grown), (std::vector<int>{3, 4, 7}));
    EXPECT_EQ(contents(copy), (std::vector<int>{2, 3, 4}));
}

// Name to (capacity, size) for every history of a snapshot.
std::map<std::string, std::pair<uint64_t, std::size_t>> histories(const FeatureStoreSnapshot& s) {
    std::map<std::string, std::pair<uint64_t, std::size_t>> out;
    s.for_each_history([&](feature::FeatureId, std::string_view name, const auto& h) {
        out[std::string(name)] = {h.capacity(), h.size()};
    });
    return out;
}

TEST(SilentFeatureStore, EnablesTheHistoriesTheRateAllows) {
    struct Case {
        float rate;
        bool roughness;
        bool tonality;
        uint64_t tonality_window;
        uint64_t roughness_window;
        float decimated_rate;
        uint64_t broadcast_window;
        std::size_t modulation_bins;
    };
    // Per rate: whether roughness/annoyance and tonality_hms are on, their seeded windows, the
    // roughness decimated rate, the broadcast loudness window and the modulation axis length; 0
    // fills the values of a history that is off.
    const std::vector<Case> cases{
        {48000.0f, true, true, 8192, 9600, 1500.0f, 19200, 87},
        {44100.0f, true, true, 7526, 8820, 44100.0f / 29.0f, 17640, 95},
        {32000.0f, true, true, 5461, 6400, 32000.0f / 21.0f, 12800, 127},
        {8000.0f, false, true, 1365, 0, 0.0f, 3200, 127},
        {44100.5f, true, false, 0, 8820, 44100.5f / 29.0f, 17640, 95},
        {192000.0f, true, true, 32768, 38400, 1500.0f, 76800, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto s = FeatureStoreSnapshot::silent(c.rate);
        const auto h = histories(s);
        // 28 histories at every rate: the rate changes capacities, not the set of names.
        ASSERT_EQ(h.size(), 28u);
        for (const auto& [name, cap_size] : h) {
            bool enabled = true;
            if (name == "roughness" || name == "annoyance") enabled = c.roughness;
            if (name == "tonality_hms") enabled = c.tonality;
            // Enabled histories have capacity 1 holding one seeded frame; gated-off ones have
            // capacity 0 and are empty.
            EXPECT_EQ(cap_size.first, enabled ? 1u : 0u) << name;
            EXPECT_EQ(cap_size.second, enabled ? 1u : 0u) << name;
        }
        EXPECT_EQ(s.generation, 0u);
        EXPECT_EQ(s.hop, 512u);
        EXPECT_EQ(s.stft_frame_index, 0u);
        EXPECT_EQ(s.cqt_frame_index, 0u);
        EXPECT_EQ(s.sample_rate, c.rate);
        // 255 is the silent store's presentation, unlike the 1 that the seeded loudness frame
        // carries.
        EXPECT_EQ(s.presentation, 255);

        if (c.tonality) {
            const auto& t = s.tonality_hms.newest();
            EXPECT_EQ(t.timing.window, c.tonality_window);
            // Latency is half the window, so the seed starts half a window before position 0, e.g.
            // -4096 for the 8192 window at 48 kHz.
            EXPECT_EQ(t.timing.latency, c.tonality_window / 2);
            EXPECT_EQ(t.timing.start, -static_cast<int64_t>(c.tonality_window / 2));
            EXPECT_EQ(t.band_centres_hz->size(), 53u);
            EXPECT_EQ(t.left_specific_tonality->size(), 53u);
        }
        if (c.roughness) {
            const auto& r = s.roughness.newest();
            EXPECT_EQ(r.timing.window, c.roughness_window);
            EXPECT_EQ(r.timing.latency, c.roughness_window / 2);
            EXPECT_EQ(r.decimated_rate, c.decimated_rate);
            EXPECT_EQ(r.bark_axis->size(), 47u);
            EXPECT_EQ(r.left_specific_roughness->size(), 47u);
            EXPECT_EQ(s.annoyance.newest().timing.window, 2048u);
        }
        const auto& b = s.broadcast_loudness.newest();
        EXPECT_EQ(b.timing.window, c.broadcast_window);
        EXPECT_EQ(b.timing.latency, c.broadcast_window / 2);
        // Neither LUFS value is set in the seed.
        EXPECT_FALSE(b.momentary_lufs || b.short_term_lufs);

        const auto& m = s.modulation.newest();
        EXPECT_EQ(m.timing.window, 131072u);
        EXPECT_EQ(m.timing.latency, 65536u);
        EXPECT_EQ(m.modulation_axis_hz->size(), c.modulation_bins);
        // 24 band rows of modulation_bins values each, e.g. 24 * 87 at 48 kHz.
        EXPECT_EQ(m.left.band_spectra->size(), 24 * c.modulation_bins);
        EXPECT_EQ(m.left.spectrum->size(), c.modulation_bins);
        EXPECT_EQ(m.left.band_spectra, m.right.band_spectra);  // the ears share one zero matrix
        EXPECT_EQ(m.left.spectrum, m.right.spectrum);
        EXPECT_EQ(s.vibrato.newest().timing.window, 131072u);
        // Rate over 2048, e.g. 23.4375 Hz at 48 kHz.
        EXPECT_EQ(s.short_time_power.newest().bin_width_hz, c.rate / 2048.0f);
    }
}

TEST(SilentFeatureStore, FramesHaveTheEngineDimensionsAndZeroContents) {
    const auto s = FeatureStoreSnapshot::silent(48000.0f);
    EXPECT_EQ(s.stft_complex.newest().left->size(), 4096u);
    EXPECT_EQ(s.stft_magnitude.newest().right->size(), 4096u);
    EXPECT_EQ(s.stft_stereo_phase_diff.newest().values->size(), 4096u);
    EXPECT_EQ(s.cqt_complex.newest().left->size(), 1296u);
    EXPECT_EQ(s.cqt_magnitude.newest().left->size(), 1296u);
    EXPECT_EQ(s.cqt_octave_fold.newest().left->size(), 144u);
    EXPECT_EQ(s.hpcp.newest().left->size(), 36u);
    EXPECT_EQ(s.mel_bands.newest().left->size(), 40u);
    EXPECT_EQ(s.short_time_power.newest().left->size(), 1024u);
    EXPECT_EQ(s.onset_flux_spectrum.newest().left->size(), 4096u);
    EXPECT_EQ(s.onset_flux_spectrum.newest().fft_size, 8192u);
    // Peak, track and dyad lists start empty rather than zero-filled.
    EXPECT_TRUE(s.spectral_peaks.newest().left->empty());
    EXPECT_TRUE(s.partial_tracks.newest().right->empty());
    EXPECT_TRUE(s.dissonance.newest().left.dyads->empty());
    EXPECT_EQ(s.pitch_salience.newest().pitch_axis_hz->size(), 1296u);
    EXPECT_EQ(s.pitch_salience.newest().left.salience->size(), 1296u);
    EXPECT_TRUE(s.pitch_salience.newest().right.candidates->empty());
    EXPECT_EQ(s.excitation.newest().left_audibility->size(), 1024u);
    EXPECT_EQ(s.excitation.newest().right_masking_pattern->size(), 240u);
    for (float v : *s.stft_magnitude.newest().left) ASSERT_EQ(v, 0.0f);
    // Stereo pairs are two separate arrays.
    EXPECT_NE(s.stft_magnitude.newest().left, s.stft_magnitude.newest().right);
    // Magnitude and phase also get separate arrays.
    EXPECT_NE(s.stft_magnitude.newest().left, s.stft_phase.newest().left);
    // Block-timed at position 0 with an 8192 window, its two other fields empty.
    EXPECT_EQ(s.tuning.newest(), (TuningFrame{block_timing(0, 8192, 512, 48000.0f), {}, {}}));
    EXPECT_EQ(s.vibrato.newest().left, analysis::vibrato::VibratoEstimate{});
    EXPECT_FALSE(s.vibrato.newest().left.track_id.has_value());
}

TEST(SilentFeatureStore, LoudnessFrameReadsZeroSoneAtTheLowestPhon) {
    const auto s = FeatureStoreSnapshot::silent(48000.0f);
    const auto& l = s.loudness.newest();
    EXPECT_FALSE(l.binaural.has_value());
    // The seeded loudness frame carries presentation 1 and sound field 0, independent of the
    // snapshot's own presentation of 255.
    EXPECT_EQ(l.presentation, 1);
    EXPECT_EQ(l.sound_field, 0);
    EXPECT_EQ(l.left_loudness_sone, 0.0f);
    // Both ears carry the same phon level alongside 0 sone.
    EXPECT_EQ(l.left_loudness_level_phon, 2.7970455f);
    EXPECT_EQ(l.right_loudness_level_phon, 2.7970455f);
    EXPECT_EQ(l.left_specific_loudness->size(), 240u);
    EXPECT_EQ(l.timing, block_timing(0, 2048, 512, 48000.0f));
    // Excitation and loudness share one Bark axis.
    EXPECT_EQ(l.bark_axis, s.excitation.newest().bark_axis);
    // The shared axis ends at 24 Bark.
    EXPECT_EQ(l.bark_axis->back(), 24.0f);
}

TEST(SilentFeatureStore, SeededTimingsOfAFreshSnapshot) {
    const auto s = FeatureStoreSnapshot::silent(48000.0f);
    const auto& flux = s.onset_flux_spectrum.newest().timing;
    EXPECT_EQ(flux.position, 0u);
    EXPECT_EQ(flux.start, -4096);
    EXPECT_EQ(flux.warm_up, 0.0f);
    const auto& peaks = s.spectral_peaks.newest().timing;
    EXPECT_EQ(peaks.position, 0u);
    EXPECT_EQ(peaks.start, -4096);
    EXPECT_EQ(peaks.window, 8192u);
    EXPECT_EQ(s.stft_magnitude.newest().frame_index, 0u);
    EXPECT_EQ(s.stft_magnitude.newest().hop, 512u);
    EXPECT_EQ(s.stft_magnitude.newest().sample_rate, 48000.0f);
}

TEST(SilentFeatureStore, SeedingUsesTheSnapshotsOwnTail) {
    // Default-constructed: every history is off until resized below.
    FeatureStoreSnapshot s;
    // Only these three histories are switched on, so only they get seeds.
    s.onset_flux_spectrum = RingHistory<StereoOnsetFluxFrame>(2);
    s.cqt_magnitude = RingHistory<StereoF32Frame>(2);
    s.loudness = RingHistory<LoudnessFrame>(1);
    s.hop = 256;
    s.sample_rate = 44100.0f;
    s.stft_frame_index = 2048;
    s.cqt_frame_index = 1024;
    s.presentation = 0;
    // Seeds from the hop, rate, indices and presentation set just above, not from defaults.
    s.seed_silent_frames();
    const auto& flux = s.onset_flux_spectrum.newest().timing;
    EXPECT_EQ(flux.position, 2048u);
    // warm_up 0.25 is 2048/8192, and start is 2048 minus half the 8192 window.
    EXPECT_EQ(flux.start, 2048 - 4096);
    EXPECT_EQ(flux.warm_up, 0.25f);
    EXPECT_EQ(flux.hop, 256u);
    // CQT histories take cqt_frame_index, not the STFT index.
    EXPECT_EQ(s.cqt_magnitude.newest().frame_index, 1024u);
    EXPECT_EQ(s.loudness.newest().presentation, 0);
    EXPECT_TRUE(s.stft_magnitude.empty());  // off histories get nothing
}

}  // namespace
