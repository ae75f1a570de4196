#pragma once
// What one Chroma 2 frame measured and decided, for the scene's panel: the calibration values of
// the hearing, exposure and air stages, the percept values of every layer, and the counts drawn.
// Rewritten at the end of every update; zero after a stream reset.
#include <array>
#include <cstdint>

namespace scene::chroma_disk2 {

struct EarHearing {
    float raw_sum = 0.0f;
    float audible_sum = 0.0f;
    float tonal_sum = 0.0f;
    float residue_sum = 0.0f;        // max(audible - tonal, 0)
    float rejected_fraction = 0.0f;  // residue / audible, 0..1
    float audibility_gain = 0.0f;    // audible / raw: the effective audibility
    float tonal_gain = 0.0f;         // tonal / audible: the effective tonal gain
    std::array<float, 3> register_residue{};  // bins 0..431, 432..863, 864..1295
};

struct HearingDiagnostics {
    uint64_t cqt_frame_index = 0;
    EarHearing left;
    EarHearing right;
    float folded_raw_sum = 0.0f;
    float folded_tonal_sum = 0.0f;  // what the helix retains
    float folded_residue_sum = 0.0f;
    float folded_audible_sum = 0.0f;
    float folded_rejected_fraction = 0.0f;
    float audibility_warm_up = 0.0f;
    float tonal_warm_up = 0.0f;
};

struct Chroma2Diagnostics {
    HearingDiagnostics hearing;

    // Exposure.
    float n5_sone = 0.0f;
    float exposure_target = 0.0f;
    float exposure = 0.0f;
    float effective_gain = 0.0f;

    // Noise air.
    float noisiness_target = 0.0f;
    float noisiness = 0.0f;
    float noisiness_final = 0.0f;  // air.x x air.y
    std::array<float, 3> register_shares{};
    float residue_tilt = 0.0f;
    float twinkle_rate_hz = 0.0f;
    float twinkle_depth = 0.0f;  // air_texture.z

    // Root core.
    float root_hz = 0.0f;
    float root_salience = 0.0f;
    float root_harmonicity = 0.0f;
    float root_confidence = 0.0f;
    float root_fusion_target = 0.0f;
    float root_fusion = 0.0f;
    float root_presence_target = 0.0f;
    float root_presence = 0.0f;
    float root_final = 0.0f;  // presence x core gain after focus

    // Interval braces: the brightest active slot.
    float brace_brightness = 0.0f;
    float brace_tension = 0.0f;
    float brace_beat_hz = 0.0f;
    float brace_final = 0.0f;  // fx.y

    // Onsets, blooms and the melodic current.
    float onset_value = 0.0f;
    float bloom_threshold = 0.0f;
    bool bloom_fired = false;
    float onset_mean = 0.0f;
    float onset_sd = 0.0f;
    float trace_pulse_clarity = 0.0f;
    float trace_sigma = 0.0f;
    float trace_threshold = 0.0f;
    float trace_concentration = 0.0f;
    bool trace_fired = false;
    float current_final = 0.0f;  // onset_profile_tuning.z
    float bloom_brightness = 0.0f;  // newest live bloom
    float bloom_density = 0.0f;
    float bloom_bias = 0.0f;
    float bloom_final = 0.0f;  // fx.z

    // Pulse breathing.
    float pulse_clarity_target = 0.0f;
    float pulse_clarity = 0.0f;
    float pulse_rate_hz = 0.0f;
    float pulse_fade = 0.0f;
    float pulse_final = 0.0f;  // air.z

    // Roughness tremor.
    float roughness_asper = 0.0f;
    float roughness_level_target = 0.0f;
    float tremor_level = 0.0f;
    float tremor_final = 0.0f;  // fx.x

    // Colour temperature.
    float sharpness_acum = 0.0f;
    float temperature_loudness_sone = 0.0f;
    float temperature_target = 0.0f;
    float temperature = 0.0f;
    float temperature_final = 0.0f;  // air.w

    // Vibrato ray.
    float vibrato_rate_hz = 0.0f;
    float vibrato_depth_cents = 0.0f;
    float vibrato_confidence = 0.0f;
    float vibrato_fade = 0.0f;
    float ray_final = 0.0f;  // fx.w

    // Counts drawn this frame.
    uint32_t braces = 0;
    uint32_t current_events = 0;
    uint32_t blooms = 0;
    uint32_t rays = 0;
};

}  // namespace scene::chroma_disk2
