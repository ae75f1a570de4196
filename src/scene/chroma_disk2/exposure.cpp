// The display auto-exposure from trailing N5 loudness, the drive quantities the shader and the
// braces share, and the root core: the strongest virtual-pitch candidate painted in the centre.
#include <algorithm>
#include <cmath>

#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {

// Sums a saturating response of the helix at one pitch class across every octave. The position is
// reduced to its offset within a 144-bin turn, and each octave is read at that offset. For
// position 300, x = 2.083 and t = 0.083, so the octaves read bins 12, 156, 300 and so on, each
// clamped to the last valid bin.
float folded_drive_sum(std::span<const float> helix, float position, float gain) {
    if (helix.empty()) return 0.0f;
    const float pos = std::clamp(position, 0.0f, 1295.0f);
    const float x = pos / 144.0f;
    const float t = x - std::floor(x);
    const float g = std::max(gain, 0.0f);
    const float last = static_cast<float>(helix.size() - 1);
    // Negative, NaN and infinite helix values count as 0, so one bad bin cannot make the sum
    // non-finite.
    auto value = [](float h) { return std::isfinite(h) && h > 0.0f ? h : 0.0f; };
    float sum = 0.0f;
    for (int o = 0; o < static_cast<int>(kOctaves); ++o) {
        const float e = std::clamp(std::min((static_cast<float>(o) + t) * 144.0f, 1295.0f), 0.0f, last);
        const std::size_t i0 = static_cast<std::size_t>(std::floor(e));
        const std::size_t i1 = std::min(i0 + 1, helix.size() - 1);
        const float h0 = value(helix[i0]);
        const float h1 = value(helix[i1]);
        const float v = h0 + (h1 - h0) * (e - static_cast<float>(i0));
        // Each octave adds 1 - exp(-v*g), which lies in [0, 1), so the sum never grows by more
        // than one per octave.
        sum += 1.0f - std::exp(-v * g);
    }
    return sum;
}

void exposure_stage(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    Chroma2Diagnostics& d = state.diagnostics;
    float target = 1.0f;
    d.n5_sone = 0.0f;
    if (const auto* loud = newest(frame.snapshot->loudness)) {
        float n5 = loud->left_n5_sone;
        if (frame.two_ears) {
            // With two ears the loudness is their root mean square: 8 sone in one ear and 0 in the
            // other reads as about 5.66 sone.
            n5 = std::sqrt((loud->left_n5_sone * loud->left_n5_sone + loud->right_n5_sone * loud->right_n5_sone) / 2.0f);
        }
        d.n5_sone = n5;
        // The 0.05 sone floor keeps silence from dividing by zero, and the clamp limits exposure
        // to between a quarter and four times the display gain.
        const float n = at_least(n5, 0.05f);
        const float g = clamp_to(std::sqrt(params.exposure_ref_sone / n), 0.25f, 4.0f);
        // The target blends from 1 toward g by strength times warm-up: strength 1, warm-up 0.5 and
        // g = 2 give 1.5. Without a loudness frame the target stays 1.
        target = 1.0f + clamp_to(params.exposure_strength, 0.0f, 1.0f) * finite_or_zero(loud->timing.warm_up) * (g - 1.0f);
    }
    float& exposure = state.layers.exposure;
    if (frame.live) {
        // This is a first-order approach with a 1 s time constant: at dt = 1/60 s it closes about
        // 1.7% of the gap. A frozen frame jumps straight to the target.
        exposure += (target - exposure) * (1.0f - std::exp(-frame.dt));
    } else {
        exposure = target;
    }
    const float gain = std::max(exposure * params.disk_gain, 0.0f);
    u.style.z = gain;

    // For each fold bin the octaves are summed first and then saturated with the same gain, so the
    // drive stays bounded however loud a pitch class is.
    float drive = 0.0f;
    for (std::size_t q = 0; q < kFoldBins; ++q) {
        float fold = 0.0f;
        for (std::size_t o = 0; o < kOctaves; ++o) fold += state.helix[o * kFoldBins + q];
        drive += 1.0f - std::exp(-gain * fold);
    }
    u.style.w = drive / 144.0f;

    d.exposure_target = target;
    d.exposure = exposure;
    d.effective_gain = gain;
}

