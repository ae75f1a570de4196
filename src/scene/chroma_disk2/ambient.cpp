// Pitch rays from salience and vibrato, and the ambient percepts of the background: noisiness and
// register shares of the removed energy with grain and twinkle, roughness tremor and its shape,
// pulse breathing and colour temperature. Each keeps a target, a smoothed state and a final value.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// NaN, both infinities, zero and negatives all map to 0.
float non_negative(float x) { return std::isfinite(x) && x > 0.0f ? x : 0.0f; }

void advance_phase(float& phase, float rate_hz, float dt) { phase = std::fmod(phase + kTwoPi * rate_hz * dt, kTwoPi); }

// A rate that moves a phase or a clock: an infinite one would leave it NaN for good.
bool usable_rate(float hz) { return std::isfinite(hz) && hz > 0.0f; }

// position is the helix position of the pitch, q its salience relative to the ear's strongest
// candidate, and c the ear's confidence; the ranking uses their product.
struct RayCandidate {
    float position = 0.0f;
    float q = 0.0f;
    float c = 0.0f;
    float score() const { return q * c; }
};

// Merges this ear's first three candidates into out. A candidate within 6 position units of an
// existing ray replaces it only if its score is strictly higher; otherwise it takes a new slot.
void collect_rays(const analysis::store::PitchSalienceChannel& ear, std::array<RayCandidate, 6>& out, std::size_t& count) {
    if (!ear.candidates) return;
    const auto& list = *ear.candidates;
    // Only the first three candidates of an ear are considered, so two ears give at most six, the
    // size of out.
    const std::size_t n = std::min<std::size_t>(list.size(), 3);
    // A frequency or salience that is not finite makes no candidate and no maximum.
    auto usable = [](const analysis::store::PitchCandidate& p) { return std::isfinite(p.frequency_hz) && p.frequency_hz > 0.0f; };
    auto salience = [](const analysis::store::PitchCandidate& p) { return std::isfinite(p.salience) ? std::max(p.salience, 0.0f) : 0.0f; };
    float s_max = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (usable(list[i])) s_max = std::max(s_max, salience(list[i]));
    }
    // The floor avoids dividing by zero when every salience is zero; q then becomes 0 for all.
    s_max = std::max(s_max, 1e-9f);
    const float c = clamp_to(ear.confidence, 0.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable(list[i])) continue;
        // For example, saliences 0.8 and 0.4 give q = 1 and q = 0.5.
        const RayCandidate cand{helix_position(list[i].frequency_hz), std::clamp(salience(list[i]) / s_max, 0.0f, 1.0f), c};
        bool near = false;
        for (std::size_t k = 0; k < count; ++k) {
            // The first existing ray within 6 units is the one compared against; later rays are
            // not checked.
            if (std::fabs(out[k].position - cand.position) < 6.0f) {
                if (cand.score() > out[k].score()) out[k] = cand;
                near = true;
                break;
            }
        }
        if (!near && count < out.size()) out[count++] = cand;
    }
}

// Band edges in Bark, then Hz by bisection of z(f) = 13 atan(0.00076 f) + 3.5 atan((f / 7500)^2).
float bark_to_hz(float z) {
    // Bisection over 0..24000 Hz: 40 halvings shrink the interval far below float resolution. A
    // Bark value beyond z(24000) settles near 24000, and one at or below 0 settles near 0.
    float lo = 0.0f;
    float hi = 24000.0f;
    for (int i = 0; i < 40; ++i) {
        const float mid = 0.5f * (lo + hi);
        const float zm = 13.0f * std::atan(0.00076f * mid) + 3.5f * std::atan((mid / 7500.0f) * (mid / 7500.0f));
        // z(f) rises with f, so a midpoint below the target moves the lower bound up.
        if (zm < z) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5f * (lo + hi);
}

// A non-positive frequency maps to position 0 without calling helix_position.
float position_of(float hz) { return hz > 0.0f ? helix_position(hz) : 0.0f; }

}  // namespace

