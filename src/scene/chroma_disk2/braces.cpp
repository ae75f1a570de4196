// Interval braces: the analyzer's sensory-dissonance dyads, merged across ears, filtered by what
// the disk actually shows at both ends, and held in 16 slots that glide, fade and beat.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/chroma_disk2/shading.hpp"
#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kTensionScale = 0.180775f;  // Sethares dissonance of the roughest dyad
constexpr std::size_t kMaxCandidates = 32;  // 16 dyads per ear
// At most five of the ranked candidates become observations per dissonance frame; once five pass
// the brightness test, the rest are not examined.
constexpr std::size_t kMaxSelected = 5;

// One usable dyad from one ear, placed on the helix by its two frequencies and ranked by score()
// before selection.
struct Candidate {
    float p1 = 0.0f;
    float p2 = 0.0f;
    float tension = 0.0f;
    float beat = 0.0f;
    float strength = 0.0f;
    float confidence = 0.0f;
    // Ranking key. For example, strength 0.8 with ear confidence 0.5 scores 0.4, below a dyad of
    // strength 0.5 from an ear with confidence 1.
    float score() const { return strength * confidence; }
};

// A candidate that passed selection. Its confidence and the disk's drive are already folded into
// brightness, which becomes a slot's brightness target.
struct Observation {
    float p1 = 0.0f;
    float p2 = 0.0f;
    float brightness = 0.0f;
    float tension = 0.0f;
    float beat = 0.0f;
};

// A dissonance that is not a number reads as none.
float tension_of(const analysis::store::Dyad& d) { return at_most(at_least(d.roughness, 0.0f) / kTensionScale, 1.0f); }

// Rejects non-finite, zero or negative frequencies, inverted or equal pairs, and non-positive
// weights. Roughness is not checked here, because tension_of clamps it.
bool valid(const analysis::store::Dyad& d) {
    return std::isfinite(d.low_hz) && std::isfinite(d.high_hz) && d.low_hz > 0.0f && d.low_hz < d.high_hz &&
           std::isfinite(d.weight) && d.weight > 0.0f;
}

// Works in two passes over one ear. The first pass finds the largest weight × tension among valid
// dyads and uses it as the normalizer, so the ear's roughest weighted dyad gets strength 1. The
// 1e-9 floor keeps the division finite when every tension is zero; strengths are then 0. The
// second pass appends candidates to the array shared by both ears, so a right-ear dyad can merge
// with a left-ear one.
void collect(const analysis::store::DissonanceChannel& ear, std::array<Candidate, kMaxCandidates>& out, std::size_t& count) {
    if (!ear.dyads) return;
    float norm = 0.0f;
    for (const auto& d : *ear.dyads) {
        if (valid(d)) norm = std::max(norm, d.weight * tension_of(d));
    }
    norm = std::max(norm, 1e-9f);
    const float confidence = clamp_to(ear.confidence, 0.0f, 1.0f);
    for (const auto& d : *ear.dyads) {
        if (!valid(d)) continue;
        Candidate c;
        // Frequencies that map off the ends of the helix are pinned to 0 or 1295, so positions
        // always stay inside the helix coordinate range.
        c.p1 = std::clamp(helix_position(d.low_hz), 0.0f, 1295.0f);
        c.p2 = std::clamp(helix_position(d.high_hz), 0.0f, 1295.0f);
        c.tension = tension_of(d);
        // The beat is the raw frequency difference. For example, 440 Hz against 446 Hz gives a 6
        // Hz beat.
        c.beat = d.high_hz - d.low_hz;
        // For example, weight 0.5 and tension 0.4 with a normalizer of 0.4 gives strength 0.5.
        c.strength = at_most(d.weight * c.tension / norm, 1.0f);
        c.confidence = confidence;

        bool merged = false;
        for (std::size_t i = 0; i < count; ++i) {
            // Dyads whose two ends both lie within 6 helix units of an existing candidate count as
            // the same interval, and only the higher-scoring one is kept.
            if (std::fabs(out[i].p1 - c.p1) <= 6.0f && std::fabs(out[i].p2 - c.p2) <= 6.0f) {
                if (c.score() > out[i].score()) out[i] = c;
                merged = true;
                break;
            }
        }
        // Once the array is full, further distinct dyads are dropped.
        if (!merged && count < kMaxCandidates) out[count++] = c;
    }
}

