// Interval braces driven live over many frames from two ears against a model written here from
// their definition: candidates merged across ears, brightness from strength, confidence, warm-up
// and the drive under both ends (crossing the 0.01 floor both ways as the helix there rises and
// falls), slot claiming and reuse, the gliding, fading and clearing of slots with their own time
// constants, and the beat envelope at a rate near the display limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;
using analysis::store::Dyad;

namespace {

constexpr double kFps = 40.0;  // display-rate limit C = 8.8 Hz, fade from 6.336 Hz
constexpr int kFrames = 600;
constexpr double kWarm = 0.9;
constexpr double kConfL = 0.9, kConfR = 0.6;
constexpr double kGain = 38.0;  // disk gain at exposure 1

double clampd(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
double hz(double position) { return 27.5 * std::exp2(position / 144.0); }
double frame_dt(int i) {
    static const double d[] = {0.019, 0.026, 0.011, 0.031, 0.022, 0.014};
    return d[i % 6];
}

// Fold bins lit strongly (brace A's ends) and weakly (brace B's ends, rising and falling twice).
double lit_b(int i) {
    const double s = std::max(std::sin(std::numbers::pi * i / 150.0), 0.0);  // lit for 150 frames, dark for 150
    return 2.0e-5 * s * s;
}
std::array<float, cd2::kTotalBins> helix_at(int i) {
    std::array<float, cd2::kTotalBins> h{};
    for (std::size_t o = 0; o < cd2::kOctaves; ++o) {
        for (std::size_t q = 95; q <= 137; ++q) h[o * 144 + q] = q <= 109 || q >= 127 ? 0.05f : 0.0f;
        for (std::size_t q : {60u, 61u, 62u, 63u, 64u, 72u, 73u}) h[o * 144 + q] = static_cast<float>(lit_b(i));
    }
    return h;
}

// Dyads of frame i: A glides and leaves after frame 200; B stays. Right-ear copies sit 2.5 bins off.
struct DyadIn {
    double p1, p2, weight, d;
};
std::vector<DyadIn> dyads(int i, bool right) {
    std::vector<DyadIn> out;
    const double glide = 2.0 * std::sin(i / 30.0);
    // The right ear's A outscores the left's and replaces it, its tension wandering; the left ear's
    // B outscores the right's. The left ear's C sets that ear's norm (so B's strength is below 1)
    // and is never drawn: nothing lights its ends.
    if (i < 200) {
        out.push_back({100.4 + glide + (right ? 2.5 : 0.0), 131.9 + glide, right ? 2.0 : 1.0, right ? 0.15 + 0.03 * std::sin(i / 20.0) : 0.08});
    }
    out.push_back({60.2 + 144.0 + (right ? 2.5 : 0.0), 72.9 + 144.0, right ? 0.5 : 0.8, 0.2});
    if (!right) out.push_back({500.5, 530.7, 2.0, 0.18});
    return out;
}

double folded_drive(const std::array<float, cd2::kTotalBins>& h, double position) {
    const double t = std::fmod(clampd(position, 0.0, 1295.0) / 144.0, 1.0);
    double sum = 0.0;
    for (int o = 0; o < 9; ++o) {
        const double e = clampd(std::min((o + t) * 144.0, 1295.0), 0.0, 1295.0);
        const std::size_t i0 = static_cast<std::size_t>(e);
        const std::size_t i1 = std::min<std::size_t>(i0 + 1, 1295);
        const double v = h[i0] + (h[i1] - h[i0]) * (e - static_cast<double>(i0));
        sum += 1.0 - std::exp(-v * kGain);
    }
    return sum;
}
double smootherstep(double x) { return x * x * x * (x * (6.0 * x - 15.0) + 10.0); }
double fade(double rate) {
    const double c = clampd(0.22 * kFps, 2.0, 14.0), l = 0.72 * c;
    return 1.0 - clampd((std::max(rate, 0.1) - l) / (c - l), 0.0, 1.0);
}

struct Slot {
    double pos[2] = {0, 0}, target[2] = {0, 0}, bright = 0, bright_t = 0, tension = 0, tension_t = 0, beat = 0, beat_t = 0, phase = 0;
    bool active = false;
};

struct Model {
    std::array<Slot, 16> slots{};

    void claim(int i, const std::array<float, cd2::kTotalBins>& helix) {
        struct C {
            double p1, p2, tension, beat, strength, conf;
        };
        std::vector<C> cands;
        for (bool right : {false, true}) {
            const auto list = dyads(i, right);
            double norm = 1e-9;
            for (const auto& d : list) norm = std::max(norm, d.weight * std::min(d.d / 0.180775, 1.0));
            for (const auto& d : list) {
                const double tension = std::min(d.d / 0.180775, 1.0);
                C c{d.p1, d.p2, tension, hz(d.p2) - hz(d.p1), std::min(d.weight * tension / norm, 1.0), right ? kConfR : kConfL};
                auto near = std::find_if(cands.begin(), cands.end(),
                                         [&](const C& x) { return std::fabs(x.p1 - c.p1) <= 6.0 && std::fabs(x.p2 - c.p2) <= 6.0; });
                if (near == cands.end()) {
                    cands.push_back(c);
                } else if (c.strength * c.conf > near->strength * near->conf) {
                    *near = c;
                }
            }
        }
        std::stable_sort(cands.begin(), cands.end(), [](const C& a, const C& b) { return a.strength * a.conf > b.strength * b.conf; });
        std::array<bool, 16> claimed{};
        int selected = 0;
        for (const C& c : cands) {
            if (selected == 5) break;
            const double drive = std::min(folded_drive(helix, c.p1), folded_drive(helix, c.p2));
            const double bright = std::pow(c.strength, 1.35) * c.conf * kWarm * smootherstep(clampd(drive / 0.006, 0.0, 1.0));
            if (!(bright > 0.01)) continue;
            ++selected;
            int match = -1;
            double best = 0.0;
            for (int s = 0; s < 16; ++s) {
                const Slot& sl = slots[static_cast<std::size_t>(s)];
                const double d1 = std::fabs(sl.pos[0] - c.p1), d2 = std::fabs(sl.pos[1] - c.p2);
                if (!sl.active || claimed[static_cast<std::size_t>(s)] || d1 > 6.0 || d2 > 6.0) continue;
                if (match < 0 || d1 + d2 < best) match = s, best = d1 + d2;
            }
            if (match < 0) {
                for (int s = 0; s < 16; ++s) {
                    const Slot& sl = slots[static_cast<std::size_t>(s)];
                    if (claimed[static_cast<std::size_t>(s)] || sl.bright_t > 0.0 || !(sl.bright < 0.06)) continue;
                    if (match < 0 || sl.bright < slots[static_cast<std::size_t>(match)].bright) match = s;
                }
                if (match < 0) continue;
                Slot& sl = slots[static_cast<std::size_t>(match)];
                sl = Slot{};
                sl.pos[0] = c.p1, sl.pos[1] = c.p2, sl.tension = c.tension, sl.beat = c.beat;
                sl.phase = std::numbers::pi;
                sl.active = true;
            }
            Slot& sl = slots[static_cast<std::size_t>(match)];
            sl.target[0] = c.p1, sl.target[1] = c.p2, sl.bright_t = bright, sl.tension_t = c.tension, sl.beat_t = c.beat;
            claimed[static_cast<std::size_t>(match)] = true;
        }
        for (int s = 0; s < 16; ++s) {
            if (slots[static_cast<std::size_t>(s)].active && !claimed[static_cast<std::size_t>(s)]) slots[static_cast<std::size_t>(s)].bright_t = 0.0;
        }
    }

    std::vector<std::array<double, 4>> frame(int i, bool new_key, double dt, const std::array<float, cd2::kTotalBins>& helix) {
        if (new_key) claim(i, helix);
        auto move = [dt](double& v, double target, double tau) { v += (target - v) * (1.0 - std::exp(-dt / tau)); };
        std::vector<std::array<double, 4>> out;
        for (Slot& s : slots) {
            if (!s.active) continue;
            move(s.pos[0], s.target[0], 0.14);
            move(s.pos[1], s.target[1], 0.14);
            move(s.tension, s.tension_t, 0.2);
            move(s.beat, s.beat_t, 0.2);
            move(s.bright, s.bright_t, s.bright < s.bright_t ? 0.12 : 0.32);
            if (!(s.bright_t > 0.0) && s.bright < 0.001) s = Slot{};
        }
        for (Slot& s : slots) {
            if (!s.active) continue;
            if (s.beat > 0.3) s.phase = std::fmod(s.phase + 2.0 * std::numbers::pi * s.beat * dt, 2.0 * std::numbers::pi);
            const double tension = clampd(s.tension, 0.0, 1.0);
            const double o = s.bright * (1.0 - 0.24 * tension * fade(s.beat) * (0.5 + 0.5 * std::cos(s.phase)));
            if (o > 0.001) out.push_back({s.pos[0], s.pos[1], o, tension});
        }
        return out;
    }
};

std::vector<Dyad> to_dyads(const std::vector<DyadIn>& in) {
    std::vector<Dyad> out;
    for (const auto& d : in) out.push_back({static_cast<float>(hz(d.p1)), static_cast<float>(hz(d.p2)), 0.0f, static_cast<float>(d.weight), static_cast<float>(d.d)});
    return out;
}

TEST(Chroma2BraceModel, LiveTwoEarBracesFollowTheirDefinition) {
    cd2::Chroma2Params params;
    params.arc_strength = 0.7f;
    auto state = std::make_unique<cd2::Chroma2State>();
    cd2::SceneUniforms u;
    SnapshotBuilder b(4);
    b.two_ears();
    Model m;
    uint64_t key = 0;
    int changes = 0;
    bool was_drawn = false;
    for (int i = 0; i < kFrames; ++i) {
        const bool new_key = i % 3 == 0;  // a dissonance frame every third display frame
        if (new_key) {
            b.dissonance(++key, to_dyads(dyads(i, false)), static_cast<float>(kConfL), to_dyads(dyads(i, true)),
                         static_cast<float>(kConfR), static_cast<float>(kWarm));
        }
        const double dt = frame_dt(i);
        const auto v = cd2::frame_step(*state, b.peek(), static_cast<float>(dt), static_cast<float>(kFps));
        const auto helix = helix_at(i);
        state->helix = helix;
        u = cd2::SceneUniforms{};
        cd2::dyad_uniforms(*state, params, v, u);
        const auto want = m.frame(i, new_key, dt, helix);

        ASSERT_EQ(u.counts.x, static_cast<float>(want.size())) << "braces at frame " << i;
        for (std::size_t k = 0; k < want.size(); ++k) {
            const float got[4] = {u.dyads[k].x, u.dyads[k].y, u.dyads[k].z, u.dyads[k].w};
            for (std::size_t j = 0; j < 4; ++j) {
                ASSERT_NEAR(got[j], want[k][j], 2e-4 * (1.0 + std::fabs(want[k][j]))) << "brace " << k << " lane " << j << " at frame " << i;
            }
        }
        const bool b_drawn = std::any_of(want.begin(), want.end(), [](const auto& d) { return d[0] > 190.0; });
        changes += b_drawn != was_drawn ? 1 : 0;
        was_drawn = b_drawn;
    }
    EXPECT_FLOAT_EQ(u.fx.y, 0.7f);
    // Brace B came, went and came back as its drive crossed the floor; brace A faded out and its
    // slot cleared.
    EXPECT_GE(changes, 3);
    EXPECT_LT(std::count_if(state->dyad_slots.begin(), state->dyad_slots.end(), [](const auto& s) { return s.active; }), 2);
}

}  // namespace
