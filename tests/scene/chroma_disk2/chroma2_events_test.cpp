// Onset events, blooms and the melodic current as event scenarios: steady and spiking envelopes,
// the refractory time, slot replacement, seeds, the retained flux profile, acceptance and linking
// of tonal-novelty events, the transition memory, and a long randomized run.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

// Duration of one 512-sample analysis hop at 48 kHz, about 10.7 ms; OnsetRun advances display time
// by this much per hop unless a test passes its own delta.
constexpr float kHopSeconds = 512.0f / 48000.0f;
// FFT length of the flux spectra: flux_at fills kFft / 2 bins, each 48000 / 8192 ≈ 5.86 Hz wide.
constexpr uint64_t kFft = 8192;

// Positive flux of one block with energy at the given frequencies (Hz).
std::vector<float> flux_at(std::initializer_list<float> hz, float value = 1.0f) {
    std::vector<float> f(kFft / 2, 0.0f);
    // Each frequency lands on its nearest bin, so 440 Hz rounds to bin 75, which is 439.45 Hz;
    // callers keep frequencies below 24 kHz so the index stays inside f.
    for (float x : hz) f[static_cast<std::size_t>(std::lround(x / (48000.0f / kFft)))] = value;
    return f;
}

// One display frame per analysis hop, each bringing one onset frame (and optionally its flux).
struct OnsetRun {
    std::unique_ptr<cd2::Chroma2State> state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Settings settings;
    cd2::SceneUniforms u;
    SnapshotBuilder b;
    uint64_t pos = 0;
    int blooms_fired = 0;
    int traces_fired = 0;

    // Seeds a silent constant-Q frame at position 0 before any hop, which every later repeat_cqt
    // call builds on.
    OnsetRun() { b.cqt_frame(0, std::vector<float>(cd2::kTotalBins, 0.0f)); }

    // Each call advances the stream by one hop, adds an onset frame with the given envelope and,
    // if given, the same flux spectrum for both inputs, moves the constant-Q frame to the same
    // position, runs one step and tallies the bloom and trace flags it raised; dt defaults to one
    // hop so display and stream time move together, and tests pass other values to separate them.
    void hop(float envelope, const std::vector<float>* flux = nullptr, float dt = kHopSeconds) {
        pos += 512;
        b.onset(pos, envelope);
        if (flux) b.flux(pos, *flux, *flux, kFft);
        b.repeat_cqt(pos);
        cd2::step(*state, settings, b.peek(), dt, 60.0f, u);
        blooms_fired += state->diagnostics.bloom_fired ? 1 : 0;
        traces_fired += state->diagnostics.trace_fired ? 1 : 0;
    }
    void steady(int hops, float envelope = 0.2f) {
        for (int i = 0; i < hops; ++i) hop(envelope);
    }
};

TEST(Chroma2Onsets, SteadyEnvelopeNeverFires) {
    // Silence, then a steady level: only the step up from silence is an onset.
    OnsetRun run;
    run.steady(100, 0.0f);
    EXPECT_EQ(run.blooms_fired, 0);
    run.steady(2000, 0.3f);
    EXPECT_EQ(run.blooms_fired, 1);
    const int after_step = run.blooms_fired;
    run.steady(2000, 0.3f);
    EXPECT_EQ(run.blooms_fired, after_step);
    // After 2000 more hops at a constant 0.3 the running mean has settled on the level and its
    // spread is close to zero.
    EXPECT_NEAR(run.state->onset_mean, 0.3f, 1e-5f);
    EXPECT_LT(run.state->diagnostics.onset_sd, 1e-3f);
}

