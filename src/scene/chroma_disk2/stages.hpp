#pragma once
// The stages of one Chroma 2 frame, in the order `step` runs them: frame step and freeze, hearing
// gates, exposure and root core, onsets and blooms with the melodic current, interval braces,
// rays and ambient percepts. Each is a plain function over the scene state, the settings and the
// frame's values, so each is tested on its own without a GPU.
#include <cmath>
#include <cstdint>
#include <span>

#include "analysis/store/snapshot.hpp"
#include "scene/chroma_disk2/settings.hpp"
#include "scene/chroma_disk2/state.hpp"
#include "scene/chroma_disk2/uniforms.hpp"

namespace scene::chroma_disk2 {

// What the frame step decides for the rest of the frame.
struct FrameValues {
    const analysis::store::FeatureStoreSnapshot* snapshot = nullptr;  // live or frozen
    bool live = true;
    float dt = 0.0f;          // clock seconds this frame (0 while frozen)
    float frame_rate = 1.0f;  // at least 1
    bool two_ears = false;
    const analysis::store::StereoF32Frame* cqt_frame = nullptr;  // newest constant-Q magnitudes
    uint64_t steps = 1;       // hops the constant-Q frame advanced, at least 1
    bool new_frame = false;
};

// The newest frame of a history, or null when it holds none.
template <class T>
const T* newest(const analysis::store::RingHistory<T>& history) {
    return history.empty() ? nullptr : &history.newest();
}

// Stable insertion sort for the short lists of a frame (std::stable_sort may allocate).
template <class It, class Less>
void stable_sort_small(It first, It last, Less less) {
    for (It i = first; i != last; ++i) {
        auto value = std::move(*i);
        It j = i;
        while (j != first && less(value, *(j - 1))) {
            *j = std::move(*(j - 1));
            --j;
        }
        *j = std::move(value);
    }
}

// Guards over frame values. std::max(x, lo) keeps a NaN first argument, and a NaN kept in a
// smoothed state or a running statistic never leaves it; these read a NaN as their bound.
inline float at_least(float x, float lo) { return x > lo ? x : lo; }
inline float at_most(float x, float hi) { return x < hi ? x : hi; }
inline float clamp_to(float x, float lo, float hi) { return at_most(at_least(x, lo), hi); }  // NaN: lo
// A frame value that is not finite counts as 0.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }
// x / (x + h) for x >= 0, with the limit 1 for an infinite x (inf / inf would be NaN).
inline float saturation(float x, float h) { return x < INFINITY ? x / (x + h) : 1.0f; }

// Moves a smoothed value toward its target with time constant tau while live; takes the target
// while frozen.
inline void smooth_toward(float& value, float target, float dt, float tau, bool live) {
    if (!live) {
        value = target;
        return;
    }
    value += (target - value) * (1.0f - std::exp(-dt / tau));
}
// The same with the factor 1 - exp(-dt / tau) computed once for many values.
inline void smooth_toward_by(float& value, float target, float factor, bool live) {
    value = live ? value + (target - value) * factor : target;
}

// The display fade of a flicker rate r at a frame rate: 1 up to 0.72 C, 0 from C = clamp(0.22 fps,
// 2, 14) Hz, linear between.
float display_fade(float rate_hz, float frame_rate);

// ---- Frame step and freeze ----
FrameValues frame_step(Chroma2State& state, const analysis::store::FeatureStoreSnapshot& live_snapshot, float raw_dt,
                       float smoothed_frame_rate);
void build_rate_tables(Chroma2State& state, float sample_rate, uint64_t hop);
void ensure_tonal_map(Chroma2State& state, const analysis::store::TonalityHmsFrame* tonality);

// ---- Hearing gates and stereo fold: helix and diagnostics.hearing ----
void hearing_stage(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame);

// ---- Exposure, root core and drive ----
// The drive summed over the nine octaves at one pitch class (position in helix bins).
float folded_drive_sum(std::span<const float> helix, float position, float gain);
void exposure_stage(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);
void root_stage(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);

// ---- Onset events, blooms and the melodic current ----
// Pulse clarity that lowers the trace threshold: max over the ears, at most 1, times the warm-up.
float trace_pulse_clarity(const analysis::store::ModulationFrame* modulation, bool two_ears);
// Stable seed in [0, 1] from an onset frame's sample position.
float onset_seed(uint64_t position);
// The 144-bin colour profile of the positive flux of one block (empty when `flux` is null).
void build_onset_profile(const analysis::store::StereoOnsetFluxFrame* flux, bool two_ears, OnsetProfile& out);
void process_onset_events(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, float clarity);
void pack_blooms(Chroma2State& state, const Chroma2Params& params, SceneUniforms& u);

struct TraceEvent {
    float time = 0.0f;
    float value = 0.0f;
    float threshold = 0.0f;
    float sd = 0.0f;
    const OnsetProfile* profile = nullptr;
};
// Accepts or rejects one tonal-novelty event; true when a trace was born.
bool accept_trace_event(Chroma2State& state, const Chroma2Params& params, const TraceEvent& event);
// Needs u.geom and u.style filled: the glints sit on the rim this frame draws.
void pack_traces(Chroma2State& state, const Chroma2Params& params, SceneUniforms& u);

// ---- Interval braces, rays and ambient percepts ----
void dyad_uniforms(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);
void ray_uniforms(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);
void noise_air(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);
void roughness_tremor(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);
void pulse_breathing(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);
void colour_temperature(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u);

// The helix positions of each band's edges (midpoints between Bark centres, solved for Hz by
// bisection); returns how many bands were filled.
std::size_t roughness_band_spans(std::span<const float> bark_centres, std::span<BandSpan> out);
// The spread of half-Bark bands of specific roughness onto the 144 fold bins, mean one (all 1.0
// when there is nothing to spread).
void roughness_shape_from_bands(std::span<const BandSpan> spans, std::span<const float> values,
                                std::array<float, kFoldBins>& out);
void roughness_shape_from_bands(std::span<const float> bark_centres, std::span<const float> values,
                                std::array<float, kFoldBins>& out);

// ---- Whole frame ----
// Zeroes the focusable layer gains that the focus does not keep.
void apply_focus(PerceptFocus focus, SceneUniforms& u);

// One display frame: every stage in order, then the focus; writes the helix (in `state`), the
// uniform record and the diagnostics. Allocates nothing once the tables exist, except when a
// freeze captures a snapshot.
void step(Chroma2State& state, const Chroma2Settings& settings, const analysis::store::FeatureStoreSnapshot& live_snapshot,
          float raw_dt, float smoothed_frame_rate, SceneUniforms& u);

}  // namespace scene::chroma_disk2
