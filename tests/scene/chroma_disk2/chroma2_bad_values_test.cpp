// One feature value that is not a number or infinite, in one ear or both, in a single frame of an
// otherwise clean two-eared stream: every frame's uniforms and helix stay finite, and once the bad
// frame has left the histories the picture returns to the clean run's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;
using analysis::store::Dyad;
using analysis::store::PitchCandidate;

namespace {

enum class Feature {
    cqt_bin,
    tonality_band,
    tonality_warm_up,
    audibility,
    loudness,
    n5,
    loudness_warm_up,
    sharpness,
    onset_envelope,  // in the older of the two onset frames a display frame brings
    onset_centroid,  // in the newer one, which carries a spike: the bloom born keeps it
    roughness_total,
    roughness_band,
    pitch_frequency,
    pitch_salience,
    pitch_confidence,
    pitch_harmonicity,
    dissonance,
    pulse_clarity,
    pulse_rate,
    fluctuation,
    vibrato_rate,
    vibrato_depth,
};
constexpr const char* kNames[] = {"cqt_bin",        "tonality_band",  "tonality_warm_up", "audibility",      "loudness",
                                  "n5",             "loudness_warm_up", "sharpness",      "onset_envelope",  "onset_centroid",
                                  "roughness_total", "roughness_band", "pitch_frequency", "pitch_salience", "pitch_confidence",
                                  "pitch_harmonicity", "dissonance",   "pulse_clarity",   "pulse_rate",      "fluctuation",
                                  "vibrato_rate",   "vibrato_depth"};

// A bad value in a rate, or one that changes which ear (if any) supplies a rate, moves a phase or
// clock by a different amount in that one frame, and an integrator keeps that offset; those lanes
// are only checked for being finite.
bool moves_a_phase(Feature f) {
    return f == Feature::pulse_rate || f == Feature::pulse_clarity || f == Feature::vibrato_rate || f == Feature::fluctuation ||
           f == Feature::loudness || f == Feature::tonality_warm_up;
}

enum class Ear { left, right, both };

struct Injection {
    Feature feature;
    Ear ear;
    float value;
    int frame;  // display frame that carries the bad value
};

constexpr float kDt = 1.0f / 30.0f;
constexpr int kFrames = 330;  // 11 s: the slowest state (exposure, 1 s) settles to ~1e-4 of its jump after the bad frame
constexpr int kBadFrame = 55;  // a frame whose newer onset frame is a spike: a bloom is born
constexpr uint64_t kHop = 256;
constexpr uint64_t kFft = 8192;

float at(float clean, const Injection* bad, Feature f, bool right, int frame) {
    if (bad == nullptr || bad->feature != f || bad->frame != frame) return clean;
    const bool hit = bad->ear == Ear::both || (bad->ear == Ear::right) == right;
    return hit ? bad->value : clean;
}

// The stream: every history the scene reads gets a new frame each display frame (two onset
// frames), the two ears differ, and every eighth frame pushes the oldest out (capacity 8).
struct Stream {
    std::unique_ptr<cd2::Chroma2State> state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Settings settings;
    cd2::SceneUniforms u;
    SnapshotBuilder b{8};
    int blooms = 0;
    int traces = 0;
    bool finite = true;
    std::string first_bad;