// Band edges are midpoints between neighbouring Bark centres, and the outer edges extend half a
// spacing. For centres 1, 2, 3 the bands are 0.5..1.5, 1.5..2.5 and 2.5..3.5. A single centre gets
// ±0.25 Bark.
std::size_t roughness_band_spans(std::span<const float> centres, std::span<BandSpan> out) {
    const std::size_t n = std::min(centres.size(), out.size());
    for (std::size_t j = 0; j < n; ++j) {
        float lower;
        float upper;
        if (n == 1) {
            lower = centres[0] - 0.25f;
            upper = centres[0] + 0.25f;
        } else {
            lower = j > 0 ? 0.5f * (centres[j - 1] + centres[j]) : centres[0] - 0.5f * (centres[1] - centres[0]);
            upper = j + 1 < n ? 0.5f * (centres[j] + centres[j + 1]) : centres[j] + 0.5f * (centres[j] - centres[j - 1]);
        }
        lower = at_least(lower, 0.01f);
        // Keeps every edge at least 0.01 Bark and every band at least 0.001 Bark wide, even when
        // centres repeat or run backwards.
        upper = at_least(at_least(upper, 0.01f), lower + 0.001f);
        const float pa = position_of(bark_to_hz(lower));
        const float pb = position_of(bark_to_hz(upper));
        // The span is stored ordered, so pa never exceeds pb.
        out[j] = {std::min(pa, pb), std::max(pa, pb)};
    }
    return n;
}

// Spreads each band's value over the fold bins by the fraction of its span that each bin covers.
// It then smooths circularly with weights 0.25, 0.5, 0.25 and rescales so the bins sum to 144.
void roughness_shape_from_bands(std::span<const BandSpan> spans, std::span<const float> values, std::array<float, kFoldBins>& out) {
    std::array<float, kFoldBins> acc{};
    const std::size_t n = std::min(spans.size(), values.size());
    for (std::size_t j = 0; j < n; ++j) {
        const float v = values[j];
        // Skips zero, negative and NaN values.
        if (!(v > 0.0f)) continue;
        const float pa = spans[j].pa;
        const float pb = spans[j].pb;
        const float width = std::max(pb - pa, 0.0001f);
        const int k_lo = static_cast<int>(std::floor(pa - 0.5f));
        // The range is padded by a bin on each side; bins that turn out not to overlap are skipped
        // below.
        const int k_hi = static_cast<int>(std::ceil(pb + 0.5f));
        for (int k = k_lo; k <= k_hi; ++k) {
            const float kf = static_cast<float>(k);
            // Overlap of [pa, pb] with bin [k - 0.5, k + 0.5]. For pa 10.2 and pb 11.8 (width
            // 1.6), bins 10, 11 and 12 get 0.3, 1.0 and 0.3, which is 0.1875, 0.625 and 0.1875 of
            // the value.
            const float overlap = std::max(std::min(pb, kf + 0.5f) - std::max(pa, kf - 0.5f), 0.0f);
            if (overlap > 0.0f) {
                // Wraps any k, negative ones included, into 0..143; k = -1 lands in bin 143.
                const int q = ((k % 144) + 144) % 144;
                acc[static_cast<std::size_t>(q)] += v * overlap / width;
            }
        }
    }
    std::array<float, kFoldBins> sm{};
    float sum = 0.0f;
    for (std::size_t k = 0; k < kFoldBins; ++k) {
        // The kernel weights sum to 1, so smoothing keeps the total.
        sm[k] = 0.25f * acc[(k + kFoldBins - 1) % kFoldBins] + 0.5f * acc[k] + 0.25f * acc[(k + 1) % kFoldBins];
        sum += sm[k];
    }
    // No positive energy, or a non-finite total, gives a flat profile of ones.
    if (!std::isfinite(sum) || !(sum > 1e-9f)) {
        out.fill(1.0f);
        return;
    }
    for (std::size_t k = 0; k < kFoldBins; ++k) out[k] = std::max(sm[k] * 144.0f / sum, 0.0f);
}

void roughness_shape_from_bands(std::span<const float> centres, std::span<const float> values, std::array<float, kFoldBins>& out) {
    std::array<BandSpan, kMaxRoughnessBands> spans;
    // Uses only as many centres as there are values, and at most kMaxRoughnessBands, because of
    // the spans buffer size.
    const std::size_t n = roughness_band_spans(centres.first(std::min(centres.size(), values.size())), spans);
    roughness_shape_from_bands(std::span<const BandSpan>(spans.data(), n), values, out);
}

