// Roughness, tonality and annoyance nodes: the node math on its own, and the nodes inside the
// engine against the units of roughness (1 asper) and tonality (1 tu_HMS).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "analysis/engine/psycho_node.hpp"
#include "engine_test_support.hpp"
#include "psycho_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::engine::AnalysisNodeId;
using analysis::engine::EarAnnoyance;
using analysis::engine::ReadingQueue;
using analysis::store::BlockTiming;
using analysis::tonality::TonalityReading;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kHop = 512;

TonalityReading reading(uint64_t index, double tonality = 0.0) {
    TonalityReading r;
    r.hop_index = index;
    r.tonality = tonality;
    r.specific_tonality.fill(static_cast<float>(tonality));
    return r;
}

std::vector<uint64_t> drain(ReadingQueue& q) {
    std::vector<uint64_t> out;
    for (; !q.empty(); q.pop_front()) out.push_back(q.front().hop_index);
    return out;
}

TEST(PsychoNodeMath, PairingByGridStep) {
    struct Case {
        std::vector<uint64_t> left, right;
        std::optional<uint64_t> pair;
        std::vector<uint64_t> left_rest, right_rest;
    };
    const std::vector<Case> cases{
        {{5, 6, 7}, {6, 7}, 7, {}, {}},       // left 5 never finds a partner
        {{}, {6}, std::nullopt, {}, {6}},     // a right reading waits for its partner
        {{3}, {4, 5}, std::nullopt, {}, {4, 5}},
        {{4, 5, 6}, {5}, 5, {6}, {}},
        {{8}, {2, 3, 8, 9}, 8, {}, {9}},
        {{1, 2}, {1, 2}, 2, {}, {}},          // the later match of the hop wins
    };
    for (const Case& c : cases) {
        ReadingQueue left;
        ReadingQueue right;
        left.reserve(4);
        right.reserve(4);
        // Distinct values per ear, so a swapped pair would show.
        for (uint64_t i : c.left) left.push_back(reading(i, 1.0));
        for (uint64_t i : c.right) right.push_back(reading(i, 2.0));
        const auto pair = analysis::engine::pair_newest_readings(left, right);
        ASSERT_EQ(pair.has_value(), c.pair.has_value());
        if (pair) {
            EXPECT_EQ(pair->left.hop_index, *c.pair);
            EXPECT_EQ(pair->right.hop_index, *c.pair);
            EXPECT_EQ(pair->left.tonality, 1.0);
            EXPECT_EQ(pair->right.tonality, 2.0);
        }
        EXPECT_EQ(drain(left), c.left_rest);
        EXPECT_EQ(drain(right), c.right_rest);
    }
}

TEST(PsychoNodeMath, TonalityTiming) {
    struct Case {
        float rate;
        uint64_t index, position, offset;
        int64_t start;
        uint64_t window, latency;
        float warm_up;
    };
    // start = offset + round(256 i x rate / 48000) - floor(W / 2), W = round(rate x 8192 / 48000).
    const std::vector<Case> cases{
        {48000.0f, 0, 512, 0, -4096, 8192, 4608, 0.0f},
        {48000.0f, 10, 20480, 0, -1536, 8192, 22016, 0.3125f},
        {48000.0f, 100, 30720, 1000, 22504, 8192, 8216, 1.0f},
        {48000.0f, 100, 100, 0, 21504, 8192, 0, 1.0f},  // a start after the position: latency 0
        {44100.0f, 7, 9000, 0, 1646 - 3763, 7526, 9000 + 3763 - 1646, 0.21875f},
    };
    for (const Case& c : cases) {
        const BlockTiming t = analysis::engine::tonality_timing(c.index, c.position, c.offset, kHop, c.rate);
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, index " << c.index);
        EXPECT_EQ(t.position, c.position);
        EXPECT_EQ(t.start, c.start);
        EXPECT_EQ(t.window, c.window);
        EXPECT_EQ(t.hop, kHop);
        EXPECT_EQ(t.latency, c.latency);
        EXPECT_EQ(t.sample_rate, c.rate);
        EXPECT_EQ(t.warm_up, c.warm_up);
    }
}