TEST(Chroma2Onsets, OneSpikeFiresOneBloomThatLivesItsLifetime) {
    OnsetRun run;
    run.steady(300, 0.0f);
    run.hop(0.9f);
    EXPECT_EQ(run.blooms_fired, 1);
    EXPECT_EQ(run.u.counts.y, 1.0f);
    const cd2::BloomRecord& bloom = run.state->onset_blooms[0];
    EXPECT_TRUE(bloom.active);
    // 0.5 s is the default lifetime; NinthBloomReplacesTheOldest raises it to 1 s through the
    // settings.
    EXPECT_EQ(bloom.lifetime, 0.5f);
    EXPECT_EQ(bloom.coverage, 0.0f);  // no flux frame: an empty profile
    EXPECT_EQ(run.u.onset_profiles[5], cd2::Vec4{});
    const float birth = bloom.birth;
    // Gone when its age reaches the lifetime exactly.
    while (run.state->animation_clock + kHopSeconds - birth < 0.5f) run.hop(0.0f);
    EXPECT_EQ(run.u.counts.y, 1.0f);
    // Setting the clock to exactly birth + 0.5 and repacking shows that an age equal to the
    // lifetime already drops the bloom from the count.
    run.state->animation_clock = birth + 0.5f;
    cd2::pack_blooms(*run.state, run.settings.params, run.u);
    EXPECT_EQ(run.u.counts.y, 0.0f);
    EXPECT_EQ(run.blooms_fired, 1);
}

TEST(Chroma2Onsets, RefractoryTimeBetweenBlooms) {
    // One bloom for the shorter gap and two for the longer place the refractory time somewhere
    // between these two gaps.
    for (auto [gap_hops, want] : {std::pair{9, 1}, std::pair{12, 2}}) {  // 0.096 s and 0.128 s
        OnsetRun run;
        run.steady(300, 0.0f);
        run.hop(1.0f);
        run.steady(gap_hops - 1, 0.0f);
        run.hop(1.0f);
        EXPECT_EQ(run.blooms_fired, want) << gap_hops;
    }
}

TEST(Chroma2Onsets, NinthBloomReplacesTheOldest) {
    OnsetRun run;
    run.settings.params.onset_bloom_lifetime_s = 1.0f;
    run.steady(300, 0.0f);
    std::vector<float> births;
    // 0.121 s of display time between spikes: eight gaps fit in one lifetime.
    for (int i = 0; i < 9; ++i) {
        // Spike heights rise 1.0, 1.5, … 5.0, and only the spike hop advances display time, by
        // 0.121 s.
        run.hop(1.0f + 0.5f * static_cast<float>(i), nullptr, 0.121f);
        births.push_back(run.state->last_bloom_time);
        // Three hops with zero display time separate the spikes in the stream without ageing the
        // blooms.
        for (int k = 0; k < 3; ++k) run.hop(0.0f, nullptr, 0.0f);
    }
    EXPECT_EQ(run.blooms_fired, 9);
    int active = 0;
    for (const auto& b : run.state->onset_blooms) active += b.active ? 1 : 0;
    EXPECT_EQ(active, 8);
    // Eight gaps of 0.121 s make 0.968 s, under the 1 s lifetime, so all eight earlier blooms are
    // alive when the ninth fires and it takes the slot of the oldest.
    EXPECT_EQ(run.state->onset_blooms[0].birth, births[8]);  // slot 0 held the oldest
    EXPECT_EQ(run.u.counts.y, 8.0f);
}

TEST(Chroma2Onsets, SeedsFromThePosition) {
    // The seed depends only on the stream position; these pinned values catch any change to that
    // mapping.
    EXPECT_NEAR(cd2::onset_seed(0), 0.883311f, 1e-6f);
    EXPECT_NEAR(cd2::onset_seed(512), 0.978964f, 1e-6f);
    EXPECT_NEAR(cd2::onset_seed(48000), 0.521145f, 1e-6f);
}