// Emits up to three pitch rays, taken from both ears' salience and ranked by score, plus at most
// one vibrato ray. It also writes the ray count, the ray strength and the vibrato diagnostics.
void ray_uniforms(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    std::size_t rays = 0;
    // The same threshold, clamped to 0..0.5, gates both pitch rays and the vibrato ray.
    const float threshold = std::min(std::max(params.ray_min_strength, 0.0f), 0.5f);
    if (const auto* pitch = newest(frame.snapshot->pitch_salience)) {
        std::array<RayCandidate, 6> cands;
        std::size_t count = 0;
        collect_rays(pitch->left, cands, count);
        if (frame.two_ears) collect_rays(pitch->right, cands, count);
        // Highest score first; the stable sort keeps left-ear candidates ahead of right-ear ones
        // on ties.
        stable_sort_small(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(count),
                          [](const RayCandidate& a, const RayCandidate& b) { return a.score() > b.score(); });
        const float warm = finite_or_zero(pitch->timing.warm_up);
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 3); ++i) {
            const float strength = cands[i].score() * warm;
            // The comparison is strict, so even with threshold 0 a zero-strength ray is dropped.
            if (strength > threshold) u.rays[rays++] = {cands[i].position, strength, 2.0f, 0.0f};
        }
    }

    Chroma2Diagnostics& d = state.diagnostics;
    // Cleared each frame, so frames without vibrato data show zeros.
    d.vibrato_rate_hz = d.vibrato_depth_cents = d.vibrato_confidence = d.vibrato_fade = 0.0f;
    if (const auto* vib = newest(frame.snapshot->vibrato)) {
        // The more confident ear wins, and the left ear wins a tie.
        const auto& ear = frame.two_ears && vib->right.confidence > vib->left.confidence ? vib->right : vib->left;
        const float fade = display_fade(ear.rate_hz, frame.frame_rate);
        d.vibrato_rate_hz = ear.rate_hz;
        d.vibrato_depth_cents = ear.depth_cents;
        d.vibrato_confidence = ear.confidence;
        d.vibrato_fade = fade;
        // The vibrato ray needs a free slot after the pitch rays; its phase advances only on
        // frames that pass these checks.
        if (usable_rate(ear.rate_hz) && usable_rate(ear.frequency_hz) && ear.confidence > threshold && rays < kMaxRays) {
            advance_phase(state.layers.vibrato_phase, ear.rate_hz, frame.dt);
            // For example, a 50-cent depth at full fade sways the ray by up to ±6 position units.
            const float sway = finite_or_zero(ear.depth_cents) * 0.12f * std::sin(state.layers.vibrato_phase) * fade;
            u.rays[rays++] = {helix_position(ear.frequency_hz) + sway, std::min(std::max(ear.confidence, 0.0f), 1.0f), 1.2f, 0.0f};
        }
    }
    // The shader receives the ray count as a float.
    u.counts.z = static_cast<float>(rays);
    u.fx.w = std::min(std::max(params.ray_strength, 0.0f), 2.0f);
    d.rays = static_cast<uint32_t>(rays);
}