TEST(PsychoNodeMath, AnnoyanceTable) {
    struct Case {
        float n5, sharpness, fluctuation, roughness;
        EarAnnoyance expected;
    };
    // Expected values worked out in double precision from PA = N5 (1 + sqrt(wS^2 + wFR^2)).
    const std::vector<Case> cases{
        {20.0f, 2.5f, 0.5f, 1.0f, {31.892393f, 0.27696024f, 0.52618018f}},
        {4.0f, 3.0f, 0.0f, 0.0f, {5.4326600f, 0.35816501f, 0.0f}},
        {10.0f, 1.0f, kNan, 2.0f, {20.414484f, 0.0f, 1.0414484f}},      // NaN fluctuation counts as 0
        {10.0f, 1.0f, 5.0f, -3.0f, {27.357473f, 0.0f, 1.7357473f}},     // negative roughness counts as 0
        {0.1f, 1.75f, 1.0f, 1.0f, {0.64759124f, 0.0f, 5.4759124f}},     // S = 1.75 exactly: no sharpness term
        {0.0999f, 4.0f, 1.0f, 1.0f, {}},                                // below 0.1 sone
        {kNan, 4.0f, 1.0f, 1.0f, {}},
        {kInf, 4.0f, 1.0f, 1.0f, {}},
        {-5.0f, 4.0f, 1.0f, 1.0f, {}},
    };
    for (const Case& c : cases) {
        const EarAnnoyance a = analysis::engine::psychoacoustic_annoyance(c.n5, c.sharpness, c.fluctuation, c.roughness);
        SCOPED_TRACE(testing::Message() << "N5 " << c.n5 << " S " << c.sharpness);
        EXPECT_NEAR(a.annoyance, c.expected.annoyance, 2e-6f * std::max(1.0f, c.expected.annoyance));
        EXPECT_NEAR(a.sharpness_weight, c.expected.sharpness_weight, 1e-6f);
        EXPECT_NEAR(a.fluctuation_roughness_weight, c.expected.fluctuation_roughness_weight, 2e-6f);
    }
}

// One run of the engine at 48 kHz: the left ear hears the
// roughness unit (1 kHz at 60 dB, 100 % modulated at 70 Hz), the right ear the tonality unit
// (1 kHz at 40 dB).
struct UnitRun {
    static constexpr std::size_t kHops = 40;
    std::optional<AnalysisProcessor> processor;
    std::vector<AnalysisSnapshot> snapshots;

    UnitRun() {
        const std::size_t n = kHops * kHop;
        const Stereo signal{psycho_test::am_tone(48000.0, n, 60.0), psycho_test::tone(48000.0, n, 40.0)};
        processor.emplace(
            make_processor(set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::TonalityHmsStereo)})));
        snapshots = run_in_blocks(*processor, signal, 300);
    }
};

void expect_roughness_unit(const UnitRun& run) {
    // The left model's 200 ms window (9600 samples) is full after hop 19; then every fourth hop.
    std::vector<uint64_t> positions;
    const analysis::store::RoughnessFrame* last = nullptr;
    for (const AnalysisSnapshot& s : run.snapshots) {
        if (!s.roughness) continue;
        const auto& f = *s.roughness;
        if (positions.empty() || positions.back() != f.timing.position) positions.push_back(f.timing.position);
        last = &f;
        const uint64_t p = f.timing.position;
        EXPECT_EQ(f.timing, (BlockTiming{p, static_cast<int64_t>(p) - 4800, 9600, 512, 4800, 48000.0f, 1.0f}));
        EXPECT_EQ(f.decimated_rate, 1500.0f);
        ASSERT_EQ(f.left_specific_roughness->size(), 47u);
        ASSERT_EQ(f.right_specific_roughness->size(), 47u);
        float sum = 0.0f;
        for (float v : *f.left_specific_roughness) sum += v;
        EXPECT_NEAR(sum, f.left_roughness_asper, 1e-5f);
    }
    std::vector<uint64_t> expected;
    for (uint64_t p = 19 * kHop; p <= UnitRun::kHops * kHop; p += 4 * kHop) expected.push_back(p);
    EXPECT_EQ(positions, expected);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bark_axis->size(), 47u);
    EXPECT_EQ(last->bark_axis->front(), 0.5f);
    EXPECT_EQ(last->bark_axis->back(), 23.5f);
    EXPECT_NEAR(last->left_roughness_asper, 1.0f, 0.01f);
    EXPECT_LT(last->right_roughness_asper, 0.05f);  // an unmodulated tone is hardly rough
    EXPECT_EQ(run.processor->annoyance_inputs.left_roughness_asper, last->left_roughness_asper);
    EXPECT_EQ(run.processor->annoyance_inputs.right_roughness_asper, last->right_roughness_asper);
}