TEST(Chroma2Onsets, BloomTraitsFromBothEars) {
    OnsetRun run;
    run.b.two_ears();
    run.steady(300, 0.0f);
    run.pos += 512;
    // Two values per input for each trait: envelopes 0.9 and 0.3, frequencies 4000 and 1000 Hz,
    // and 0.8 and 0.4 for the second trait.
    run.b.onset(run.pos, 0.9f, 0.3f, 4000.0f, 1000.0f, 0.8f, 0.4f);
    run.b.repeat_cqt(run.pos);
    cd2::step(*run.state, run.settings, run.b.peek(), kHopSeconds, 60.0f, run.u);
    ASSERT_EQ(run.u.counts.y, 1.0f);
    const cd2::Vec4 traits = run.u.onset_bloom_traits[0];
    // The envelope-weighted centroid is (3600 + 300) / 1.2 = 3250 Hz; traits.x places it on a log
    // scale from 80 Hz to 12 kHz, about 0.74.
    const float centroid = (0.9f * 4000.0f + 0.3f * 1000.0f) / 1.2f;
    EXPECT_NEAR(traits.x, std::log(centroid / 80.0f) / std::log(12000.0f / 80.0f), 1e-5f);
    // traits.y weights the second pair the same way, (0.72 + 0.12) / 1.2 = 0.7, and traits.z is
    // the envelope balance (0.3 − 0.9) / 1.2 = −0.5.
    EXPECT_NEAR(traits.y, (0.9f * 0.8f + 0.3f * 0.4f) / 1.2f, 1e-6f);
    EXPECT_NEAR(traits.z, (0.3f - 0.9f) / (1.2f + 1e-6f), 1e-6f);
}

TEST(Chroma2OnsetProfile, OneToneGivesAConcentratedProfileOnItsPitchClass) {
    SnapshotBuilder b;
    b.flux(512, flux_at({440.0f}), flux_at({}), kFft);
    cd2::OnsetProfile p;
    cd2::build_onset_profile(&b.peek().onset_flux_spectrum.newest(), false, p);
    EXPECT_NEAR(p.coverage, 1.0f, 1e-6f);
    EXPECT_GT(p.concentration, 0.9f);
    // 439.45 Hz sits just below A4 (fold bin 0): the profile peaks at fold bin 143 or 0.
    std::size_t peak = 0;
    for (std::size_t q = 0; q < cd2::kFoldBins; ++q) {
        if (p.entries[q].w > p.entries[peak].w) peak = q;
    }
    EXPECT_TRUE(peak == 143 || peak == 0) << peak;
    // Position 576 is 4 × 144 steps up the helix; at 144 steps per octave from 27.5 Hz that is
    // 27.5 × 16 = 440 Hz.
    EXPECT_NEAR(p.mean_position[peak], 576.0f, 2.0f);
    float sum = 0.0f;
    for (const auto& e : p.entries) sum += e.w;
    EXPECT_NEAR(sum, 144.0f, 1e-3f);  // mean-one density
}

TEST(Chroma2OnsetProfile, FluxAbove14kHzHasNoCoverageAndTheLowestBinStaysOnTheHelix) {
    SnapshotBuilder b;
    b.flux(512, flux_at({15000.0f, 20000.0f}), flux_at({}), kFft);
    cd2::OnsetProfile p;
    cd2::build_onset_profile(&b.peek().onset_flux_spectrum.newest(), false, p);
    // Both lines lie above the highest helix bin, near 14 kHz, so none of their flux enters the
    // profile.
    EXPECT_EQ(p.coverage, 0.0f);
    // Flux at 29 Hz spreads around position ~1; its triangle reaches below bin 0, which is
    // clipped away instead of indexing before the helix.
    SnapshotBuilder low;
    low.flux(512, flux_at({29.0f}), flux_at({}), kFft);
    cd2::build_onset_profile(&low.peek().onset_flux_spectrum.newest(), false, p);
    EXPECT_GT(p.coverage, 0.0f);
    for (std::size_t q = 0; q < cd2::kFoldBins; ++q) {
        EXPECT_GE(p.mean_position[q], 0.0f);
        EXPECT_TRUE(std::isfinite(p.entries[q].w));
    }
}

// Feeds trace events straight to accept_trace_event, bypassing onset detection, so the gaps
// between events are exact seconds.
struct Current : ::testing::Test {
    std::unique_ptr<cd2::Chroma2State> state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Params params;
    cd2::OnsetProfile tone;