void root_stage(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    Chroma2Diagnostics& d = state.diagnostics;
    float saturation_target = 0.0f;
    float presence_target = 0.0f;
    float position_target = state.layers.root_position;
    d.root_hz = d.root_salience = d.root_harmonicity = d.root_confidence = 0.0f;

    if (const auto* pitch = newest(frame.snapshot->pitch_salience)) {
        const analysis::store::PitchSalienceChannel* ears[2] = {&pitch->left, frame.two_ears ? &pitch->right : nullptr};
        const analysis::store::PitchSalienceChannel* chosen = nullptr;
        float best = 0.0f;
        for (const auto* ear : ears) {
            if (ear == nullptr || !ear->candidates || ear->candidates->empty()) continue;
            const float score = ear->candidates->front().salience * ear->confidence;
            // The better ear has the larger top-candidate salience times confidence. On an exact
            // tie the left ear wins, because it is checked first.
            if (chosen == nullptr || score > best) {
                chosen = ear;
                best = score;
            }
        }
        if (chosen != nullptr) {
            const auto& c = chosen->candidates->front();
            d.root_hz = c.frequency_hz;
            d.root_salience = c.salience;
            d.root_harmonicity = c.harmonicity;
            d.root_confidence = chosen->confidence;
            if (c.frequency_hz > 0.0f) {
                // Below 27.5 Hz the position would leave the helix: held at its first bin.
                position_target = std::clamp(helix_position(c.frequency_hz), 0.0f, 1295.0f);
                // Fusion is high only when harmonicity, confidence and warm-up are all high. For
                // example 0.8 * 0.5 * 1 = 0.4, and with a gamma of 2 that gives a target of 0.16.
                const float fusion = clamp_to(c.harmonicity, 0.0f, 1.0f) * clamp_to(chosen->confidence, 0.0f, 1.0f) *
                                     finite_or_zero(pitch->timing.warm_up);
                if (fusion > 0.0f) {
                    saturation_target = std::clamp(std::pow(fusion, std::clamp(params.root_fusion_gamma, 0.0f, 4.0f)), 0.0f, 1.0f);
                    presence_target = std::clamp(std::pow(fusion, std::clamp(params.root_presence_gamma, 0.0f, 4.0f)), 0.0f, 1.0f);
                }
            }
        }
    }

    LayerStates& s = state.layers;
    if (frame.live) {
        // Saturation and presence follow with a 0.25 s time constant. With no candidate both
        // targets are 0, so the core fades out rather than vanishing.
        const float k = 1.0f - std::exp(-4.0f * frame.dt);
        s.root_saturation += (saturation_target - s.root_saturation) * k;
        s.root_presence += (presence_target - s.root_presence) * k;
        // The position follows, with a 0.35 s time constant, only while the saturation target
        // exceeds 0.05. A weak or absent root therefore leaves the core where it last was.
        if (saturation_target > 0.05f) s.root_position += (position_target - s.root_position) * (1.0f - std::exp(-frame.dt / 0.35f));
    } else {
        s.root_saturation = saturation_target;
        s.root_presence = presence_target;
        if (saturation_target > 0.05f) s.root_position = position_target;
    }
    u.root = {s.root_position, std::min(s.root_saturation, 1.0f), std::clamp(params.core_brightness, 0.0f, 2.0f),
              std::clamp(s.root_presence, 0.0f, 1.0f)};

    d.root_fusion_target = saturation_target;
    d.root_fusion = s.root_saturation;
    d.root_presence_target = presence_target;
    d.root_presence = s.root_presence;
}

}  // namespace scene::chroma_disk2
