// One Chroma 2 display frame: the stages in their fixed order, the geometry lanes, and the layer
// focus applied last so it never changes analysis, smoothing or events.
#include <algorithm>

#include "scene/chroma_disk2/controls.hpp"
#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {

// With focus all, nothing changes. Otherwise the gain of every listed layer except the focused one
// is set to 0. The attack trace clears both the trace-strength lane and each trace's x lane.
void apply_focus(PerceptFocus focus, SceneUniforms& u) {
    if (focus == PerceptFocus::all) return;
    auto keep = [focus](PerceptFocus layer) { return focus == layer; };
    if (!keep(PerceptFocus::root_core)) u.root.z = 0.0f;
    if (!keep(PerceptFocus::interval_arcs)) u.fx.y = 0.0f;
    if (!keep(PerceptFocus::attack_trace)) {
        u.onset_profile_tuning.z = 0.0f;
        for (Vec4& t : u.attack_traces) t.x = 0.0f;
    }
    if (!keep(PerceptFocus::onset_blooms)) u.fx.z = 0.0f;
    if (!keep(PerceptFocus::noise_air)) u.air.y = 0.0f;
    if (!keep(PerceptFocus::pulse_breathing)) u.air.z = 0.0f;
    if (!keep(PerceptFocus::roughness_tremor)) u.fx.x = 0.0f;
    if (!keep(PerceptFocus::sharpness_temperature)) u.air.w = 0.0f;
    if (!keep(PerceptFocus::pitch_rays)) u.fx.w = 0.0f;
}

void step(Chroma2State& state, const Chroma2Settings& settings, const analysis::store::FeatureStoreSnapshot& live_snapshot,
          float raw_dt, float smoothed_frame_rate, SceneUniforms& u) {
    const Chroma2Params& p = settings.params;
    // Clears the record each frame, so any lane that no stage writes reaches the GPU as 0.
    u = SceneUniforms{};
    using P = Chroma2Params;
    // The geometry and style lanes come from the settings before any stage runs, because
    // pack_traces computes glints on the rim from u.geom and u.style.
    u.geom = {in_range<&P::inner_radius>(p), in_range<&P::base_radius>(p), in_range<&P::edge_softness>(p),
              in_range<&P::band_softness>(p)};
    u.style.x = in_range<&P::peak_narrowing>(p);
    u.style.y = in_range<&P::glow_strength>(p);
    u.halo_shape = {in_range<&P::halo_emission_ramp>(p), in_range<&P::halo_angular_support>(p), 0.0f, 0.0f};

    // frame_step must run first. It picks the live or frozen snapshot, dt and the cqt frame that
    // every later stage reads.
    const FrameValues frame = frame_step(state, live_snapshot, raw_dt, smoothed_frame_rate);
    hearing_stage(state, p, frame);
    exposure_stage(state, p, frame, u);
    root_stage(state, p, frame, u);

    // newest yields null when the modulation history is empty, and trace_pulse_clarity receives
    // that null.
    const float clarity = trace_pulse_clarity(newest(frame.snapshot->modulation), frame.two_ears);
    process_onset_events(state, p, frame, clarity);
    pack_blooms(state, p, u);
    pack_traces(state, p, u);

    dyad_uniforms(state, p, frame, u);
    ray_uniforms(state, p, frame, u);
    noise_air(state, p, frame, u);
    roughness_tremor(state, p, frame, u);
    pulse_breathing(state, p, frame, u);
    colour_temperature(state, p, frame, u);

    apply_focus(settings.percept_focus, u);

    // The diagnostics are read after the focus, so they report what is actually drawn. root_final
    // caps the core gain at 1: z = 1.4 with presence w = 0.5 gives 0.5.
    Chroma2Diagnostics& d = state.diagnostics;
    d.root_final = u.root.w * std::min(u.root.z, 1.0f);
    d.brace_final = u.fx.y;
    d.current_final = u.onset_profile_tuning.z;
    d.bloom_final = u.fx.z;
    d.noisiness_final = u.air.x * u.air.y;
    d.pulse_final = u.air.z;
    d.tremor_final = u.fx.x;
    d.temperature_final = u.air.w;
    d.ray_final = u.fx.w;
}

}  // namespace scene::chroma_disk2
