// The hearing gates and the helix driven live over many frames, two-eared and off-centre, against
// a model written here from their definitions (in double): per-bin audibility gates that smooth
// with about ten cycles of the bin's frequency, the tonal gate over the tonality bands, the three
// stereo folds, the helix's hop-count smoothing, the decay of a repeated or missing frame and the
// decay past a short frame. Frames advance by 1 to 5 hops, so no step count hides a constant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

constexpr double kRate = 44100.0;
// A hop of 441 samples at 44.1 kHz is 10 ms, which is the time the model's per-hop smoothing
// coefficients assume.
constexpr uint64_t kHop = 441;
constexpr int kFrames = 240;
constexpr std::size_t kBins = cd2::kTotalBins;

double clampd(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
// There are 144 bins per octave above 27.5 Hz, so bin 576 is 440 Hz and bin 1295 is just under
// 14080 Hz.
double centre_hz(std::size_t k) { return 27.5 * std::exp2(static_cast<double>(k) / 144.0); }

// Tonality band centres: 53 bands at half-Bark steps of the tonality model.
std::vector<double> band_centres() {
    std::vector<double> c(53);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = 506.3590852904821 * std::sinh(0.1618 * static_cast<double>(i + 1) * 0.5);
    return c;
}

// What frame i brings: how many hops it advanced (0: the same frame again, -1: no constant-Q frame).
int hops(int i) {
    // Frames 60, 61 and 150 repeat the previous frame, and 100 and 101 carry no constant-Q frame;
    // the rest cycle through 1 to 5 hops with period 9, advancing 17 hops per cycle.
    if (i == 60 || i == 61 || i == 150) return 0;
    if (i == 100 || i == 101) return -1;
    static const int h[] = {1, 2, 1, 3, 1, 5, 1, 1, 2};
    return h[i % 9];
}
// The right ear's frame is short for a while: the bins past it decay.
std::size_t right_length(int i) { return i >= 170 && i < 180 ? 1100 : kBins; }

std::vector<float> magnitudes(int i, bool right) {
    std::vector<float> m(right ? right_length(i) : kBins);
    for (std::size_t k = 0; k < m.size(); ++k) {
        const double x = static_cast<double>(k);
        const double v = right ? 0.3 + 0.25 * std::cos(x / 53.0 + 0.05 * i) : 0.5 + 0.4 * std::sin(x / 31.0 + 0.1 * i);
        // The values are squared so that the magnitudes are never negative.
        m[k] = static_cast<float>(v * v);
    }
    return m;
}
// Audibility maps over the 1,024 short-time bins; they change at frame 80.
std::vector<float> audibility(int i, bool right) {
    std::vector<float> a(1024);
    for (std::size_t j = 0; j < a.size(); ++j) {
        const double x = static_cast<double>(j);
        // The left map stays in [0, 1] through 0.5 + 0.5 sin, and the others through `clampd`; the
        // switch at frame 80 gives the gates a new target to smooth toward.
        a[j] = static_cast<float>(i < 80 ? (right ? clampd(x / 300.0, 0.0, 1.0) : 0.5 + 0.5 * std::sin(x / 7.0))
                                         : (right ? 0.2 : clampd(1.2 - x / 40.0, 0.0, 1.0)));
    }
    return a;
}
std::vector<float> tonality(int i, bool right) {
    std::vector<float> t(53);
    for (std::size_t j = 0; j < t.size(); ++j) {
        const double x = static_cast<double>(j);
        // Right tonality rises from 0.01 to 0.218 across the bands; left tonality lies between 0
        // and 0.2 and drifts with the frame.
        t[j] = static_cast<float>(right ? 0.01 + 0.004 * x : 0.2 * (0.5 + 0.5 * std::sin(x / 3.0 + 0.02 * i)));
    }
    return t;
}

// The same warm factors go to the builder and scale the model's audibility amount and tonal
// gating.
constexpr float kExcWarm = 0.9f;
constexpr float kTonWarm = 0.75f;

struct Model {
    std::vector<double> helix = std::vector<double>(kBins, 0.0);
    // The gates start at 1 and the helix at 0.
    std::vector<double> gate[2] = {std::vector<double>(kBins, 1.0), std::vector<double>(kBins, 1.0)};
    std::vector<double> centres = band_centres();

    double interpolate(const std::vector<float>& map, double p) const {
        const std::size_t len = map.size();
        // The position is clamped to the map: p below 0 reads map[0], and p past the end reads the
        // last entry.
        const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(std::max(p, 0.0))), len - 1);
        const std::size_t i1 = std::min(i0 + 1, len - 1);
        const double f = clampd(p - static_cast<double>(i0), 0.0, 1.0);
        return map[i0] + (map[i1] - map[i0]) * f;
    }
    double band_value(const std::vector<float>& t, double hz) const {
        const auto it = std::find_if(centres.begin(), centres.end(), [hz](double c) { return c >= hz; });
        // A frequency above every band centre takes the last band, and one at or below the first
        // centre takes band 0.
        if (it == centres.end()) return t.back();
        const std::size_t h = static_cast<std::size_t>(it - centres.begin());
        if (h == 0) return t[0];
        const double f = clampd((hz - centres[h - 1]) / (centres[h] - centres[h - 1]), 0.0, 1.0);
        return (1.0 - f) * t[h - 1] + f * t[std::min<std::size_t>(h, t.size() - 1)];
    }

    void frame(int i, const cd2::Chroma2Params& p) {
        const int steps = hops(i);
        if (steps < 0) {  // no constant-Q frame
            // A missing frame decays the helix by 0.97, and a repeated frame by 0.995; the gates
            // are left untouched in both cases.
            for (double& h : helix) h *= 0.97;
            return;
        }
        if (steps == 0) {  // the same frame again
            for (double& h : helix) h *= 0.995;
            return;
        }
        // One hop moves the helix 45 % of the way to the fold, and three hops move it 1 − 0.55³ ≈
        // 83 %.
        const double smooth = 1.0 - std::pow(0.55, steps);
        const double amount = p.audibility_amount * kExcWarm;
        const double gating = p.tonal_gating * kTonWarm;
        const std::vector<float> mag[2] = {magnitudes(i, false), magnitudes(i, true)};
        const std::vector<float> aud[2] = {audibility(i, false), audibility(i, true)};
        const std::vector<float> ton[2] = {tonality(i, false), tonality(i, true)};
        // Only bins that both ears cover are updated, so during a short right frame this is 1100.
        const std::size_t n = std::min(mag[0].size(), mag[1].size());
        for (std::size_t k = 0; k < n; ++k) {
            const double f = centre_hz(k);
            // The time constant is ten cycles of the bin's centre frequency, kept within 0.12 to
            // 0.6 s: 27.5 Hz gives 0.364 s, and every bin above about 83 Hz gets 0.12 s.
            const double tau = clampd(10.0 / f, 0.12, 0.6);
            const double coefficient = 1.0 - std::exp(-(static_cast<double>(kHop) / kRate) / tau);
            double tonal[2];
            for (int e = 0; e < 2; ++e) {
                // The centre frequency is divided by the 2048-point bin spacing (≈ 21.5 Hz) to
                // give a fractional index into the short-time map.
                const double a = interpolate(aud[e], f / (kRate / 2048.0));
                // Raising (1 − coefficient) to the hop count makes n hops equal to n single-hop
                // updates.
                gate[e][k] += (clampd(a, 0.0, 1.0) - gate[e][k]) * (1.0 - std::pow(1.0 - coefficient, steps));
                // With amount 0 the weight is 1; at full amount it is gate^gamma.
                const double w_a = clampd(1.0 + amount * (std::pow(gate[e][k], p.audibility_gamma) - 1.0), 0.0, 1.0);
                const double x = std::max(band_value(ton[e], f), 0.0) / p.tonal_gate_half_tuhms;
                const double q = std::pow(x, p.tonal_gate_slope);
                // At the half value, x = 1 and q / (q + 1) = 0.5, so the weight is 1 − gating / 2.
                const double w_t = clampd(1.0 + gating * (q / (q + 1.0) - 1.0), 0.0, 1.0);
                tonal[e] = mag[e][k] * w_a * w_t;
            }
            double folded = 0.0;
            switch (p.stereo_fold) {
                case cd2::StereoFold::quadratic_mean: folded = std::sqrt((tonal[0] * tonal[0] + tonal[1] * tonal[1]) / 2.0); break;
                case cd2::StereoFold::better_ear: folded = std::max(tonal[0], tonal[1]); break;
                case cd2::StereoFold::mean: folded = (tonal[0] + tonal[1]) / 2.0; break;
            }
            helix[k] += (folded - helix[k]) * smooth;
        }
        // Bins past the shorter frame decay by 0.9 per new frame.
        for (std::size_t k = n; k < kBins; ++k) helix[k] *= 0.9;
    }
};