    void frame(int i, const Injection* bad) {
        const auto x = [&](float clean, Feature f, bool right) { return at(clean, bad, f, right, i); };
        const float wobble = 1.0f + 0.1f * std::sin(0.37f * static_cast<float>(i));
        const uint64_t pos = static_cast<uint64_t>(i + 1) * 2 * kHop;

        std::vector<float> cl(cd2::kTotalBins, 0.01f), cr(cd2::kTotalBins, 0.012f);
        cl[300] = 0.8f * wobble, cr[300] = 0.5f * wobble;
        cl[444] = 0.4f, cr[444] = 0.6f * wobble;
        cl[701] = 0.2f * wobble, cr[701] = 0.1f;
        cl[444] = x(cl[444], Feature::cqt_bin, false);
        cr[444] = x(cr[444], Feature::cqt_bin, true);
        b.cqt_frame(pos, cl, cr);

        std::vector<float> al(1024, 0.9f), ar(1024, 0.7f);
        al[60] = x(al[60], Feature::audibility, false);
        ar[60] = x(ar[60], Feature::audibility, true);
        b.excitation(al, ar);
        std::vector<float> tl(53), tr(53);
        for (std::size_t j = 0; j < 53; ++j) {
            tl[j] = 0.02f + 0.003f * static_cast<float>(j);
            tr[j] = 0.08f;
        }
        tl[20] = x(tl[20], Feature::tonality_band, false);
        tr[20] = x(tr[20], Feature::tonality_band, true);
        b.tonality(tl, tr, x(1.0f, Feature::tonality_warm_up, false));

        b.loudness(x(12.0f, Feature::loudness, false), x(9.0f, Feature::loudness, true), x(15.0f * wobble, Feature::n5, false),
                   x(11.0f, Feature::n5, true), x(1.3f, Feature::sharpness, false), x(1.1f, Feature::sharpness, true),
                   x(1.0f, Feature::loudness_warm_up, false));

        b.pitch({{x(220.0f, Feature::pitch_frequency, false), x(1.0f, Feature::pitch_salience, false),
                  x(0.8f, Feature::pitch_harmonicity, false)},
                 {330.0f, 0.5f, 0.4f},
                 {550.0f, 0.3f, 0.3f}},
                x(0.9f, Feature::pitch_confidence, false),
                {{x(221.0f, Feature::pitch_frequency, true), x(0.9f, Feature::pitch_salience, true),
                  x(0.7f, Feature::pitch_harmonicity, true)}},
                x(0.7f, Feature::pitch_confidence, true));

        b.dissonance(pos, {{220.0f, 233.0f, 100.0f, 1.0f, x(0.15f, Feature::dissonance, false)}, {330.0f, 350.0f, 100.0f, 0.5f, 0.1f}},
                     0.9f, {{220.0f, 233.0f, 100.0f, 1.0f, x(0.12f, Feature::dissonance, true)}}, 0.8f);

        std::vector<float> rl(47, 0.01f), rr(47, 0.01f);
        rl[10] = 1.0f, rr[14] = 0.8f;
        rl[12] = x(rl[12], Feature::roughness_band, false);
        rr[12] = x(rr[12], Feature::roughness_band, true);
        b.roughness(pos, rl, x(0.5f * wobble, Feature::roughness_total, false), rr, x(0.4f, Feature::roughness_total, true));

        b.modulation({1.0f, 2.0f, 4.0f, 8.0f},
                     {{0.1f, 0.2f, 0.6f, 0.1f}, x(0.4f, Feature::fluctuation, false), x(0.7f, Feature::pulse_clarity, false),
                      x(2.0f, Feature::pulse_rate, false)},
                     {{0.1f, 0.3f, 0.5f, 0.1f}, x(0.3f, Feature::fluctuation, true), x(0.5f, Feature::pulse_clarity, true),
                      x(1.5f, Feature::pulse_rate, true)});
        b.vibrato(440.0f, x(5.5f, Feature::vibrato_rate, false), x(30.0f, Feature::vibrato_depth, false), 0.7f, 441.0f,
                  x(5.0f, Feature::vibrato_rate, true), x(20.0f, Feature::vibrato_depth, true), 0.6f);

        // Two onset frames; a spike every 40 frames in the newer one, with its flux.
        const float noise = 0.05f + 0.02f * std::sin(1.3f * static_cast<float>(i));
        b.onset(pos - kHop, x(noise, Feature::onset_envelope, false), x(0.8f * noise, Feature::onset_envelope, true), 900.0f,
                1200.0f);
        const bool spike = i % 40 == 15;
        b.onset(pos, spike ? 1.0f : noise, spike ? 0.7f : 0.8f * noise, x(900.0f, Feature::onset_centroid, false),
                x(1200.0f, Feature::onset_centroid, true));
        if (spike) {
            std::vector<float> fl(kFft / 2, 0.0f), fr(kFft / 2, 0.0f);
            fl[75] = 1.0f, fr[113] = 0.6f;  // about 440 Hz and 660 Hz
            b.flux(pos, fl, fr, kFft);
        }

        cd2::step(*state, settings, b.peek(), kDt, 60.0f, u);
        blooms += state->diagnostics.bloom_fired ? 1 : 0;
        traces += state->diagnostics.trace_fired ? 1 : 0;
        check_finite(i);
    }