void expect_tonality_unit(const UnitRun& run) {
    ASSERT_FALSE(run.snapshots.empty());
    // Reading 0 of both ears appears at the end of the first push: the first hop publishes it,
    // half a window before the stream began.
    const auto& first = run.snapshots.front();
    ASSERT_TRUE(first.tonality_hms.has_value());
    EXPECT_EQ(first.tonality_hms->timing, (BlockTiming{512, -4096, 8192, 512, 4608, 48000.0f, 0.0f}));

    std::optional<int64_t> previous_start;
    const analysis::store::TonalityHmsFrame* last = nullptr;
    for (const AnalysisSnapshot& s : run.snapshots) {
        const auto& f = *s.tonality_hms;
        const BlockTiming& t = f.timing;
        // Every reading index maps to a start on the 256-sample grid, and indices only grow.
        EXPECT_EQ((t.start + 4096) % 256, 0);
        if (previous_start) {
            EXPECT_GE(t.start, *previous_start);
        }
        previous_start = t.start;
        EXPECT_EQ(t.latency, static_cast<uint64_t>(static_cast<int64_t>(t.position) - t.start));
        EXPECT_EQ(f.band_centres_hz, run.processor->tonality_band_centres);
        last = &f;
    }
    ASSERT_NE(last, nullptr);
    const int64_t index = (last->timing.start + 4096) / 256;
    ASSERT_GE(index, 60);  // past the first 0.3 s, where the tone reads as one unit
    EXPECT_NEAR(last->right_tonality_tuhms, 1.0f, 0.005f);
    EXPECT_NEAR(last->right_tonal_frequency_hz, 341.0f * 48000.0f / 16384.0f, 1e-3f);
    EXPECT_NEAR(last->right_smoothed_tonality_tuhms, 1.0f, 0.005f);
    ASSERT_EQ(last->right_specific_tonality->size(), 53u);
    EXPECT_EQ(*std::max_element(last->right_specific_tonality->begin(), last->right_specific_tonality->end()),
              last->right_tonality_tuhms);
    EXPECT_EQ(last->timing.warm_up, 1.0f);
}

TEST(PsychoNodesEngine, UnitsOfRoughnessAndTonality) {
    const UnitRun run;
    {
        SCOPED_TRACE("roughness");
        expect_roughness_unit(run);
    }
    {
        SCOPED_TRACE("tonality");
        expect_tonality_unit(run);
    }
}