TEST(Chroma2HearingModel, LiveTwoEarHelixFollowsItsDefinition) {
    for (const cd2::StereoFold fold : {cd2::StereoFold::quadratic_mean, cd2::StereoFold::better_ear, cd2::StereoFold::mean}) {
        SCOPED_TRACE(static_cast<int>(fold));
        cd2::Chroma2Settings s;
        auto& p = s.params;
        p.stereo_fold = fold;
        p.audibility_amount = 0.9f;
        p.audibility_gamma = 1.6f;
        p.tonal_gating = 0.8f;
        p.tonal_gate_half_tuhms = 0.07f;
        p.tonal_gate_slope = 1.4f;
        auto state = std::make_unique<cd2::Chroma2State>();
        cd2::SceneUniforms u;
        SnapshotBuilder b(2);
        b.rate(static_cast<float>(kRate)).hop(kHop).two_ears();
        Model m;
        uint64_t index = 0;
        for (int i = 0; i < kFrames; ++i) {
            const int steps = hops(i);
            if (steps < 0) {
                // A missing frame clears the magnitudes; a repeated frame leaves the builder as it
                // was, so the frame index does not change.
                b.clear(&analysis::store::FeatureStoreSnapshot::cqt_magnitude);
            } else if (steps > 0) {
                // The index advances by steps × hop, so the stage sees that many hops pass.
                index += static_cast<uint64_t>(steps) * kHop;
                b.cqt_frame(index, magnitudes(i, false), magnitudes(i, true));
                b.excitation(audibility(i, false), audibility(i, true), kExcWarm);
                b.tonality(tonality(i, false), tonality(i, true), kTonWarm);
            }
            cd2::step(*state, s, b.peek(), 0.016f, 60.0f, u);
            m.frame(i, p);
            int bad = 0;
            for (std::size_t k = 0; k < kBins && bad < 3; ++k) {
                const double want = m.helix[k];
                // The tolerance is relative (2e-4), with a floor of 1e-3 so that near-zero bins
                // are not held to an impossible bound.
                if (std::fabs(state->helix[k] - want) > 2e-4 * (1e-3 + std::fabs(want))) {
                    ++bad;
                    ADD_FAILURE() << "frame " << i << " helix bin " << k << ": " << state->helix[k] << ", the definition gives " << want;
                }
            }
            // The gates are sampled every 7th bin against an absolute bound of 2e-5.
            for (std::size_t k = 0; k < kBins && bad < 3; k += 7) {
                if (std::fabs(state->audibility_left[k] - m.gate[0][k]) > 2e-5 || std::fabs(state->audibility_right[k] - m.gate[1][k]) > 2e-5) {
                    ++bad;
                    ADD_FAILURE() << "frame " << i << " audibility gate of bin " << k << ": " << state->audibility_left[k] << " "
                                  << state->audibility_right[k] << ", the definition gives " << m.gate[0][k] << " " << m.gate[1][k];
                }
            }
            // The run stops at the first failing frame, and at most three failures are reported,
            // so one drift does not flood the output.
            if (bad > 0) break;
        }
    }
}

}  // namespace
