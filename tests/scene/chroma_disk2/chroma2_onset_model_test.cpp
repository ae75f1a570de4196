// Onset statistics, both detectors, bloom records and their packing, and the pulse phase that bloom
// births pull, driven live over many frames with two ears against a model written here from their
// definitions. The envelope is noise with spikes of every height, so values cross both thresholds
// from both sides and some spikes fall inside the refractory time; display frames bring zero to
// three onset frames at irregular frame times.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

constexpr double kRate = 48000.0;
// Each onset frame advances the stream by 512 samples, about 10.7 ms at 48 kHz.
constexpr uint64_t kHop = 512;
constexpr uint64_t kFft = 8192;
constexpr int kFrames = 900;
// Per-ear clarity, modulation warmth and pulse rate, given to the snapshot and used again by the
// model.
constexpr double kClarityL = 0.25, kClarityR = 0.1, kModWarm = 0.8, kPulseHz = 1.3;

double clampd(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// A small deterministic generator, so the stream is the same on every machine.
struct Lcg {
    uint64_t s = 12345;
    double next() {
        // next keeps the top 53 bits of the state and divides by 2^53, so values lie in [0, 1).
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
};

double frame_dt(int i) {
    // Seven frame times against the eight onset counts below make the pattern repeat only every 56
    // frames.
    static const double d[] = {0.016, 0.021, 0.012, 0.027, 0.018, 0.009, 0.033};
    return d[i % 7];
}
int onset_frames(int i) {
    static const int n[] = {2, 1, 3, 2, 0, 2, 1, 3};
    return n[i % 8];
}

struct OnsetIn {
    uint64_t position;
    double l, r, centroid_l, centroid_r, density_l, density_r;
};

// SplitMix64 of the position, top 24 bits over 2^24 - 1.
double seed_of(uint64_t position) {
    uint64_t z = position + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // The top 24 bits over their maximum give a seed in [0, 1], reaching 1.
    return static_cast<double>(z >> 40) / 16777215.0;
}

struct Bloom {
    double birth = 0, strength = 0, lifetime = 0, projection = 0, seed = 0, brightness = 0, density = 0, bias = 0;
    bool active = false;
};

struct Model {
    double mean = 0, var = 0;
    float clock = 0.0f;
    // Starting 10 s back keeps the refractory check from blocking the first crossing.
    double last_bloom = -10, last_trace = -10;
    std::array<Bloom, 8> blooms{};
    double pulse_phase = 0, clarity = 0;
    bool bloom_fired = false, trace_fired = false;
    int held_back = 0;  // bloom crossings inside the refractory time

    void frame(const std::vector<OnsetIn>& onsets, double dt, const cd2::Chroma2Params& p) {
        clock += static_cast<float>(dt);
        bloom_fired = trace_fired = false;
        const double k_b = p.onset_threshold_sigma;
        // Clarity assist is max(0.25, 0.1) * 0.8 = 0.2, so the trace threshold is max(2.4 - 0.2 *
        // 2.0, 1.5) = 2.0 sigma, below the 2.7 used for blooms.
        const double assist = std::max(kClarityL, kClarityR) * kModWarm;
        const double k_t = std::max(p.attack_trace_threshold_sigma - assist * p.attack_trace_recurrence_sensitivity, 1.5);
        for (const OnsetIn& o : onsets) {
            const double v = std::max(o.l, o.r);
            // Mean and variance update before the thresholds, so each value is tested against
            // statistics that already include it; the variance uses the new mean.
            mean += (v - mean) * 0.05;
            var += ((v - mean) * (v - mean) - var) * 0.05;
            const double sd = std::sqrt(var);
            // Onset time counts back from the frame clock by the sample distance to the last
            // onset: with three onsets the first lies 1024 samples, 21.3 ms, before clock.
            const double t = clock - static_cast<double>(onsets.back().position - o.position) / kRate;
            const double thr_b = mean + k_b * sd;
            // Refractory time is 0.12 s for each detector on its own; the 1e-6 margin keeps values
            // at the threshold from counting.
            const bool bloom = v > thr_b + 1e-6 && t - last_bloom > 0.12;
            // Counts only crossings blocked by the refractory time, which the final check needs
            // above five.
            held_back += v > thr_b + 1e-6 && !bloom ? 1 : 0;
            const bool trace = v > mean + k_t * sd + 1e-6 && t - last_trace > 0.12;
            if (trace) {  // every onset brings a narrow flux peak: each detected event is accepted
                trace_fired = true;
                last_trace = t;
            }
            if (!bloom) continue;
            bloom_fired = true;
            last_bloom = t;
            // Each birth pulls the pulse phase toward zero: pi/2 becomes pi/2 - 0.4, about 1.17;
            // this runs before the frame's advance below.
            pulse_phase -= 0.4 * std::sin(pulse_phase);
            Bloom* slot = nullptr;
            for (Bloom& b : blooms) {
                if (!b.active) {
                    slot = &b;
                    break;
                }
            }
            // With all eight slots live the oldest birth is replaced; the strict comparison keeps
            // the lowest index among equal births.
            if (slot == nullptr) {
                slot = &blooms[0];
                for (Bloom& b : blooms) slot = b.birth < slot->birth ? &b : slot;
            }
            Bloom& b = *slot;
            b.birth = t;
            // Strength is the excess over the threshold in units of three deviations, clamped to
            // [0.15, 1].
            b.strength = clampd((v - thr_b) / (3.0 * sd + 1e-6), 0.15, 1.0);
            b.lifetime = p.onset_bloom_lifetime_s;
            b.projection = p.onset_bloom_projection;
            b.seed = seed_of(o.position);
            // Ear levels weight centroid and density; in this stream the left level is at least
            // 0.08, so the sum is never zero.
            const double centroid = (o.l * o.centroid_l + o.r * o.centroid_r) / (o.l + o.r);
            b.density = clampd((o.l * o.density_l + o.r * o.density_r) / (o.l + o.r), 0.0, 1.0);
            // Bias is positive when the right ear is louder, from -1 to 1.
            b.bias = clampd((o.r - o.l) / (o.l + o.r + 1e-6), -1.0, 1.0);
            // Brightness is the centroid on a log scale from 80 Hz (0) to 12 kHz (1); 980 Hz gives
            // ln 12.25 / ln 150, about 0.5.
            b.brightness = clampd(std::log(std::max(centroid, 80.0) / 80.0) / std::log(12000.0 / 80.0), 0.0, 1.0);
            b.active = true;
        }
        // Pulse breathing after the births: clarity rate 2 per second, phase by its rate.
        clarity += (kClarityL * kModWarm - clarity) * (1.0 - std::exp(-2.0 * dt));
        // Advances by 2 pi * 1.3 * dt and wraps into [0, 2 pi).
        pulse_phase = std::fmod(pulse_phase + 2.0 * std::numbers::pi * kPulseHz * dt, 2.0 * std::numbers::pi);
    }

    // The packed blooms of this frame: reach, opacity, normalised age, seed; then the traits.
    std::vector<std::array<double, 8>> packed() {
        // Expires blooms in place, so it must run once per frame, after frame, to match the live
        // state.
        std::vector<std::array<double, 8>> out;
        for (Bloom& b : blooms) {
            if (!b.active) continue;
            const double age = static_cast<double>(clock) - b.birth;
            if (age < 0.0 || age >= b.lifetime) {
                b.active = false;
                continue;
            }
            const double n = age / b.lifetime;
            // The attack rises with an 18 ms time constant; drawing strength is raised to at least
            // 0.25.
            const double a = 1.0 - std::exp(-age / 0.018);
            const double s = clampd(b.strength, 0.25, 1.0);
            // Reach grows from 0.035 toward 0.035 + (0.08 s + 0.18) * projection, 0.243 for s = 1
            // and projection 0.8, while opacity falls as (1 - n)^2.6; coverage is always 1.
            out.push_back({(1.0 - std::pow(1.0 - n, 1.6)) * (0.08 * s + 0.18) * b.projection + 0.035, std::pow(1.0 - n, 2.6) * a * s,
                           n, b.seed, b.brightness, b.density, b.bias, 1.0});
        }
        return out;
    }
};

void expect_close(double got, double want, double tol, const char* what, int frame) {
    // The tolerance is absolute near zero and relative for large values; the failure is recorded
    // and the test keeps running.
    if (std::fabs(got - want) > tol * (1.0 + std::fabs(want))) {
        ADD_FAILURE() << what << " at frame " << frame << ": " << got << ", the definition gives " << want;
    }
}

TEST(Chroma2OnsetModel, LiveTwoEarDetectorsAndBloomsFollowTheirDefinitions) {
    cd2::Chroma2Settings s;
    auto& p = s.params;
    p.onset_threshold_sigma = 2.7f;
    p.attack_trace_threshold_sigma = 2.4f;
    p.attack_trace_recurrence_sensitivity = 2.0f;
    p.attack_trace_min_concentration = 0.3f;
    p.onset_bloom_lifetime_s = 0.45f;
    p.onset_bloom_projection = 0.8f;

    auto state = std::make_unique<cd2::Chroma2State>();
    cd2::SceneUniforms u;
    SnapshotBuilder b(8);
    b.rate(static_cast<float>(kRate)).hop(kHop).two_ears();
    b.modulation({1.0f, 2.0f}, {{0.1f, 0.2f}, 0.0f, static_cast<float>(kClarityL), static_cast<float>(kPulseHz)},
                 {{0.1f, 0.2f}, 0.0f, static_cast<float>(kClarityR), 0.5f}, static_cast<float>(kModWarm));
    Model m;
    Lcg rng;
    uint64_t pos = 0;
    int blooms = 0, traces = 0;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<OnsetIn> onsets;
        for (int k = 0; k < onset_frames(i); ++k) {
            pos += kHop;
            // One onset frame in five carries a spike of height 0.1 to 1.0; the right ear gets 0.6
            // of it, so spikes lean left.
            const bool spike = rng.next() < 0.2;
            const double height = spike ? 0.1 + 0.9 * rng.next() : 0.0;
            OnsetIn o{pos, 0.08 + 0.04 * rng.next() + height, 0.05 + 0.05 * rng.next() + 0.6 * height,
                      700.0 + 600.0 * rng.next(), 3000.0, 0.2 + 0.3 * rng.next(), 0.8};
            b.onset(pos, static_cast<float>(o.l), static_cast<float>(o.r), static_cast<float>(o.centroid_l),
                    static_cast<float>(o.centroid_r), static_cast<float>(o.density_l), static_cast<float>(o.density_r));
            // One non-zero bin per onset frame, the same for both ears: the narrow peak the
            // model's trace branch takes as always accepted.
            std::vector<float> flux(kFft / 2, 0.0f);
            flux[static_cast<std::size_t>(40 + 300 * rng.next())] = 1.0f;
            b.flux(pos, flux, flux, kFft);
            onsets.push_back(o);
        }
        const double dt = frame_dt(i);
        cd2::step(*state, s, b.peek(), static_cast<float>(dt), 60.0f, u);
        // The model steps with the same onsets and frame time as the live stage, then packs, in
        // that order.
        m.frame(onsets, dt, p);
        const auto want = m.packed();

        ASSERT_EQ(state->diagnostics.bloom_fired, m.bloom_fired) << "bloom at frame " << i;
        ASSERT_EQ(state->diagnostics.trace_fired, m.trace_fired) << "trace at frame " << i;
        expect_close(state->onset_mean, m.mean, 1e-4, "onset mean", i);
        // The live variance is clamped at zero before the square root, so a small negative float
        // cannot give NaN.
        expect_close(std::sqrt(std::max(state->onset_variance, 0.0f)), std::sqrt(m.var), 1e-4, "onset deviation", i);
        // Records are compared slot by slot, so the live packing must keep the model's order of
        // active slots.
        ASSERT_EQ(u.counts.y, static_cast<float>(want.size())) << "live blooms at frame " << i;
        for (std::size_t k = 0; k < want.size(); ++k) {
            const float got[8] = {u.onset_blooms[k].x,        u.onset_blooms[k].y,        u.onset_blooms[k].z,
                                  u.onset_blooms[k].w,        u.onset_bloom_traits[k].x, u.onset_bloom_traits[k].y,
                                  u.onset_bloom_traits[k].z, u.onset_bloom_traits[k].w};
            const char* names[8] = {"reach", "opacity", "age", "seed", "brightness", "density", "bias", "coverage"};
            for (int j = 0; j < 8; ++j) expect_close(got[j], want[k][static_cast<std::size_t>(j)], 1e-3, names[j], i);
        }
        // The pulse level is cos(phase) * clarity * pulse_depth, with pulse_depth at its default.
        expect_close(u.air.z, std::cos(m.pulse_phase) * m.clarity * p.pulse_depth, 1e-3, "pulse level", i);
        // Stops at the first failing frame, including failures from expect_close, so one
        // divergence does not flood the output.
        if (::testing::Test::HasFailure()) break;
        blooms += m.bloom_fired ? 1 : 0;
        traces += m.trace_fired ? 1 : 0;
    }
    // The stream exercised what it is meant to: many events of both kinds, more traces than
    // blooms (the lower threshold), several births held back by the refractory time.
    EXPECT_GT(blooms, 40);
    EXPECT_GT(traces, blooms);
    EXPECT_GT(m.held_back, 5);
}

}  // namespace