// Runs the candidate and slot-claiming steps for a new dissonance frame (or its disappearance).
void claim_slots(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame,
                 const analysis::store::DissonanceFrame* dis) {
    std::array<Candidate, kMaxCandidates> cands;
    std::size_t count = 0;
    // A null frame collects nothing, so every active slot is sent toward zero brightness at the
    // end of claim_slots.
    if (dis != nullptr) {
        collect(dis->left, cands, count);
        if (frame.two_ears) collect(dis->right, cands, count);
    }
    // Sorts in descending score order, so selection starts from the strongest candidates.
    stable_sort_small(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(count),
                      [](const Candidate& a, const Candidate& b) { return a.score() > b.score(); });

    std::array<Observation, kMaxSelected> selected;
    std::size_t n_selected = 0;
    const float gain = params.disk_gain * state.layers.exposure;
    // Warm-up scales every brightness. At 0, which is also the value for a null frame, nothing
    // passes the 0.01 test.
    const float warm = dis ? clamp_to(dis->timing.warm_up, 0.0f, 1.0f) : 0.0f;
    for (std::size_t i = 0; i < count && n_selected < kMaxSelected; ++i) {
        const Candidate& c = cands[i];
        // Taking the minimum of the two ends means a dyad shows only where the disk is driven at
        // both ends.
        const float drive = std::min(folded_drive_sum(state.helix, c.p1, gain), folded_drive_sum(state.helix, c.p2, gain));
        // Full brightness needs drive of at least 0.006 at both ends. The 1.35 power dims weaker
        // pairs; for example, strength 0.5 becomes about 0.39 before the other factors.
        const float brightness =
            std::pow(c.strength, 1.35f) * c.confidence * warm * smootherstep01(std::clamp(drive / 0.006f, 0.0f, 1.0f));
        if (brightness > 0.01f) selected[n_selected++] = {c.p1, c.p2, brightness, c.tension, c.beat};
    }

    // Marks slots already given an observation this frame, so no slot can serve two observations.
    std::array<bool, kMaxDyadSlots> claimed{};
    for (std::size_t i = 0; i < n_selected; ++i) {
        const Observation& o = selected[i];
        int match = -1;
        float best = 0.0f;
        // Finds the nearest active, unclaimed slot with both ends within 6 units, comparing by
        // summed distance.
        for (std::size_t s = 0; s < kMaxDyadSlots; ++s) {
            const DyadSlot& slot = state.dyad_slots[s];
            if (!slot.active || claimed[s]) continue;
            const float d1 = std::fabs(slot.position[0] - o.p1);
            const float d2 = std::fabs(slot.position[1] - o.p2);
            if (d1 > 6.0f || d2 > 6.0f) continue;
            if (match < 0 || d1 + d2 < best) {
                match = static_cast<int>(s);
                best = d1 + d2;
            }
        }
        // A matched slot only receives new targets. The glide toward them happens each frame in
        // dyad_uniforms.
        if (match >= 0) {
            DyadSlot& slot = state.dyad_slots[static_cast<std::size_t>(match)];
            slot.target_position = {o.p1, o.p2};
            slot.brightness_target = o.brightness;
            slot.tension_target = o.tension;
            slot.beat_target = o.beat;
            claimed[static_cast<std::size_t>(match)] = true;
            continue;
        }
        // Looks for a reusable slot: unclaimed, with a zero target, and dimmer than 0.06. Inactive
        // slots qualify because a reset slot is dark. Among these, the dimmest wins. The negated
        // comparison also rejects a NaN brightness.
        int reuse = -1;
        for (std::size_t s = 0; s < kMaxDyadSlots; ++s) {
            const DyadSlot& slot = state.dyad_slots[s];
            if (claimed[s] || slot.brightness_target > 0.0f || !(slot.brightness < 0.06f)) continue;
            if (reuse < 0 || slot.brightness < state.dyad_slots[static_cast<std::size_t>(reuse)].brightness) reuse = static_cast<int>(s);
        }
        if (reuse < 0) continue;  // every slot is busy: the observation is dropped
        DyadSlot& slot = state.dyad_slots[static_cast<std::size_t>(reuse)];
        // The slot is reset, and its position and target are set equal, so a new brace appears in
        // place instead of gliding in. Its brightness starts at 0 and rises toward the target.
        slot = DyadSlot{};
        slot.position = slot.target_position = {o.p1, o.p2};
        slot.brightness = 0.0f;
        slot.brightness_target = o.brightness;
        slot.tension = slot.tension_target = o.tension;
        slot.beat = slot.beat_target = o.beat;
        // Starting the phase at π makes cos(phase) equal −1, so the beat dimming term begins at
        // zero.
        slot.phase = std::numbers::pi_v<float>;
        slot.active = true;
        claimed[static_cast<std::size_t>(reuse)] = true;
    }
    // Active slots that no observation claimed get a zero target, so they fade out instead of
    // vanishing.
    for (std::size_t s = 0; s < kMaxDyadSlots; ++s) {
        if (state.dyad_slots[s].active && !claimed[s]) state.dyad_slots[s].brightness_target = 0.0f;
    }
}

}  // namespace

