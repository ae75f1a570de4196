/*
 * Checks the record helpers of the analysis store. block_timing derives a block's start, latency
 * and warm-up from its position and window. Frame records hold their arrays through shared
 * pointers, so a copy shares them, and zero_f32_frame, zero_complex_frame, share and share_copy
 * make those arrays. The fixed axes and the sone-to-phon conversion are pinned to exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"

namespace {

using namespace analysis::store;

TEST(StoreBlockTiming, FollowsTheWindowRule) {
    struct Case {
        uint64_t position, window;
        int64_t start;
        uint64_t latency;
        float warm_up;
    };
    // In these cases latency is window / 2 rounded down, start is position minus latency, and
    // warm_up is position / window capped at 1, with a zero window giving 1. For example, 512 in a
    // window of 2047 gives a latency of 1023, a start of -511 and a warm-up of about 0.25.
    const std::vector<Case> cases{
        {2048, 8192, -2048, 4096, 0.25f},
        {0, 8192, -4096, 4096, 0.0f},
        {16384, 8192, 12288, 4096, 1.0f},
        {8192, 8192, 4096, 4096, 1.0f},
        {1000, 0, 1000, 0, 1.0f},
        {512, 2047, -511, 1023, static_cast<float>(512.0 / 2047.0)},
    };
    for (const auto& c : cases) {
        const auto t = block_timing(c.position, c.window, 512, 48000.0f);
        EXPECT_EQ(t.position, c.position);
        EXPECT_EQ(t.window, c.window);
        EXPECT_EQ(t.hop, 512u);
        EXPECT_EQ(t.start, c.start) << c.position << "/" << c.window;
        EXPECT_EQ(t.latency, c.latency) << c.position << "/" << c.window;
        EXPECT_EQ(t.warm_up, c.warm_up) << c.position << "/" << c.window;
        EXPECT_EQ(t.sample_rate, 48000.0f);
    }
}

TEST(StoreFrames, CopyingAFrameSharesItsArrays) {
    StereoF32Frame frame{zero_f32_frame(4096), zero_f32_frame(4096), 1024, 512, 48000.0f};
    const StereoF32Frame copy = frame;
    EXPECT_EQ(copy.left.get(), frame.left.get());
    EXPECT_EQ(copy.right.get(), frame.right.get());
    // Copying a frame copies the pointers, not the samples, so the count is 2: one for the frame
    // and one for the copy.
    EXPECT_EQ(frame.left.use_count(), 2);

    PartialTracksFrame tracks{share(std::vector<PartialTrack>{{7, 440.0f, 0.5f, 3, false}}),
                              share(std::vector<PartialTrack>{}), block_timing(8192, 8192, 512, 48000.0f)};
    const PartialTracksFrame tracks_copy = tracks;
    EXPECT_EQ(tracks_copy.left.get(), tracks.left.get());
    EXPECT_EQ(tracks_copy.timing, tracks.timing);
}

TEST(StoreFrames, ZeroArrays) {
    // A size of 0 still yields an array, just an empty one.
    EXPECT_TRUE(zero_f32_frame(0)->empty());
    const auto zeros = zero_f32_frame(4096);
    ASSERT_EQ(zeros->size(), 4096u);
    for (float v : *zeros) EXPECT_EQ(v, 0.0f);
    const auto complex_zeros = zero_complex_frame(1296);
    ASSERT_EQ(complex_zeros->size(), 1296u);
    for (auto v : *complex_zeros) EXPECT_EQ(v, Complex32{});
    // Each call is a new array.
    EXPECT_NE(zero_f32_frame(4).get(), zero_f32_frame(4).get());
}

TEST(StoreFrames, ShareCopyTakesASnapshotOfTheBuffer) {
    std::vector<float> buffer{1.0f, 2.0f};
    // share_copy copies the buffer, so the later write to buffer[0] does not reach the shared
    // array.
    const auto shared = share_copy(buffer);
    buffer[0] = 9.0f;
    EXPECT_EQ(*shared, (std::vector<float>{1.0f, 2.0f}));
}

TEST(StoreAxes, BarkRoughnessAndModulationBandAxes) {
    const auto bark = bark_axis();
    ASSERT_EQ(bark->size(), 240u);
    EXPECT_EQ(bark->front(), 0.1f);
    // Entry k is 0.1 × (k + 1) Bark, so index 9 is exactly 1 and the last of the 240 entries is
    // 24.
    EXPECT_EQ((*bark)[9], 1.0f);
    EXPECT_EQ(bark->back(), 24.0f);

    const auto roughness = roughness_channel_axis();
    ASSERT_EQ(roughness->size(), 47u);
    EXPECT_EQ(roughness->front(), 0.5f);
    EXPECT_EQ(roughness->back(), 23.5f);
    for (std::size_t k = 0; k < roughness->size(); ++k) EXPECT_EQ((*roughness)[k], 0.5f * static_cast<float>(k + 1));

    const auto bands = modulation_band_centres();
    ASSERT_EQ(bands->size(), 24u);
    for (std::size_t k = 0; k < bands->size(); ++k) EXPECT_EQ((*bands)[k], 0.5f + static_cast<float>(k));
}

TEST(StoreAxes, PitchAxisIsTheConstantQGrid) {
    const auto pitch = pitch_axis();
    // 1296 bins are nine octaves of 144 bins each, starting at 27.5 Hz. Bin 144 is one octave up
    // at 55 Hz, bin 1152 is eight octaves up at 7040 Hz, and every 37th bin is checked against the
    // formula to a relative 1e-6.
    ASSERT_EQ(pitch->size(), 1296u);
    EXPECT_EQ((*pitch)[0], 27.5f);
    EXPECT_EQ((*pitch)[144], 55.0f);
    EXPECT_EQ((*pitch)[1152], 27.5f * 256.0f);
    for (std::size_t k = 0; k < pitch->size(); k += 37) {
        const double exact = 27.5 * std::exp2(static_cast<double>(k) / 144.0);
        EXPECT_NEAR((*pitch)[k], exact, exact * 1e-6) << k;
    }
}

TEST(StoreAxes, TonalityBandCentresFollowTheHearingModelScale) {
    const auto centres = tonality_band_centres();
    ASSERT_EQ(centres->size(), 53u);
    EXPECT_EQ(centres->front(), static_cast<float>(506.3590852904821 * std::sinh(0.0809)));
    EXPECT_NEAR(centres->front(), 41.0f, 0.05f);
    EXPECT_NEAR(centres->back(), 18427.7f, 0.1f);
}

TEST(StoreAxes, ModulationFrequencyAxis) {
    struct Case {
        float sample_rate;
        uint64_t hop;
        std::size_t n;
        float spacing;
    };
    // Spacing is rate / hop / 256: 48000 / 512 = 93.75, and / 256 = 0.3662 Hz. The counts fit the
    // multiples of the spacing up to 32 Hz, capped at 127 and never fewer than one: 87 × 0.3662 =
    // 31.86 Hz, and an 88th entry would pass 32 Hz.
    const std::vector<Case> cases{
        {48000.0f, 512, 87, 0.3662109375f},
        {44100.0f, 512, 95, 44100.0f / 512.0f / 256.0f},
        {32000.0f, 512, 127, 0.244140625f},
        {8000.0f, 512, 127, 8000.0f / 512.0f / 256.0f},
        {192000.0f, 512, 21, 1.46484375f},
        // A hop of 0 counts as 1: 187.5 Hz spacing leaves a single entry.
        {48000.0f, 0, 1, 187.5f},
        {48000.0f, 1, 1, 187.5f},
    };
    for (const auto& c : cases) {
        const auto axis = modulation_frequency_axis(c.sample_rate, c.hop);
        ASSERT_EQ(axis->size(), c.n) << c.sample_rate << " hop " << c.hop;
        for (std::size_t k = 0; k < axis->size(); ++k) {
            EXPECT_EQ((*axis)[k], static_cast<float>(k + 1) * c.spacing) << c.sample_rate << " k " << k;
        }
    }
    const auto at48k = modulation_frequency_axis(48000.0f, 512);
    EXPECT_EQ(at48k->front(), 0.3662109375f);
    EXPECT_EQ(at48k->back(), 31.8603515625f);
}

TEST(StoreLoudnessLevel, SoneToPhon) {
    // 40 x 0.0005^0.35 as a 32-bit result.
    EXPECT_EQ(loudness_level_phon(0.0f), 2.7970455f);
    EXPECT_EQ(loudness_level_phon(-3.0f), 2.7970455f);
    EXPECT_EQ(loudness_level_phon(1.0f), 40.0f);
    EXPECT_EQ(loudness_level_phon(2.0f), 50.0f);
    EXPECT_EQ(loudness_level_phon(16.0f), 80.0f);
    EXPECT_NEAR(loudness_level_phon(0.5f), 40.0 * std::pow(0.5005, 0.35), 1e-4);
}

}  // namespace