    void check_finite(int i) {
        if (!finite) return;
        const auto* f = reinterpret_cast<const float*>(&u);
        for (std::size_t k = 0; k < sizeof(u) / sizeof(float); ++k) {
            if (!std::isfinite(f[k])) {
                finite = false;
                first_bad = "frame " + std::to_string(i) + " uniform float " + std::to_string(k);
                return;
            }
        }
        for (std::size_t k = 0; k < cd2::kTotalBins; ++k) {
            if (!std::isfinite(state->helix[k])) {
                finite = false;
                first_bad = "frame " + std::to_string(i) + " helix bin " + std::to_string(k);
                return;
            }
        }
        if (!std::isfinite(state->onset_mean) || !std::isfinite(state->onset_variance) || !std::isfinite(state->layers.exposure)) {
            finite = false;
            first_bad = "frame " + std::to_string(i) + " onset statistics or exposure";
        }
    }

    void run(const Injection* bad) {
        b.two_ears().hop(kHop);
        for (int i = 0; i < kFrames; ++i) frame(i, bad);
    }
};

// The clean run, shared by every case.
const Stream& clean() {
    static const std::unique_ptr<Stream> run = [] {
        auto r = std::make_unique<Stream>();
        r->run(nullptr);
        return r;
    }();
    return *run;
}

// Uniform floats that integrate a rate (pulse level, grain clock, ray positions and beat phases).
bool phase_lane(std::size_t k) {
    const std::size_t air_z = offsetof(cd2::SceneUniforms, air) / 4 + 2;
    const std::size_t grain = offsetof(cd2::SceneUniforms, air_bands) / 4 + 3;
    const std::size_t twinkle = offsetof(cd2::SceneUniforms, air_texture) / 4 + 2;
    const std::size_t rays0 = offsetof(cd2::SceneUniforms, rays) / 4;
    const std::size_t dyads0 = offsetof(cd2::SceneUniforms, dyads) / 4;
    return k == air_z || k == grain || k == twinkle || (k >= rays0 && k < rays0 + 16) || (k >= dyads0 && k < dyads0 + 64);
}

class Chroma2BadValues : public ::testing::TestWithParam<int> {};

TEST_P(Chroma2BadValues, StayFiniteAndLeaveNoTrace) {
    const Stream& ref = clean();
    ASSERT_TRUE(ref.finite) << ref.first_bad;
    ASSERT_GT(ref.blooms, 5);
    ASSERT_GT(ref.traces, 5);
    const Feature feature = static_cast<Feature>(GetParam());
    for (Ear ear : {Ear::left, Ear::right, Ear::both}) {
        for (float value : {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY}) {
            SCOPED_TRACE(std::string(kNames[static_cast<int>(feature)]) + " ear " + std::to_string(static_cast<int>(ear)) +
                         " value " + std::to_string(value));
            const Injection bad{feature, ear, value, kBadFrame};
            auto run = std::make_unique<Stream>();
            run->run(&bad);
            EXPECT_TRUE(run->finite) << run->first_bad;
            // Events keep firing after the bad frame, as in the clean run.
            EXPECT_EQ(run->blooms, ref.blooms);
            EXPECT_EQ(run->traces, ref.traces);
            const auto* got = reinterpret_cast<const float*>(&run->u);
            const auto* want = reinterpret_cast<const float*>(&ref.u);
            int mismatches = 0;
            for (std::size_t k = 0; k < sizeof(cd2::SceneUniforms) / sizeof(float); ++k) {
                if (moves_a_phase(feature) && phase_lane(k)) continue;
                if (std::fabs(got[k] - want[k]) > 2e-4f * (1.0f + std::fabs(want[k])) && ++mismatches <= 3) {
                    ADD_FAILURE() << "uniform float " << k << ": " << got[k] << " against the clean " << want[k];
                }
            }
            for (std::size_t k = 0; k < cd2::kTotalBins; ++k) {
                ASSERT_NEAR(run->state->helix[k], ref.state->helix[k], 1e-5f * (1.0f + ref.state->helix[k])) << "helix bin " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachFeature, Chroma2BadValues, ::testing::Range(0, static_cast<int>(std::size(kNames))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kNames[info.param]); });

}  // namespace