void noise_air(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    const HearingDiagnostics& h = state.diagnostics.hearing;
    const auto* loud = newest(frame.snapshot->loudness);
    // The gamma is clamped to 0.25..4; with gamma 2, a rejected fraction of 0.5 contributes 0.25
    // before the loudness factor.
    const float gamma = std::clamp(params.noise_contrast_gamma, 0.25f, 4.0f);
    auto ear_noise = [&](const EarHearing& ear, float sone) {
        return std::pow(ear.rejected_fraction, gamma) * saturation(at_least(sone, 0.0f), 1.0f);
    };
    const float n_l = ear_noise(h.left, loud ? loud->left_loudness_sone : 0.0f);
    const float n_r = frame.two_ears ? ear_noise(h.right, loud ? loud->right_loudness_sone : 0.0f) : 0.0f;
    // With two ears the target is the larger of the two noise values.
    const float target = frame.two_ears ? (n_r > n_l ? n_r : n_l) : n_l;

    // Register shares and tilt of the removed energy; two ears weigh by their residue.
    std::array<float, 3> shares{};
    float tilt = 0.0f;
    auto ear_shares = [](const EarHearing& ear, std::array<float, 3>& s, float& t) {
        const float total = ear.register_residue[0] + ear.register_residue[1] + ear.register_residue[2];
        s = {};
        t = 0.0f;
        // A zero or NaN residue total gives zero shares and zero tilt, and returns the total as
        // this ear's weight.
        if (!(total > 1e-9f)) return total;
        for (int b = 0; b < 3; ++b) s[b] = std::clamp(ear.register_residue[b] / total, 0.0f, 1.0f);
        // Tilt is the high register minus the low register over the total, kept in -1..1.
        t = std::clamp((ear.register_residue[2] - ear.register_residue[0]) / total, -1.0f, 1.0f);
        return total;
    };
    std::array<float, 3> s_l, s_r;
    float t_l, t_r;
    const float tot_l = ear_shares(h.left, s_l, t_l);
    if (frame.two_ears) {
        const float tot_r = ear_shares(h.right, s_r, t_r);
        const float wl = tot_l > 1e-9f ? tot_l : 0.0f;
        const float wr = tot_r > 1e-9f ? tot_r : 0.0f;
        if (wl + wr > 0.0f) {
            // Each ear weighs by its total residue; totals 3 and 1 weight the left ear's shares by
            // 0.75.
            for (int b = 0; b < 3; ++b) shares[b] = (wl * s_l[b] + wr * s_r[b]) / (wl + wr);
            tilt = (wl * t_l + wr * t_r) / (wl + wr);
        }
    } else {
        shares = s_l;
        tilt = t_l;
    }

    LayerStates& s = state.layers;
    smooth_toward(s.noisiness, target, frame.dt, 0.4f, frame.live);
    // Each register share and the tilt are smoothed with the same 0.4 setting as the noisiness.
    for (int b = 0; b < 3; ++b) smooth_toward(s.register_shares[b], shares[b], frame.dt, 0.4f, frame.live);
    smooth_toward(s.residue_tilt, tilt, frame.dt, 0.4f, frame.live);

    // Twinkle from the noisier ear's dominant fluctuation.
    float rate = 0.0f;
    float twinkle_target = 0.0f;
    const auto* mod = newest(frame.snapshot->modulation);
    // Twinkle needs some noise in either ear and a modulation frame; otherwise its target and rate
    // stay 0.
    if (std::max(n_l, n_r) > 1e-6f && mod != nullptr) {
        // The modulation ear is the noisier ear, not the one with more fluctuation.
        const auto& ear = frame.two_ears && n_r > n_l ? mod->right : mod->left;
        if (ear.spectrum && mod->modulation_axis_hz) {
            const std::size_t n = std::min(ear.spectrum->size(), mod->modulation_axis_hz->size());
            float best = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                // Strict comparison from 0 means NaN or non-positive spectra leave the rate at 0.
                if ((*ear.spectrum)[i] > best) {
                    best = (*ear.spectrum)[i];
                    rate = (*mod->modulation_axis_hz)[i];
                }
            }
        }
        if (!std::isfinite(rate)) rate = 0.0f;
        const float f = non_negative(ear.fluctuation);
        // f / (f + 0.35) is 0.5 when f is 0.35 and approaches 1 as f grows; warm-up scales the
        // result.
        twinkle_target = f / (f + 0.35f) * finite_or_zero(mod->timing.warm_up);
    }
    if (frame.live) {
        // Exponential approach at rate 2 per second; at dt = 1/60 it closes about 3.3% of the gap
        // each frame. When not live, it jumps straight to the target.
        s.twinkle += (twinkle_target - s.twinkle) * (1.0f - std::exp(-2.0f * frame.dt));
    } else {
        s.twinkle = twinkle_target;
    }
    // The clock advances only while there is a rate, and wraps at 1024 so its float precision does
    // not decay.
    if (rate > 0.0f) s.grain_clock = std::fmod(s.grain_clock + frame.dt * rate, 1024.0f);

    u.air.x = s.noisiness;
    u.air.y = std::clamp(params.air_strength, 0.0f, 2.0f);
    u.air_bands = {s.register_shares[0], s.register_shares[1], s.register_shares[2], s.grain_clock};
    // Twinkle depth is the smoothed twinkle times the twinkle setting (0..2) times the fade for
    // this rate, clamped to 0..1.
    u.air_texture = {s.residue_tilt, 0.0f,
                     std::clamp(s.twinkle * std::clamp(params.air_twinkle, 0.0f, 2.0f) * display_fade(rate, frame.frame_rate), 0.0f, 1.0f),
                     0.0f};

    Chroma2Diagnostics& d = state.diagnostics;
    d.noisiness_target = target;
    d.noisiness = s.noisiness;
    d.register_shares = s.register_shares;
    d.residue_tilt = s.residue_tilt;
    d.twinkle_rate_hz = rate;
    d.twinkle_depth = u.air_texture.z;
}

