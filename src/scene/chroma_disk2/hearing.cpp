// Each ear's constant-Q magnitudes weighted by that ear's audibility and a soft gate on specific
// tonality, then folded across the ears into the helix. The energy the tonal gate removes is the
// residue that feeds the background air.
#include <algorithm>
#include <cmath>

#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {
namespace {

using analysis::store::ExcitationFrame;
using analysis::store::TonalityHmsFrame;

// Combines the two ears' values for one bin by the chosen fold. Any fold value not listed falls
// back to the quadratic mean.
float fold_pair(StereoFold fold, float l, float r) {
    switch (fold) {
        case StereoFold::better_ear: return r > l ? r : l;  // a NaN keeps the left value
        case StereoFold::mean: return (l + r) / 2.0f;
        case StereoFold::quadratic_mean:
        default: return std::sqrt((l * l + r * r) / 2.0f);
    }
}

// Reads the map linearly at fractional index p; the map must not be empty, which the caller
// checks. For p = 18.77 it blends entries 18 and 19 with weight 0.77, and a p past the end reads
// the last entry.
float interpolate_map(const std::vector<float>& map, float p) {
    const std::size_t len = map.size();
    // Limited as a float first: a position past the map (or not a number) must not reach the cast.
    const std::size_t i0 = static_cast<std::size_t>(clamp_to(std::floor(p), 0.0f, static_cast<float>(len - 1)));
    const std::size_t i1 = std::min(i0 + 1, len - 1);
    const float frac = clamp_to(p - static_cast<float>(i0), 0.0f, 1.0f);
    return map[i0] + (map[i1] - map[i0]) * frac;
}

// Blends e.band with the next band by e.fraction. Both indices are clamped, so the last band reads
// itself twice.
float interpolate_tonality(const std::vector<float>& t, TonalMapEntry e) {
    const std::size_t len = t.size();
    const float a = t[std::min<std::size_t>(e.band, len - 1)];
    const float b = t[std::min<std::size_t>(e.band + 1, len - 1)];
    return (1.0f - e.fraction) * a + e.fraction * b;
}

// The 1e-9 floors keep a silent ear from dividing by zero. Because both weights are at most 1,
// audibility_gain and tonal_gain are at most 1 as well.
void finish_ear(EarHearing& ear) {
    ear.residue_sum = std::max(ear.audible_sum - ear.tonal_sum, 0.0f);
    ear.rejected_fraction = ear.audible_sum > 1e-9f ? std::min(ear.residue_sum / ear.audible_sum, 1.0f) : 0.0f;
    ear.audibility_gain = ear.audible_sum / std::max(ear.raw_sum, 1e-9f);
    ear.tonal_gain = ear.tonal_sum / std::max(ear.audible_sum, 1e-9f);
}

}  // namespace

