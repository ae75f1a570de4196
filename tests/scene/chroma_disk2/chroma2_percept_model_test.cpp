// The slow layers of the Chroma 2 frame driven live, two-eared and off-centre, frame by frame
// against a model written here from their definitions (in double): exposure, root core, rays and
// vibrato sway, noise air with grain and twinkle, roughness tremor, pulse breathing and colour
// temperature. The inputs step up and down and cross each threshold from both sides; the frame
// times are irregular, so every time constant and rate shows in the values between the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;
using analysis::store::PitchCandidate;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFps = 40.0;  // the shell's smoothed frame rate: display-rate limit C = 8.8 Hz
constexpr int kFrames = 520;

double clampd(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
double position(double hz) { return 144.0 * std::log2(hz / 27.5); }
// The display fade of a rate at 40 frames per second.
double fade(double rate) {
    const double c = clampd(0.22 * kFps, 2.0, 14.0);
    const double l = 0.72 * c;
    return 1.0 - clampd((std::max(rate, 0.1) - l) / std::max(c - l, 0.001), 0.0, 1.0);
}
double smooth(double state, double target, double dt, double tau) { return state + (target - state) * (1.0 - std::exp(-dt / tau)); }
double wrap(double phase) { return std::fmod(phase, 2.0 * kPi); }

// Frame times that never repeat a pattern a constant could hide in.
double frame_dt(int i) {
    static const double d[] = {0.011, 0.023, 0.017, 0.031, 0.014, 0.026, 0.009, 0.02};
    return d[i % 8];
}

// The inputs of frame i, as the stream gives them; each changes at its own frames.
struct Inputs {
    double n5_l, n5_r, loud_l, loud_r, sharp_l, sharp_r;
    double rough_l, rough_r;
    double clarity_l, clarity_r, pulse_l, pulse_r, fluct_l, fluct_r;
    int mod_peak_l, mod_peak_r;  // index of the modulation-spectrum maximum, per ear
    double harm_l, harm_r, conf_l, conf_r, f0_l, f0_r;
    double vib_rate, vib_depth, vib_conf;
};
const double kModAxis[] = {0.5, 2.0, 4.0, 8.0, 16.0};

Inputs inputs(int i) {
    Inputs in{};
    // Loudness: N5 steps across both gain limits (exposure 1 s); left crosses 0.1 sone both ways (temperature).
    in.n5_l = i < 80 ? 0.3 : i < 240 ? 3.0 : i < 380 ? 300.0 : 8.0;
    in.n5_r = i < 80 ? 0.5 : i < 240 ? 1.0 : 60.0;
    in.loud_l = i < 150 ? 6.0 : i < 300 ? 0.09 : i < 420 ? 0.12 : 4.0;
    in.loud_r = i < 200 ? 2.5 : 9.0;
    in.sharp_l = i < 100 ? 2.1 : 0.6;
    in.sharp_r = i < 330 ? 1.0 : 3.9;
    // Roughness (tremor 0.3 s).
    in.rough_l = i < 60 ? 0.0 : i < 260 ? 0.9 : 0.2;
    in.rough_r = i < 60 ? 0.0 : i < 260 ? 0.3 : 0.05;
    // Modulation: pulse clarity crosses the floor (0.2) both ways; the ears trade places.
    in.clarity_l = i < 120 ? 0.8 : i < 280 ? 0.15 : 0.5;
    in.clarity_r = i < 120 ? 0.4 : i < 280 ? 0.1 : 0.9;
    in.pulse_l = 1.7;
    in.pulse_r = 7.9;  // faded near the display-rate limit
    in.fluct_l = i < 170 ? 0.5 : 1.4;
    in.fluct_r = 0.2;
    in.mod_peak_l = i < 230 ? 2 : 3;  // 4 Hz, then 8 Hz (faded)
    in.mod_peak_r = 1;
    // Pitch: fusion crosses 0.05 both ways (the root position holds below it, and moves just above
    // it toward a new pitch).
    in.harm_l = i < 140 ? 0.9 : i < 200 ? 0.04 : i < 320 ? 0.1 : 0.6;
    in.harm_r = 0.5;
    in.conf_l = i < 250 ? 0.8 : 0.5;  // then the right ear leads the root
    in.conf_r = i < 250 ? 0.3 : 0.95;
    in.f0_l = i < 50 ? 220.0 : i < 140 ? 392.0 : 261.6;
    in.f0_r = 155.0;
    // Vibrato: confidence crosses the ray threshold (0.2) both ways.
    in.vib_rate = i < 300 ? 5.3 : 7.5;  // then faded to about a half
    in.vib_depth = 35.0;
    in.vib_conf = i < 90 ? 0.6 : i < 200 ? 0.15 : 0.7;
    return in;
}

constexpr float kWarm = 0.85f;  // every analysis warm-up

// Per-ear constant-Q magnitudes by register (low, mid, high) and uniform specific tonality; no
// excitation frame, so the audibility weight is 1 and the rejected fraction of an ear is
// T (1 - g) with g the tonal gate of its tonality.
const double kRegL[] = {1.0, 0.5, 0.25};
const double kRegR[] = {0.2, 0.4, 0.8};
constexpr double kTonL = 0.02;
constexpr double kTonR = 0.2;

void push_frame(SnapshotBuilder& b, int i) {
    const Inputs in = inputs(i);
    const uint64_t pos = static_cast<uint64_t>(i + 1) * 512;
    std::vector<float> l(cd2::kTotalBins), r(cd2::kTotalBins);
    for (std::size_t k = 0; k < cd2::kTotalBins; ++k) {
        l[k] = static_cast<float>(kRegL[k / 432]);
        r[k] = static_cast<float>(kRegR[k / 432]);
    }
    b.cqt_frame(pos, l, r);
    b.tonality(std::vector<float>(53, static_cast<float>(kTonL)), std::vector<float>(53, static_cast<float>(kTonR)), 1.0f);
    b.loudness(static_cast<float>(in.loud_l), static_cast<float>(in.loud_r), static_cast<float>(in.n5_l),
               static_cast<float>(in.n5_r), static_cast<float>(in.sharp_l), static_cast<float>(in.sharp_r), kWarm);
    std::vector<float> rl(47, 0.0f), rr(47, 0.0f);
    rl[8] = 1.0f, rl[9] = 0.5f, rr[30] = 1.0f;
    b.roughness(pos, rl, static_cast<float>(in.rough_l), rr, static_cast<float>(in.rough_r));
    std::vector<float> axis(std::begin(kModAxis), std::end(kModAxis));
    std::vector<float> sl(5, 0.1f), sr(5, 0.1f);
    sl[static_cast<std::size_t>(in.mod_peak_l)] = 0.9f;
    sr[static_cast<std::size_t>(in.mod_peak_r)] = 0.9f;
    b.modulation(axis, {sl, static_cast<float>(in.fluct_l), static_cast<float>(in.clarity_l), static_cast<float>(in.pulse_l)},
                 {sr, static_cast<float>(in.fluct_r), static_cast<float>(in.clarity_r), static_cast<float>(in.pulse_r)}, kWarm);
    b.pitch({{static_cast<float>(in.f0_l), 1.0f, static_cast<float>(in.harm_l)}, {330.0f, 0.35f, 0.4f}, {336.0f, 0.9f, 0.1f}},
            static_cast<float>(in.conf_l), {{static_cast<float>(in.f0_r), 0.6f, static_cast<float>(in.harm_r)}, {880.0f, 0.5f, 0.2f}},
            static_cast<float>(in.conf_r), kWarm);
    b.vibrato(523.25f, static_cast<float>(in.vib_rate), static_cast<float>(in.vib_depth), static_cast<float>(in.vib_conf), 261.6f,
              4.0f, 12.0f, 0.1f);
}

// Off-default controls, so no constant hides behind a default of 1.
cd2::Chroma2Settings settings() {
    cd2::Chroma2Settings s;
    auto& p = s.params;
    p.exposure_strength = 0.7f;
    p.exposure_ref_sone = 12.0f;
    p.root_fusion_gamma = 1.0f;
    p.root_presence_gamma = 2.0f;
    p.noise_contrast_gamma = 1.5f;
    p.air_twinkle = 1.3f;
    p.roughness_half_asper = 0.5f;
    p.roughness_strength = 1.2f;
    p.pulse_clarity_floor = 0.2f;
    p.pulse_depth = 0.4f;
    p.temperature_neutral_acum = 1.1f;
    p.temperature_span_acum = 1.3f;
    p.temperature_strength = 0.9f;
    p.ray_min_strength = 0.2f;
    p.ray_strength = 1.4f;
    return s;
}

// The model's state, as the definitions describe it.
struct Model {
    double exposure = 1.0;
    double saturation = 0.0, presence = 0.0, root_pos = 0.0;
    double noisiness = 0.0, shares[3] = {0, 0, 0}, tilt = 0.0, twinkle = 0.0, grain = 0.0;
    double tremor = 0.0;
    double clarity = 0.0, pulse_phase = 0.0, vib_phase = 0.0;
    double temperature = 0.0;

    struct Out {
        double gain, root[4], air[4], air_bands[4], air_texture_x, air_texture_z, fx_x, fx_w;
        std::vector<std::array<double, 3>> rays;  // position, strength, width
    };

    Out frame(const Inputs& in, double dt, const cd2::Chroma2Params& p) {
        Out o{};
        // Exposure: N5 folded by the quadratic mean, floored at 0.05; gain sqrt(ref / n) in [0.25, 4].
        const double n5 = std::sqrt((in.n5_l * in.n5_l + in.n5_r * in.n5_r) / 2.0);
        const double g = clampd(std::sqrt(p.exposure_ref_sone / std::max(n5, 0.05)), 0.25, 4.0);
        const double target = 1.0 + p.exposure_strength * kWarm * (g - 1.0);
        exposure = smooth(exposure, target, dt, 1.0);
        o.gain = exposure * p.disk_gain;

        // Root core: the ear with the larger salience x confidence.
        const bool right = 0.6 * in.conf_r > 1.0 * in.conf_l;  // first candidates' saliences 1.0 and 0.6
        const double f0 = right ? in.f0_r : in.f0_l;
        const double fusion = (right ? in.harm_r : in.harm_l) * (right ? in.conf_r : in.conf_l) * kWarm;
        const double sat_t = std::pow(fusion, p.root_fusion_gamma);
        const double pres_t = std::pow(fusion, p.root_presence_gamma);
        saturation = smooth(saturation, sat_t, dt, 0.25);
        presence = smooth(presence, pres_t, dt, 0.25);
        if (sat_t > 0.05) root_pos = smooth(root_pos, position(f0), dt, 0.35);
        o.root[0] = root_pos, o.root[1] = saturation, o.root[2] = p.core_brightness, o.root[3] = presence;

        // Rays: three candidates per ear, merged within 6 bins, strongest three above T.
        struct C {
            double p, q, c;
        };
        std::vector<C> cands;
        auto add_ear = [&](std::vector<std::array<double, 2>> list, double conf) {
            double s_max = 0.0;
            for (auto& e : list) s_max = std::max(s_max, e[1]);
            for (auto& e : list) {
                C c{position(e[0]), e[1] / s_max, conf};
                auto near = std::find_if(cands.begin(), cands.end(), [&](const C& x) { return std::fabs(x.p - c.p) < 6.0; });
                if (near == cands.end()) {
                    cands.push_back(c);
                } else if (c.q * c.c > near->q * near->c) {
                    *near = c;
                }
            }
        };
        add_ear({{in.f0_l, 1.0}, {330.0, 0.35}, {336.0, 0.9}}, in.conf_l);
        add_ear({{in.f0_r, 0.6}, {880.0, 0.5}}, in.conf_r);
        std::stable_sort(cands.begin(), cands.end(), [](const C& a, const C& b) { return a.q * a.c > b.q * b.c; });
        for (std::size_t k = 0; k < std::min<std::size_t>(cands.size(), 3); ++k) {
            const double s = cands[k].q * cands[k].c * kWarm;
            if (s > p.ray_min_strength) o.rays.push_back({cands[k].p, s, 2.0});
        }
        if (in.vib_conf > p.ray_min_strength) {  // the left ear is the more confident one throughout
            vib_phase = wrap(vib_phase + 2.0 * kPi * in.vib_rate * dt);
            const double sway = in.vib_depth * 0.12 * std::sin(vib_phase) * fade(in.vib_rate);
            o.rays.push_back({position(523.25) + sway, in.vib_conf, 1.2});
        }
        o.fx_w = p.ray_strength;

        // Noise air: rejected fraction T (1 - g) with g = x / (x + 1), x = tonality / half-point.
        const double tg = p.tonal_gating;
        const double rej_l = tg * (1.0 - (kTonL / 0.05) / (kTonL / 0.05 + 1.0));
        const double rej_r = tg * (1.0 - (kTonR / 0.05) / (kTonR / 0.05 + 1.0));
        const double n_l = std::pow(rej_l, p.noise_contrast_gamma) * in.loud_l / (in.loud_l + 1.0);
        const double n_r = std::pow(rej_r, p.noise_contrast_gamma) * in.loud_r / (in.loud_r + 1.0);
        const double tot_l = rej_l * (kRegL[0] + kRegL[1] + kRegL[2]), tot_r = rej_r * (kRegR[0] + kRegR[1] + kRegR[2]);
        double sh[3];
        for (int b = 0; b < 3; ++b) sh[b] = (tot_l * (rej_l * kRegL[b] / tot_l) + tot_r * (rej_r * kRegR[b] / tot_r)) / (tot_l + tot_r);
        const double tl = rej_l * (kRegL[2] - kRegL[0]) / tot_l, tr = rej_r * (kRegR[2] - kRegR[0]) / tot_r;
        noisiness = smooth(noisiness, std::max(n_l, n_r), dt, 0.4);
        for (int b = 0; b < 3; ++b) shares[b] = smooth(shares[b], sh[b], dt, 0.4);
        tilt = smooth(tilt, (tot_l * tl + tot_r * tr) / (tot_l + tot_r), dt, 0.4);
        const bool noisy_right = n_r > n_l;
        const double rate = kModAxis[noisy_right ? in.mod_peak_r : in.mod_peak_l];
        const double f = noisy_right ? in.fluct_r : in.fluct_l;
        twinkle += (f / (f + 0.35) * kWarm - twinkle) * (1.0 - std::exp(-2.0 * dt));
        grain = std::fmod(grain + dt * rate, 1024.0);
        o.air[0] = noisiness, o.air[1] = p.air_strength;
        o.air_bands[0] = shares[0], o.air_bands[1] = shares[1], o.air_bands[2] = shares[2], o.air_bands[3] = grain;
        o.air_texture_x = tilt;
        o.air_texture_z = clampd(twinkle * p.air_twinkle * fade(rate), 0.0, 1.0);

        // Roughness tremor: the mean of the shape is the level, smoothed with 0.3 s.
        const double rr = std::sqrt((in.rough_l * in.rough_l + in.rough_r * in.rough_r) / 2.0);
        tremor = smooth(tremor, rr / (rr + p.roughness_half_asper), dt, 0.3);
        o.fx_x = std::min(p.roughness_strength * tremor, 1.5);

        // Pulse: the clearer ear; clarity above the floor, rate 2 per second; phase by its rate.
        const bool pr = in.clarity_r > in.clarity_l;
        const double c = pr ? in.clarity_r : in.clarity_l;
        const double prate = pr ? in.pulse_r : in.pulse_l;
        const double floor_v = p.pulse_clarity_floor;
        clarity += (clampd((c - floor_v) / (1.0 - floor_v), 0.0, 1.0) * kWarm - clarity) * (1.0 - std::exp(-2.0 * dt));
        pulse_phase = wrap(pulse_phase + 2.0 * kPi * prate * dt);
        o.air[2] = std::cos(pulse_phase) * clarity * p.pulse_depth * fade(prate);

        // Temperature: loudness-weighted shift of the ears above 0.1 sone, 0.8 s.
        double w = 0.0, s = 0.0;
        for (auto [n, acum] : {std::pair{in.loud_l, in.sharp_l}, std::pair{in.loud_r, in.sharp_r}}) {
            if (n <= 0.1) continue;
            w += n;
            s += n * clampd((acum - p.temperature_neutral_acum) / p.temperature_span_acum, -1.0, 1.0);
        }
        temperature = smooth(temperature, w > 1e-9 ? s / w : 0.0, dt, 0.8);
        o.air[3] = p.temperature_strength * temperature;
        return o;
    }
};

void expect_close(double got, double want, double tol, const char* what, int frame) {
    if (std::fabs(got - want) > tol * (1.0 + std::fabs(want))) {
        ADD_FAILURE() << what << " at frame " << frame << ": " << got << ", the definition gives " << want;
    }
}

TEST(Chroma2PerceptModel, LiveTwoEarLayersFollowTheirDefinitions) {
    const cd2::Chroma2Settings s = settings();
    auto state = std::make_unique<cd2::Chroma2State>();
    cd2::SceneUniforms u;
    SnapshotBuilder b(4);
    b.two_ears();
    Model m;
    int failures_before = 0;
    for (int i = 0; i < kFrames; ++i) {
        push_frame(b, i);
        const double dt = frame_dt(i);
        cd2::step(*state, s, b.peek(), static_cast<float>(dt), static_cast<float>(kFps), u);
        const Model::Out o = m.frame(inputs(i), dt, s.params);
        constexpr double kTol = 2e-4;
        expect_close(u.style.z, o.gain, kTol, "effective gain", i);
        const char* root_names[] = {"root position", "root fusion", "core gain", "root presence"};
        expect_close(u.root.x, o.root[0], kTol, root_names[0], i);
        expect_close(u.root.y, o.root[1], kTol, root_names[1], i);
        expect_close(u.root.z, o.root[2], kTol, root_names[2], i);
        expect_close(u.root.w, o.root[3], kTol, root_names[3], i);
        ASSERT_EQ(u.counts.z, static_cast<float>(o.rays.size())) << "rays at frame " << i;
        for (std::size_t k = 0; k < o.rays.size(); ++k) {
            expect_close(u.rays[k].x, o.rays[k][0], 1e-4, "ray position", i);
            expect_close(u.rays[k].y, o.rays[k][1], kTol, "ray strength", i);
            expect_close(u.rays[k].z, o.rays[k][2], kTol, "ray width", i);
        }
        expect_close(u.fx.w, o.fx_w, kTol, "ray gain", i);
        expect_close(u.air.x, o.air[0], kTol, "noisiness", i);
        expect_close(u.air.y, o.air[1], kTol, "air strength", i);
        expect_close(u.air.z, o.air[2], kTol, "pulse level", i);
        expect_close(u.air.w, o.air[3], kTol, "temperature", i);
        for (int k = 0; k < 3; ++k) expect_close((&u.air_bands.x)[k], o.air_bands[k], kTol, "register share", i);
        expect_close(u.air_bands.w, o.air_bands[3], 1e-4, "grain clock", i);
        expect_close(u.air_texture.x, o.air_texture_x, kTol, "residue tilt", i);
        expect_close(u.air_texture.z, o.air_texture_z, kTol, "twinkle depth", i);
        expect_close(u.fx.x, o.fx_x, kTol, "roughness tremor", i);
        // The first frames that disagree say enough.
        if (::testing::Test::HasFailure() && i > failures_before + 3) break;
        if (!::testing::Test::HasFailure()) failures_before = i;
    }
}

}  // namespace