TEST(PsychoNodesEngine, OneEaredPresentationSilencesTheRightModels) {
    const std::size_t n = 24 * kHop;
    const std::vector<float> am = psycho_test::am_tone(48000.0, n, 60.0);
    AnalysisOptions options;
    options.presentation = 0;
    auto p = make_processor(set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::TonalityHmsStereo),
                                    latest(FeatureId::StftMagnitudeStereo)}),
                            48000.0f, options);
    EXPECT_FALSE(p.binaural_models);
    const auto snapshots = run_in_blocks(p, Stereo{am, am}, 1024);
    ASSERT_FALSE(snapshots.empty());
    const AnalysisSnapshot& last = snapshots.back();
    ASSERT_TRUE(last.roughness.has_value());
    EXPECT_GT(last.roughness->left_roughness_asper, 0.9f);
    EXPECT_EQ(last.roughness->right_roughness_asper, 0.0f);
    ASSERT_TRUE(last.tonality_hms.has_value());
    EXPECT_GT(last.tonality_hms->left_tonality_tuhms, 0.0f);
    EXPECT_EQ(last.tonality_hms->right_tonality_tuhms, 0.0f);
    for (float v : *last.tonality_hms->right_specific_tonality) EXPECT_EQ(v, 0.0f);
    // The transforms still hear the right channel, here the same as the left.
    EXPECT_EQ(*last.stft_magnitude_right, *last.stft_magnitude_left);
}

TEST(PsychoNodesEngine, RateGates) {
    struct Case {
        float rate;
        std::vector<FeatureId> features;
        bool roughness, tonality, worker;
    };
    const std::vector<Case> cases{
        {48000.0f, {FeatureId::RoughnessStereo}, true, false, true},
        {44100.0f, {FeatureId::TonalityHmsStereo}, false, true, true},  // 147 : 160
        {22050.0f, {FeatureId::RoughnessStereo, FeatureId::TonalityHmsStereo}, false, true, true},
        {22050.0f, {FeatureId::RoughnessStereo}, false, false, false},
        {44056.0f, {FeatureId::TonalityHmsStereo}, false, false, false},  // 6000 : 5507
        {48000.0f, {FeatureId::SpectralCentroidStereo}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.features.size() << " features");
        std::vector<FeatureRequest> requests;
        for (FeatureId id : c.features) requests.push_back(latest(id));
        auto p = make_processor(set_of(requests), c.rate);
        EXPECT_EQ(p.roughness.has_value(), c.roughness);
        EXPECT_EQ(p.tonality.has_value(), c.tonality);
        EXPECT_EQ(p.ear_split != nullptr, c.worker);

        const auto snapshots = run_in_blocks(p, music_like(2 * kHop), 700);
        EXPECT_TRUE(p.roughness_pending_left.empty() && p.roughness_pending_right.empty());
        EXPECT_TRUE(p.tonality_pending_left.empty() && p.tonality_pending_right.empty());
        bool any_tonality = false;
        for (const auto& s : snapshots) {
            EXPECT_FALSE(s.roughness.has_value());  // the window is far from full
            any_tonality = any_tonality || s.tonality_hms.has_value();
        }
        EXPECT_EQ(any_tonality, c.tonality);
    }
}

// The annoyance frame of the processor's latest hop, from the inputs the other nodes left.
void expect_annoyance_from_inputs(const AnalysisProcessor& p, const AnalysisSnapshot& s) {
    ASSERT_TRUE(s.annoyance.has_value());
    const auto& in = p.annoyance_inputs;
    const EarAnnoyance left = analysis::engine::psychoacoustic_annoyance(
        in.left_n5_sone, p.zwicker->left.sharpness_din_acum, in.left_fluctuation_vacil, in.left_roughness_asper);
    const EarAnnoyance right = analysis::engine::psychoacoustic_annoyance(
        in.right_n5_sone, p.zwicker->right.sharpness_din_acum, in.right_fluctuation_vacil, in.right_roughness_asper);
    const uint64_t position = p.samples_seen;
    EXPECT_EQ(s.annoyance->timing,
              (BlockTiming{position, static_cast<int64_t>(position) - 1024, 2048, 512, 1024, 48000.0f, 1.0f}));
    EXPECT_EQ(s.annoyance->left_annoyance, left.annoyance);
    EXPECT_EQ(s.annoyance->left_sharpness_weight, left.sharpness_weight);
    EXPECT_EQ(s.annoyance->left_fluctuation_roughness_weight, left.fluctuation_roughness_weight);
    EXPECT_EQ(s.annoyance->right_annoyance, right.annoyance);
    EXPECT_EQ(s.annoyance->right_sharpness_weight, right.sharpness_weight);
    EXPECT_EQ(s.annoyance->right_fluctuation_roughness_weight, right.fluctuation_roughness_weight);
}