// Turns roughness into a tremor level and a per-bin profile. The profile's shape is rebuilt only
// when a new roughness frame arrives, and each frame its values are smoothed toward the shape
// times the level.
void roughness_tremor(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    const auto* rough = newest(frame.snapshot->roughness);
    float r_total = 0.0f;
    if (rough != nullptr) {
        const float l = non_negative(rough->left_roughness_asper);
        const float r = non_negative(rough->right_roughness_asper);
        // Two ears combine by RMS; 0.3 and 0.4 asper give about 0.354.
        r_total = frame.two_ears ? std::sqrt((l * l + r * r) / 2.0f) : l;
    }
    const float half = std::clamp(params.roughness_half_asper, 0.02f, 5.0f);
    // The level is 0.5 when roughness equals the half point; the half point has a floor of 0.02,
    // so the denominator is never zero.
    const float level_target = r_total / (r_total + half);

    if (rough == nullptr) {
        state.roughness_frame_key.reset();
        state.roughness_shape_target.fill(1.0f);
    } else if (!state.roughness_frame_key || *state.roughness_frame_key != rough->timing.position) {
        state.roughness_frame_key = rough->timing.position;
        bool spread = false;
        if (std::isfinite(r_total) && r_total > 1e-7f && rough->bark_axis && rough->left_specific_roughness) {
            const auto& axis = *rough->bark_axis;
            const auto& left = *rough->left_specific_roughness;
            const bool two = frame.two_ears && rough->right_specific_roughness;
            std::size_t n = std::min(axis.size(), left.size());
            if (two) n = std::min(n, rough->right_specific_roughness->size());
            std::array<float, kMaxRoughnessBands> v{};
            n = std::min(n, v.size());
            float sum = 0.0f;
            for (std::size_t j = 0; j < n; ++j) {
                const float a = non_negative(left[j]);
                const float b = two ? non_negative((*rough->right_specific_roughness)[j]) : 0.0f;
                // Each band combines the two ears by RMS, like the total.
                v[j] = two ? std::sqrt((a * a + b * b) / 2.0f) : a;
                sum += v[j];
            }
            if (std::isfinite(sum) && sum > 1e-9f) {
                // Rescaled so the band values sum to the total roughness.
                for (std::size_t j = 0; j < n; ++j) v[j] *= r_total / sum;
                // Band edges follow the axis alone: solved once per axis table.
                const bool same_axis = state.roughness_axis == rough->bark_axis ||
                                       (state.roughness_axis && *state.roughness_axis == *rough->bark_axis);
                // Spans are solved again only when the axis or the band count changes.
                if (!same_axis || state.roughness_span_count != n) {
                    state.roughness_axis = rough->bark_axis;
                    state.roughness_span_count =
                        roughness_band_spans(std::span<const float>(axis.data(), n), state.roughness_spans);
                }
                roughness_shape_from_bands(std::span<const BandSpan>(state.roughness_spans.data(), state.roughness_span_count),
                                           std::span<const float>(v.data(), n), state.roughness_shape_target);
                spread = true;
            }
        }
        // With no usable bands the shape target is flat.
        if (!spread) state.roughness_shape_target.fill(1.0f);
    }

    float mean = 0.0f;
    // For dt = 1/60 the factor is about 0.054 per frame.
    const float factor = 1.0f - std::exp(-frame.dt / 0.3f);
    for (std::size_t k = 0; k < kFoldBins; ++k) {
        smooth_toward_by(state.roughness_shape[k], state.roughness_shape_target[k] * level_target, factor, frame.live);
        mean += state.roughness_shape[k];
    }
    // The target profile sums to 144 (or is all ones), so this mean settles toward level_target.
    mean /= 144.0f;
    state.layers.tremor_level = mean;

    float profile_mean = 0.0f;
    for (float x : state.roughness_shape) profile_mean += non_negative(x);
    profile_mean /= 144.0f;
    for (std::size_t k = 0; k < kFoldBins; ++k) {
        // Each lane is normalised to the profile's mean, and lanes are flat when the profile is
        // near zero.
        u.roughness_lane(k) = profile_mean > 1e-7f ? non_negative(state.roughness_shape[k]) / profile_mean : 1.0f;
    }
    // The strength setting times the tremor level, limited to 0..1.5.
    u.fx.x = std::min(std::max(params.roughness_strength * mean, 0.0f), 1.5f);

    Chroma2Diagnostics& d = state.diagnostics;
    d.roughness_asper = r_total;
    d.roughness_level_target = level_target;
    d.tremor_level = mean;
}

