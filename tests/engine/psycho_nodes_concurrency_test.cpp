// The roughness and tonality nodes run the right ear on the ear-split worker while the left ear
// runs on the engine's thread. Their frames must equal those of the same models stepped one ear
// after the other on one thread.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "analysis/roughness.hpp"
#include "analysis/tonality/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::roughness::RoughnessProcessor;
using analysis::tonality::TonalityHmsProcessor;
using analysis::tonality::TonalityReading;

// Twenty hops of 512 samples make 10240 samples per ear.
constexpr std::size_t kHop = 512;
constexpr std::size_t kHops = 20;

// Fields must match exactly; the reading's values are cast to float before they are compared with
// the frame.
void expect_same_reading(const TonalityReading& r, const analysis::store::SharedF32& specific, float tonality,
                         float mean, float smoothed, float frequency) {
    EXPECT_EQ(*specific, std::vector<float>(r.specific_tonality.begin(), r.specific_tonality.end()));
    EXPECT_EQ(tonality, static_cast<float>(r.tonality));
    EXPECT_EQ(mean, static_cast<float>(r.mean_tonality));
    EXPECT_EQ(smoothed, static_cast<float>(r.smoothed_tonality));
    EXPECT_EQ(frequency, static_cast<float>(r.frequency_hz));
}

TEST(PsychoNodesConcurrency, PairedEarsEqualSerialModels) {
    const Stereo signal = music_like(kHops * kHop);  // a different signal in each ear
    auto p = make_processor(set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::TonalityHmsStereo)}));
    // Without the worker both ears would run on one thread, and the comparison would not exercise
    // the split.
    ASSERT_NE(p.ear_split, nullptr);
    std::map<uint64_t, analysis::store::RoughnessFrame> roughness;  // by the hop that wrote it
    std::map<uint64_t, analysis::store::TonalityHmsFrame> tonality;
    // Blocks of 700 samples straddle hop boundaries, so one block can yield several snapshots;
    // emplace keeps only the first frame seen at each position.
    for (const auto& s : run_in_blocks(p, signal, 700)) {
        if (s.roughness) roughness.emplace(s.roughness->timing.position, *s.roughness);
        if (s.tonality_hms) tonality.emplace(s.tonality_hms->timing.position, *s.tonality_hms);
    }
    // 19 * 512 = 9728 is the first hop end that reaches 9600 samples (200 ms at 48 kHz).
    ASSERT_EQ(roughness.size(), 1u);  // hop 19: the left window is full

    const calibration::PsychoacousticCalibration cal;
    RoughnessProcessor rough_left(48000.0f, cal);
    RoughnessProcessor rough_right(48000.0f, cal);
    TonalityHmsProcessor tonal_left(48000.0f, cal.pascal_scale(), 0);
    TonalityHmsProcessor tonal_right(48000.0f, cal.pascal_scale(), 0);
    std::size_t tonality_hops = 0;
    // Both ears are fed the same hop one after the other on this thread, which gives the serial
    // baseline.
    for (std::size_t h = 1; h <= kHops; ++h) {
        const uint64_t position = h * kHop;
        SCOPED_TRACE(testing::Message() << "hop ending at " << position);
        const auto left = std::span<const float>(signal.left).subspan((h - 1) * kHop, kHop);
        const auto right = std::span<const float>(signal.right).subspan((h - 1) * kHop, kHop);
        rough_left.push_samples(left);
        rough_right.push_samples(right);
        // The reference models compute only at the positions where the engine published a frame,
        // so both sides compute at the same points.
        if (const auto it = roughness.find(position); it != roughness.end()) {
            const auto l = rough_left.compute();
            const auto r = rough_right.compute();
            EXPECT_EQ(*it->second.left_specific_roughness, *l.specific);
            EXPECT_EQ(*it->second.right_specific_roughness, *r.specific);
            EXPECT_EQ(it->second.left_roughness_asper, l.total);
            EXPECT_EQ(it->second.right_roughness_asper, r.total);
        }

        tonal_left.push_samples(left);
        tonal_right.push_samples(right);
        ASSERT_EQ(tonal_left.readings.size(), tonal_right.readings.size());
        const auto it = tonality.find(position);
        // A frame exists at a hop's end exactly when that hop's push produced readings.
        ASSERT_EQ(it != tonality.end(), !tonal_left.readings.empty());
        if (!tonal_left.readings.empty()) {
            ++tonality_hops;
            const TonalityReading& l = tonal_left.readings.back();
            const TonalityReading& r = tonal_right.readings.back();
            const auto& f = it->second;
            // Reading i stands for a window centred on i * 256 samples, so its start is half the
            // 8192-sample window earlier; reading 0 starts at -4096.
            EXPECT_EQ(f.timing.start, static_cast<int64_t>(l.hop_index * 256) - 4096);
            expect_same_reading(l, f.left_specific_tonality, f.left_tonality_tuhms, f.left_mean_tonality_tuhms,
                                f.left_smoothed_tonality_tuhms, f.left_tonal_frequency_hz);
            expect_same_reading(r, f.right_specific_tonality, f.right_tonality_tuhms, f.right_mean_tonality_tuhms,
                                f.right_smoothed_tonality_tuhms, f.right_tonal_frequency_hz);
        }
        // Clearing both queues makes back() on the next hop that hop's newest reading.
        tonal_left.readings.clear();
        tonal_right.readings.clear();
    }
    EXPECT_GE(tonality_hops, 4u);
}

}  // namespace