TEST(PsychoNodesEngine, AnnoyanceWithRoughnessWantedOnlyByIt) {
    // N5 reads the value exceeded in 5 % of a 10 s window that starts full of zeros, so it needs
    // more than half a second of sound; 60 hops give it 13 values above the rank it reads.
    const std::size_t n = 60 * kHop;
    const std::vector<float> am = psycho_test::am_tone(48000.0, n, 60.0);
    auto p = make_processor(set_of({latest(FeatureId::AnnoyanceStereo)}));
    ASSERT_TRUE(std::ranges::find(p.plan, AnalysisNodeId::Roughness) != p.plan.end());
    ASSERT_TRUE(p.roughness.has_value());
    EXPECT_FALSE(p.outputs.emit_roughness);

    // First 18 hops: the 200 ms window is not full yet, so annoyance sees no roughness.
    const std::size_t cold = 18 * kHop;
    const Stereo head{{am.begin(), am.begin() + cold}, {am.begin(), am.begin() + cold}};
    const auto early = run_in_blocks(p, head, 512);
    ASSERT_EQ(early.size(), 18u);  // an annoyance frame every hop
    for (const auto& s : early) EXPECT_FALSE(s.roughness.has_value());
    EXPECT_EQ(p.annoyance_inputs.left_roughness_asper, 0.0f);
    EXPECT_EQ(p.annoyance_inputs.right_roughness_asper, 0.0f);
    expect_annoyance_from_inputs(p, early.back());

    const Stereo tail{{am.begin() + cold, am.end()}, {am.begin() + cold, am.end()}};
    const auto late = run_in_blocks(p, tail, 512);
    for (const auto& s : late) EXPECT_FALSE(s.roughness.has_value());
    const auto& in = p.annoyance_inputs;
    EXPECT_NEAR(in.left_roughness_asper, 1.0f, 0.05f);
    EXPECT_EQ(in.right_roughness_asper, in.left_roughness_asper);
    ASSERT_FALSE(late.empty());
    expect_annoyance_from_inputs(p, late.back());
    // Both ears hear the same tone; the modulation raises annoyance above the loudness alone.
    const auto& a = *late.back().annoyance;
    EXPECT_GT(in.left_n5_sone, 1.0f);
    EXPECT_GT(a.left_fluctuation_roughness_weight, 0.5f);
    EXPECT_GT(a.left_annoyance, 1.5f * in.left_n5_sone);
    EXPECT_EQ(a.right_annoyance, a.left_annoyance);
}

TEST(PsychoNodesEngine, CancelledSamplesKeepTonalityTimesAligned) {
    auto p = make_processor(set_of({latest(FeatureId::TonalityHmsStereo)}));
    const Stereo signal = music_like(6 * kHop);
    const auto head = std::span(signal.left).first(500);
    EXPECT_TRUE(p.process_samples_cancellable(head, head, 1.0f, kNever).snapshots.empty());
    EXPECT_EQ(p.tonality_pending_left.size(), 500u);
    const auto cancelled = p.process_samples_cancellable(head, head, 1.0f, [] { return true; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(p.tonality_sample_offset, 500u);
    EXPECT_TRUE(p.tonality_pending_left.empty() && p.tonality_pending_right.empty());

    // The model starts afresh at stream position 500: its reading 0 stands for that instant.
    const auto rest = std::span(signal.left).subspan(500);
    const auto out = p.process_samples_cancellable(rest, rest, 1.0f, kNever);
    ASSERT_FALSE(out.snapshots.empty());
    EXPECT_EQ(out.snapshots.front().tonality_hms->timing,
              (BlockTiming{512, 500 - 4096, 8192, 512, 4108, 48000.0f, 0.0f}));
    for (const auto& s : out.snapshots) EXPECT_EQ((s.tonality_hms->timing.start - 500 + 4096) % 256, 0);
}

}  // namespace