    // tone is the profile of a single 440 Hz line, concentrated on one pitch class.
    void SetUp() override { tone = profile_of(flux_at({440.0f})); }
    static cd2::OnsetProfile profile_of(const std::vector<float>& flux) {
        SnapshotBuilder b;
        b.flux(512, flux, flux_at({}), kFft);
        cd2::OnsetProfile p;
        cd2::build_onset_profile(&b.peek().onset_flux_spectrum.newest(), false, p);
        return p;
    }
    bool fire(float t, const cd2::OnsetProfile& p) { return cd2::accept_trace_event(*state, params, {t, 1.0f, 0.2f, 0.1f, &p}); }
    // Returns the active record with the latest birth; ties go to the later slot, and with no
    // active record slot 0 comes back.
    const cd2::TraceRecord& newest_trace() {
        const cd2::TraceRecord* n = &state->attack_traces[0];
        for (const auto& r : state->attack_traces) {
            if (r.active && r.birth >= n->birth) n = &r;
        }
        return *n;
    }
};

TEST_F(Current, LinkWindows) {
    struct Case {
        float gap;
        float max_gap;
        bool linked;
    };
    // With a 0.48 s maximum, 0.1 s is too short and 0.5 s too long to link; with a 5 s maximum 0.6
    // s links but 0.7 s still does not, so a limit between those two gaps holds whatever the
    // parameter says.
    const Case cases[] = {{0.1f, 0.48f, false}, {0.3f, 0.48f, true}, {0.5f, 0.48f, false}, {0.6f, 5.0f, true}, {0.7f, 5.0f, false}};
    for (const Case& c : cases) {
        // A fresh state per case keeps earlier traces and the transition memory out of the next
        // case.
        state = std::make_unique<cd2::Chroma2State>();
        params.attack_trace_max_link_gap_s = c.max_gap;
        ASSERT_TRUE(fire(1.0f, tone));
        ASSERT_TRUE(fire(1.0f + c.gap, tone));
        const auto& t = newest_trace();
        // Both fields act as the link flag: non-negative only on a linked trace, and −1 otherwise,
        // the value a stream reset restores.
        EXPECT_EQ(t.current_strength >= 0.0f, c.linked) << c.gap;
        EXPECT_EQ(t.link_gap >= 0.0f, c.linked) << c.gap;
        if (c.linked) {
            EXPECT_NEAR(t.link_gap, c.gap, 1e-6f);
        }
    }
}

TEST_F(Current, TimingPreferenceAndReinforcement) {
    ASSERT_TRUE(fire(1.0f, tone));
    ASSERT_TRUE(fire(1.203f, tone));  // the preferred gap: g = 1, empty memory
    EXPECT_NEAR(newest_trace().current_strength, 0.55f, 1e-5f);
    float total = 0.0f;
    for (float c : state->transition_memory.cells) total += c;
    EXPECT_GT(total, 0.0f);
    // The same step again finds the learnt expectation: a stronger current.
    ASSERT_TRUE(fire(1.406f, tone));
    EXPECT_GT(newest_trace().current_strength, 0.56f);
}

TEST_F(Current, MemoryHalvesEveryThreeSeconds) {
    ASSERT_TRUE(fire(1.0f, tone));
    ASSERT_TRUE(fire(1.3f, tone));
    const auto before = state->transition_memory.cells;
    // The 3 s gap from the previous event is too long to link, and the expectation requires every
    // memory cell to halve over those 3 s.
    ASSERT_TRUE(fire(4.3f, tone));  // unlinked: decay only
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(state->transition_memory.cells[i], before[i] * 0.5f, 1e-7f);
}

TEST_F(Current, BroadbandAttackNeedsAZeroConcentrationFloor) {
    std::mt19937 rng(3);
    // Random flux over all 4096 bins, repeatable through seed 3, spreads across every pitch class
    // and gives a low concentration.
    std::vector<float> noise(kFft / 2);
    for (float& x : noise) x = std::uniform_real_distribution<float>(0.5f, 1.0f)(rng);
    const cd2::OnsetProfile broad = profile_of(noise);
    EXPECT_LT(broad.concentration, 0.3f);
    // The default minimum concentration rejects this profile, while a floor of 0 accepts it.
    EXPECT_FALSE(fire(1.0f, broad));
    params.attack_trace_min_concentration = 0.0f;
    EXPECT_TRUE(fire(2.0f, broad));
}