void pulse_breathing(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    float target = 0.0f;
    float rate = 0.0f;
    if (const auto* mod = newest(frame.snapshot->modulation)) {
        // The ear with the clearer pulse wins, and the left ear wins a tie.
        const auto& ear = frame.two_ears && mod->right.pulse_clarity > mod->left.pulse_clarity ? mod->right : mod->left;
        const float floor_v = std::clamp(params.pulse_clarity_floor, 0.0f, 0.9f);
        const float clarity = clamp_to(ear.pulse_clarity, 0.0f, 1.0f);
        // Clarity above the floor is rescaled to 0..1; with floor 0.3, clarity 0.65 gives 0.5, and
        // then warm-up scales it.
        target = std::clamp((clarity - floor_v) / (1.0f - floor_v), 0.0f, 1.0f) * finite_or_zero(mod->timing.warm_up);
        rate = usable_rate(ear.pulse_hz) ? ear.pulse_hz : 0.0f;
    }
    LayerStates& s = state.layers;
    if (frame.live) {
        s.pulse_clarity += (target - s.pulse_clarity) * (1.0f - std::exp(-2.0f * frame.dt));
    } else {
        s.pulse_clarity = target;
    }
    // With no usable rate the phase holds, but cos of the held phase still shapes the output.
    if (rate > 0.0f) advance_phase(s.pulse_phase, rate, frame.dt);
    const float fade = display_fade(rate, frame.frame_rate);
    // The depth setting is capped at 0.5, so the breathing value stays within ±0.5.
    u.air.z = std::cos(s.pulse_phase) * s.pulse_clarity * std::min(std::max(params.pulse_depth, 0.0f), 0.5f) * fade;

    Chroma2Diagnostics& d = state.diagnostics;
    d.pulse_clarity_target = target;
    d.pulse_clarity = s.pulse_clarity;
    d.pulse_rate_hz = rate;
    d.pulse_fade = fade;
}

void colour_temperature(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    float target = 0.0f;
    float weight_sum = 0.0f;
    float sharp_sum = 0.0f;
    if (const auto* loud = newest(frame.snapshot->loudness)) {
        const float neutral = std::clamp(params.temperature_neutral_acum, 0.2f, 4.0f);
        const float span = std::clamp(params.temperature_span_acum, 0.1f, 4.0f);
        float shift_sum = 0.0f;
        // An ear whose loudness or sharpness is not finite tells nothing about the colour: weight 0.
        auto add = [&](float sone, float acum) {
            // Ears quieter than 0.1 sone are skipped, and so are NaN values, since they fail the
            // comparison.
            if (!(sone > 0.1f) || !std::isfinite(sone) || !std::isfinite(acum)) return;
            // Each ear's shift is clamped to -1..1 and weighted by its loudness; with neutral 1
            // and span 1, a sharpness of 1.5 acum shifts by 0.5.
            shift_sum += sone * std::clamp((acum - neutral) / span, -1.0f, 1.0f);
            sharp_sum += sone * acum;
            weight_sum += sone;
        };
        add(loud->left_loudness_sone, loud->left_sharpness_din_acum);
        if (frame.two_ears) add(loud->right_loudness_sone, loud->right_sharpness_din_acum);
        // With no weighted ear the target stays at 0.
        if (weight_sum > 1e-9f) target = shift_sum / weight_sum;
    }
    smooth_toward(state.layers.temperature, target, frame.dt, 0.8f, frame.live);
    u.air.w = std::clamp(params.temperature_strength, 0.0f, 1.5f) * state.layers.temperature;

    Chroma2Diagnostics& d = state.diagnostics;
    // The diagnostic is the loudness-weighted mean sharpness, or 0 when no ear counted.
    d.sharpness_acum = weight_sum > 1e-9f ? sharp_sum / weight_sum : 0.0f;
    d.temperature_loudness_sone = weight_sum;
    d.temperature_target = target;
    d.temperature = state.layers.temperature;
}

}  // namespace scene::chroma_disk2