void hearing_stage(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame) {
    HearingDiagnostics& d = state.diagnostics.hearing;
    // The diagnostics are cleared on every call, so a frame without CQT data reports zeros.
    d = HearingDiagnostics{};
    if (frame.cqt_frame == nullptr || !frame.cqt_frame->left) return;

    const auto& cqt = *frame.cqt_frame;
    const bool two = frame.two_ears && cqt.right;
    // Only bins that every used ear supplies are processed; the tail loop below handles the rest.
    std::size_t n = std::min(kTotalBins, cqt.left->size());
    if (two) n = std::min(n, cqt.right->size());

    const ExcitationFrame* exc = newest(frame.snapshot->excitation);
    const TonalityHmsFrame* ton = newest(frame.snapshot->tonality_hms);
    // A map with no values cannot be read: such an ear keeps weight 1, as without the frame.
    const std::vector<float>* aud[2] = {nullptr, nullptr};
    const std::vector<float>* tonal[2] = {nullptr, nullptr};
    if (exc) {
        if (exc->left_audibility && !exc->left_audibility->empty()) aud[0] = exc->left_audibility.get();
        if (exc->right_audibility && !exc->right_audibility->empty()) aud[1] = exc->right_audibility.get();
    }
    if (ton && state.tonal_map_built) {
        if (ton->left_specific_tonality && !ton->left_specific_tonality->empty()) tonal[0] = ton->left_specific_tonality.get();
        if (ton->right_specific_tonality && !ton->right_specific_tonality->empty()) tonal[1] = ton->right_specific_tonality.get();
    }

    // A warm-up that is not a number leaves its gate off for the frame.
    const float amount = clamp_to(params.audibility_amount, 0.0f, 1.0f) * (exc ? finite_or_zero(exc->timing.warm_up) : 0.0f);
    const float gating = clamp_to(params.tonal_gating, 0.0f, 1.0f) * (ton ? finite_or_zero(ton->timing.warm_up) : 0.0f);
    d.audibility_warm_up = exc ? exc->timing.warm_up : 0.0f;
    d.tonal_warm_up = ton ? ton->timing.warm_up : 0.0f;
    const float capped_steps = static_cast<float>(std::min<uint64_t>(frame.steps, 64));
    // The helix closes 45% of the gap per hop, compounded over the hops advanced: 1 step gives
    // 0.45 and 2 steps give 0.6975. The exponent is capped at 64.
    const float smooth = 1.0f - std::pow(0.55f, capped_steps);
    const float gamma = std::clamp(params.audibility_gamma, 0.25f, 4.0f);
    const float half = std::max(params.tonal_gate_half_tuhms, 1e-6f);
    const float slope = std::max(params.tonal_gate_slope, 0.1f);
    // x^1 is x exactly: the common settings skip the power per bin.
    const bool one_step = frame.steps == 1;
    const bool unit_gamma = gamma == 1.0f;
    const bool unit_slope = slope == 1.0f;
    // For multi-hop frames the keep factor (1 - coefficient)^steps is cached per bin. It is
    // recomputed only when the step count differs from the cached one.
    if (!one_step && exc && frame.new_frame && state.gate_keep_steps != static_cast<uint64_t>(capped_steps)) {
        for (std::size_t k = 0; k < kTotalBins; ++k) {
            state.gate_keep[k] = std::pow(1.0f - std::clamp(state.gate_coefficients[k], 0.0f, 1.0f), capped_steps);
        }
        state.gate_keep_steps = static_cast<uint64_t>(capped_steps);
    }

    const std::vector<float>* mags[2] = {cqt.left.get(), two ? cqt.right.get() : nullptr};
    std::array<float, kTotalBins>* smoothed[2] = {&state.audibility_left, &state.audibility_right};
    EarHearing* ears[2] = {&d.left, &d.right};
    const int ear_count = two ? 2 : 1;

    for (std::size_t k = 0; k < n; ++k) {
        float raw[2] = {0.0f, 0.0f};
        float audible[2] = {0.0f, 0.0f};
        float tonal_v[2] = {0.0f, 0.0f};
        float residue[2] = {0.0f, 0.0f};
        for (int e = 0; e < ear_count; ++e) {
            // A magnitude that is not finite counts as 0: an infinite one would turn the smoothed
            // helix bin into inf - inf on the next frame.
            const float m = (*mags[e])[k];
            raw[e] = std::isfinite(m) && m > 0.0f ? m : 0.0f;
            float w_a = 1.0f;
            if (exc && aud[e]) {
                const float a = interpolate_map(*aud[e], state.stft_bin_positions[k]);
                float& s = (*smoothed[e])[k];
                // The audibility is smoothed only on a new CQT frame, so repeated frames do not
                // advance it.
                if (frame.new_frame) {
                    const float keep = one_step ? 1.0f - std::clamp(state.gate_coefficients[k], 0.0f, 1.0f) : state.gate_keep[k];
                    s += (clamp_to(a, 0.0f, 1.0f) - s) * (1.0f - keep);
                }
                const float clamped = clamp_to(s, 0.0f, 1.0f);
                const float p = unit_gamma ? clamped : std::pow(clamped, gamma);
                // The weight blends from 1 toward p by amount: p = 0.3 with amount 0.5 gives 0.65.
                w_a = clamp_to(1.0f + amount * (p - 1.0f), 0.0f, 1.0f);
            }
            float w_t = 1.0f;
            if (tonal[e]) {
                const float t = interpolate_tonality(*tonal[e], state.tonal_map[k]);
                const float x = at_least(t, 0.0f) / half;
                const float q = unit_slope ? x : std::pow(x, slope);
                w_t = clamp_to(1.0f + gating * (saturation(q, 1.0f) - 1.0f), 0.0f, 1.0f);
            }
            audible[e] = raw[e] * w_a;
            tonal_v[e] = audible[e] * w_t;
            // The residue is what the tonal gate removed. k/432 assigns it to one of three
            // registers, and any later bin goes into the top one.
            residue[e] = std::max(audible[e] - tonal_v[e], 0.0f);

            EarHearing& ear = *ears[e];
            ear.raw_sum += raw[e];
            ear.audible_sum += audible[e];
            ear.tonal_sum += tonal_v[e];
            ear.register_residue[std::min<std::size_t>(k / 432, 2)] += residue[e];
        }

        float f_raw = raw[0], f_tonal = tonal_v[0], f_residue = residue[0], f_audible = audible[0];
        if (two) {
            f_raw = fold_pair(params.stereo_fold, raw[0], raw[1]);
            f_tonal = fold_pair(params.stereo_fold, tonal_v[0], tonal_v[1]);
            f_residue = fold_pair(params.stereo_fold, residue[0], residue[1]);
            f_audible = fold_pair(params.stereo_fold, audible[0], audible[1]);
        }
        // A frozen frame writes the folded value outright, and a live new frame moves toward it by
        // smooth. A live repeated frame leaves the helix to the decay applied in frame_step.
        if (!frame.live) {
            state.helix[k] = f_tonal;
        } else if (frame.new_frame) {
            state.helix[k] += (f_tonal - state.helix[k]) * smooth;
        }
        d.folded_raw_sum += f_raw;
        d.folded_tonal_sum += f_tonal;
        d.folded_residue_sum += f_residue;
        d.folded_audible_sum += f_audible;
    }
    // Bins past what the ears supplied are zeroed when frozen and shrink by 10% on each live new
    // frame.
    for (std::size_t k = n; k < kTotalBins; ++k) {
        if (!frame.live) {
            state.helix[k] = 0.0f;
        } else if (frame.new_frame) {
            state.helix[k] *= 0.9f;
        }
    }

    finish_ear(d.left);
    // The right ear's ratios are computed only with two ears; otherwise they stay zero.
    if (two) finish_ear(d.right);
    d.folded_rejected_fraction =
        d.folded_audible_sum > 1e-9f ? std::clamp(d.folded_residue_sum / d.folded_audible_sum, 0.0f, 1.0f) : 0.0f;
    d.cqt_frame_index = cqt.frame_index;
}

}  // namespace scene::chroma_disk2