TEST_F(Current, NinthEventReplacesTheOldestAndPackingIsChronological) {
    // Nine events 50 ms apart, from 1.0 s to 1.4 s, all on the same tone.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(fire(1.0f + 0.05f * static_cast<float>(i), tone));
    int active = 0;
    float oldest = 100.0f;
    for (const auto& r : state->attack_traces) {
        active += r.active ? 1 : 0;
        oldest = std::min(oldest, r.birth);
    }
    EXPECT_EQ(active, 8);
    // The event born at 1.0 s was replaced, leaving the one at 1.05 s as the oldest.
    EXPECT_FLOAT_EQ(oldest, 1.05f);

    cd2::SceneUniforms u{};
    // geom.y, 0.38, is the resting rim radius the glints are checked against below.
    u.geom = {0.265f, 0.38f, 0.022f, 0.2f};
    u.style = {2.8f, 1.8f, 38.0f, 0.0f};
    state->animation_clock = 1.45f;
    cd2::pack_traces(*state, params, u);
    EXPECT_EQ(u.counts.w, 8.0f);
    for (int k = 1; k < 8; ++k) EXPECT_GT(u.attack_traces[k - 1].y, u.attack_traces[k].y);  // older first
    // Silent helix: every glint sits on the resting rim at its pitch class's angle.
    const cd2::Vec4 g = u.attack_glints[0];
    EXPECT_NEAR(std::hypot(g.x, g.y), 0.38f, 1e-5f);
    // g.w is read as a helix position: dividing by 144 and keeping the fraction gives turns, and
    // the π/2 offset puts turn 0 at twelve o'clock.
    const float turns = std::fmod(g.w / 144.0f, 1.0f);
    EXPECT_NEAR(g.x, 0.38f * std::cos(2.0f * 3.14159265f * turns + 1.5707963f), 1e-5f);
    EXPECT_FLOAT_EQ(u.current_shape.x, 0.2f);
    EXPECT_FLOAT_EQ(u.onset_profile_tuning.z, 1.15f);
}

TEST(Chroma2Events, LongRandomizedRunKeepsEveryInvariant) {
    OnsetRun run;
    run.b.two_ears();
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> flux(kFft / 2);
    // 20000 hops with seed 2024: about 8% are spikes with envelopes from 0.5 to 1.5 and one to
    // four random flux lines, the rest stay below 0.1 with no flux.
    for (int i = 0; i < 20000; ++i) {
        const bool spike = unit(rng) < 0.08f;
        const float env = spike ? 0.5f + unit(rng) : 0.1f * unit(rng);
        const std::vector<float>* f = nullptr;
        if (spike) {
            std::fill(flux.begin(), flux.end(), 0.0f);
            const int lines = 1 + static_cast<int>(unit(rng) * 4);
            for (int l = 0; l < lines; ++l) flux[static_cast<std::size_t>(1 + unit(rng) * 4000)] = unit(rng) * 5.0f;
            f = &flux;
        }
        // Irregular display frames: several hops at once, repeats, long stalls.
        const float r = unit(rng);
        const float dt = r < 0.05f ? 2.0f : (r < 0.3f ? 0.0f : 0.004f + 0.03f * unit(rng));
        // About one hop in ten also changes the minimum concentration, so the acceptance rule
        // shifts during the run.
        if (r > 0.9f) run.settings.params.attack_trace_min_concentration = unit(rng) * 0.9f;
        ASSERT_NO_THROW(run.hop(env, f, dt));
        ASSERT_LE(run.u.counts.y, 8.0f);
        ASSERT_LE(run.u.counts.w, 8.0f);
        // Only the first glint of each active trace, at index 3 × k, is checked for a finite
        // position.
        for (int k = 0; k < static_cast<int>(run.u.counts.w); ++k) {
            ASSERT_GE(run.u.attack_traces[k].x, 0.0f);
            ASSERT_TRUE(std::isfinite(run.u.attack_glints[3 * k].x));
        }
    }
    EXPECT_GT(run.blooms_fired, 100);
    EXPECT_GT(run.traces_fired, 50);
}

}  // namespace