// Re-runs slot claiming only when the newest frame's timing position differs from the stored key.
// When the dissonance data disappears, one null claim fades every slot and clears the key. On
// every frame, each active slot then glides toward its targets, its beat phase advances, and up to
// kMaxDyads brace entries plus diagnostics are written.
void dyad_uniforms(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, SceneUniforms& u) {
    const auto* dis = newest(frame.snapshot->dissonance);
    if (dis != nullptr) {
        if (!state.dissonance_frame_key || *state.dissonance_frame_key != dis->timing.position) {
            claim_slots(state, params, frame, dis);
            state.dissonance_frame_key = dis->timing.position;
        }
    } else if (state.dissonance_frame_key) {
        claim_slots(state, params, frame, nullptr);
        state.dissonance_frame_key.reset();
    }

    for (DyadSlot& s : state.dyad_slots) {
        if (!s.active) continue;
        smooth_toward(s.position[0], s.target_position[0], frame.dt, 0.14f, frame.live);
        smooth_toward(s.position[1], s.target_position[1], frame.dt, 0.14f, frame.live);
        smooth_toward(s.tension, s.tension_target, frame.dt, 0.2f, frame.live);
        smooth_toward(s.beat, s.beat_target, frame.dt, 0.2f, frame.live);
        // Brightness uses 0.12 while rising toward its target and 0.32 while falling.
        smooth_toward(s.brightness, s.brightness_target, frame.dt, s.brightness < s.brightness_target ? 0.12f : 0.32f, frame.live);
        // A slot is freed only once its target is zero or NaN and its brightness has decayed below
        // 0.001.
        if (!(s.brightness_target > 0.0f) && s.brightness < 0.001f) s = DyadSlot{};
    }

    Chroma2Diagnostics& d = state.diagnostics;
    d.brace_brightness = d.brace_tension = d.brace_beat_hz = 0.0f;
    const DyadSlot* brightest = nullptr;
    std::size_t count = 0;
    for (DyadSlot& s : state.dyad_slots) {
        if (!s.active) continue;
        if (brightest == nullptr || s.brightness > brightest->brightness) brightest = &s;
        // The phase advances only for beats above 0.3 Hz and wraps into [0, 2π). For example, 6 Hz
        // at dt = 1/60 adds 0.2π per frame.
        if (s.beat > 0.3f) s.phase = std::fmod(s.phase + kTwoPi * s.beat * frame.dt, kTwoPi);
        const float fade = display_fade(s.beat, frame.frame_rate);
        const float tension = std::clamp(s.tension, 0.0f, 1.0f);
        // The beat dims a brace by at most 24%, reached when tension is 1, fade is 1 and
        // cos(phase) is 1, giving a factor of 0.76.
        const float out = s.brightness * (1.0f - 0.24f * tension * fade * (0.5f + 0.5f * std::cos(s.phase)));
        // When arc_strength is zero, slots still glide and diagnostics still report the brightest
        // slot, but no brace is emitted. Slots beyond kMaxDyads are skipped.
        if (out > 0.001f && params.arc_strength > 0.0f && count < kMaxDyads) {
            u.dyads[count++] = {s.position[0], s.position[1], out, tension};
        }
    }
    u.counts.x = static_cast<float>(count);
    // The arc strength is clamped to 0–2, the same span as its control row.
    u.fx.y = std::min(std::max(params.arc_strength, 0.0f), 2.0f);

    d.braces = static_cast<uint32_t>(count);
    if (brightest != nullptr) {
        d.brace_brightness = brightest->brightness;
        d.brace_tension = brightest->tension;
        d.brace_beat_hz = brightest->beat;
    }
}

}  // namespace scene::chroma_disk2
