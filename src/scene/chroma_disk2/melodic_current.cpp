// The melodic current: tonal-novelty events whose rising spectrum forms a localised island on the
// pitch circle become short comets; consecutive accepted events link, and a 24 x 24 memory of
// quarter-tone steps learns which steps recur.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/chroma_disk2/shading.hpp"
#include "scene/chroma_disk2/stages.hpp"
#include "util/panic.hpp"

namespace scene::chroma_disk2 {
namespace {

// The pitch circle is split into this many classes; kernels and the transition memory are indexed
// by them, and the memory holds kClasses x kClasses cells stored row-major.
constexpr std::size_t kClasses = kPitchClasses24;
using Kernel = std::array<float, kClasses>;

// An island is a run of bins of the density mask that lie above the noise floor; its position is a
// weighted helix coordinate clamped to 0..1295, and its mass is the sum of each bin's normalised
// weight raised to 1.35.
struct Island {
    float position = 0.0f;
    float mass = 0.0f;
};

// Folds a helix position into one turn of 144, maps it to a class coordinate 0..24 and returns an
// unnormalised Gaussian over circular class distance, with sigma of two classes. Example: position
// 150 folds to 6, so c = 1; class 1 gets 1, and classes 3 and 23, both two classes away, get
// exp(-0.5) ≈ 0.61.
Kernel class_kernel(float position) {
    float folded = std::fmod(position, 144.0f);
    // fmod keeps the sign of its input, so a negative position is lifted into 0..144 here.
    if (folded < 0.0f) folded += 144.0f;
    const float c = folded / 144.0f * 24.0f;
    Kernel k{};
    for (std::size_t j = 0; j < kClasses; ++j) {
        const float diff = std::fabs(static_cast<float>(j) - c);
        const float dist = std::min(diff, 24.0f - diff) / 2.0f;
        k[j] = std::exp(-0.5f * dist * dist);
    }
    return k;
}

// NaN, infinities, zero and negatives all become 0, so later sums and sorts see only usable
// weights.
float sanitised(float x) { return std::isfinite(x) && x > 0.0f ? x : 0.0f; }

// Islands of the profile's density mask, heaviest first (equal masses in circle order); returns
// how many were found (at most kFoldBins / 2 can exist).
std::size_t find_islands(const OnsetProfile& profile, std::array<Island, kFoldBins>& islands) {
    std::array<float, kFoldBins> d{};
    for (std::size_t q = 0; q < kFoldBins; ++q) d[q] = sanitised(profile.entries[q].w);
    std::array<float, kFoldBins> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    // The floor sits 18% of the way from the 86th smallest bin value up to the maximum. Example: p
    // = 0.5 and m = 2.5 give a floor of 0.86 and a range of 1.64.
    const float p = sorted[85];
    const float m = sorted[kFoldBins - 1];
    const float floor_v = p + 0.18f * std::max(m - p, 0.0f);
    const float range = m - floor_v;
    // A flat profile, whose maximum does not clear the floor, or a non-finite range yields no
    // islands.
    if (!std::isfinite(range) || !(range > 1e-9f)) return 0;

    std::array<float, kFoldBins> w{};
    // Each bin is rescaled so the floor maps to 0 and the maximum to 1; bins below the floor clamp
    // to 0.
    for (std::size_t q = 0; q < kFoldBins; ++q) w[q] = std::clamp((d[q] - floor_v) / range, 0.0f, 1.0f);
    auto above = [&](std::size_t q) { return w[q] > 0.04f; };  // false for NaN

    // Start the walk just after a bin outside every island, so no island wraps past the start.
    std::size_t start = kFoldBins;
    for (std::size_t q = 0; q < kFoldBins; ++q) {
        if (!above(q)) {
            start = (q + 1) % kFoldBins;
            break;
        }
    }
    // When every bin is above the threshold there is no gap to start after, so the walk begins at
    // 0 and the whole ring forms a single island.
    const bool whole_ring = start == kFoldBins;
    if (whole_ring) start = 0;

    std::size_t count = 0;
    std::size_t i = 0;
    // Each maximal run of above-threshold bins becomes one island; the bound i + len < kFoldBins
    // stops a run from wrapping back over bins already walked.
    while (i < kFoldBins) {
        const std::size_t q0 = (start + i) % kFoldBins;
        if (!above(q0)) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        while (i + len < kFoldBins && above((start + i + len) % kFoldBins)) ++len;

        std::size_t peak = q0;
        for (std::size_t r = 0; r < len; ++r) {
            const std::size_t q = (start + i + r) % kFoldBins;
            if (w[q] >= w[peak]) peak = q;  // the later bin wins a tie
        }
        // A bin whose recorded helix position is not finite falls back to its own index.
        auto mean_pos = [&](std::size_t q) {
            const float x = profile.mean_position[q];
            return std::isfinite(x) ? x : static_cast<float>(q);
        };
        const float peak_pos = mean_pos(peak);
        float mass = 0.0f;
        float weighted = 0.0f;
        for (std::size_t r = 0; r < len; ++r) {
            const std::size_t q = (start + i + r) % kFoldBins;
            const float pos = mean_pos(q);
            // Each bin's position is moved by whole turns of 144 to lie within half a turn of the
            // peak, so an island that straddles a turn boundary averages in one turn. Example:
            // peak 140 and pos 2 give round(138/144) = 1, so 146.
            const float shifted = pos + 144.0f * std::round((peak_pos - pos) / 144.0f);
            // The 1.35 power makes strong bins count for more than weak ones in both the mass and
            // the centroid.
            const float wq = std::pow(w[q], 1.35f);
            mass += wq;
            weighted += wq * shifted;
        }
        if (std::isfinite(mass) && mass > 1e-9f) islands[count++] = {std::clamp(weighted / mass, 0.0f, 1295.0f), mass};
        i += len;
    }
    // The sort is stable, so islands of equal mass keep the order in which the walk found them.
    stable_sort_small(islands.begin(), islands.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const Island& a, const Island& b) { return a.mass > b.mass; });
    return count;
}

}  // namespace

// Accepts a tonal-novelty event as a comet, or rejects it. A rejection returns before any state
// changes, so a rejected event neither decays the memory nor becomes the predecessor. An accepted
// event turns its heaviest islands into glints, decays the transition memory, links to the
// predecessor when the gap fits, writes the record into a slot and becomes the next predecessor.
bool accept_trace_event(Chroma2State& state, const Chroma2Params& params, const TraceEvent& event) {
    const OnsetProfile& profile = *event.profile;
    // The negated comparisons also reject a NaN coverage or concentration.
    if (!(profile.coverage > 0.05f)) return false;
    // The concentration bar is clamped to 0..0.9, so any configured value is a reachable
    // threshold.
    if (!(profile.concentration >= std::min(std::max(params.attack_trace_min_concentration, 0.0f), 0.9f))) return false;

    std::array<Island, kFoldBins> islands;
    const std::size_t island_count = find_islands(profile, islands);
    if (island_count == 0) return false;  // nothing localised to anchor a comet on

    TraceRecord trace{};
    trace.glint_count = static_cast<uint32_t>(std::min<std::size_t>(island_count, kGlintsPerTrace));
    for (std::size_t g = 0; g < trace.glint_count; ++g) {
        // A glint's weight is the square root of its mass relative to the heaviest island, so
        // glint 0 starts at 1 and lighter islands get smaller weights.
        trace.glints[g] = {islands[g].position, std::min(std::sqrt(islands[g].mass / std::max(islands[0].mass, 1e-9f)), 1.0f)};
    }
    // The memory always learns from the heaviest island's class, even when a different glint is
    // later moved to the front.
    const Kernel k_a = class_kernel(islands[0].position);

    TransitionMemory& mem = state.transition_memory;
    const float t = event.time;
    // The cells halve for every 3 s of event time since the last accepted event. Example: 6 s
    // gives a factor of 0.25. Negative elapsed time causes no decay.
    const float decay = std::exp2(-std::max(t - mem.last_decay_time, 0.0f) / 3.0f);
    for (float& c : mem.cells) c *= decay;
    mem.last_decay_time = t;

    if (mem.has_predecessor) {
        const float gap = t - mem.predecessor_time;
        const float max_gap = std::clamp(params.attack_trace_max_link_gap_s, 0.2f, 0.65f);
        // A link forms only for gaps in (0.12 s, max_gap]; otherwise the record keeps no link gap
        // or strength from this event.
        if (gap > 0.12f && gap <= max_gap) {
            // Gap affinity is the larger of a Gaussian peaked at 0.203 s and a weaker one (0.52
            // high) peaked at 0.406 s. Example: a gap of 0.203 gives g = 1; a gap of 0.406 gives
            // a1 ≈ 0.001 and a2 = 0.52, so g = 0.52.
            const float a1 = std::exp(-0.5f * ((gap - 0.203f) / 0.055f) * ((gap - 0.203f) / 0.055f));
            const float a2 = 0.52f * std::exp(-0.5f * ((gap - 0.406f) / 0.09f) * ((gap - 0.406f) / 0.09f));
            const float g = std::min(a2 > a1 ? a2 : a1, 1.0f);

            const Kernel& k_p = mem.predecessor_kernel;
            // row is the predecessor's kernel pushed through the memory, giving how strongly each
            // class has followed classes like the predecessor's.
            Kernel row{};
            for (std::size_t i = 0; i < kClasses; ++i) {
                for (std::size_t j = 0; j < kClasses; ++j) row[j] += k_p[i] * mem.cells[i * kClasses + j];
            }
            std::size_t best = 0;
            float best_score = 0.0f;
            for (std::size_t gi = 0; gi < trace.glint_count; ++gi) {
                const Kernel k = class_kernel(trace.glints[gi].bin);
                float num = 0.0f;
                float den = 0.0f;
                for (std::size_t j = 0; j < kClasses; ++j) {
                    num += k[j] * row[j];
                    den += k[j];
                }
                // The 0.12 baseline lets glint weight decide when the memory is empty. With all
                // cells at 0, each score is 0.12 x weight, so glint 0 wins.
                const float score = trace.glints[gi].weight * (0.12f + 20.0f * num / std::max(den, 1e-9f));
                // gi == 0 seeds the best even with a zero score, and the strict comparison keeps
                // the earlier glint on ties.
                if (gi == 0 || score > best_score) {
                    best = gi;
                    best_score = score;
                }
            }
            // The chosen glint moves to the front; the previous front glint takes its slot.
            std::swap(trace.glints[0], trace.glints[best]);

            float expected = 0.0f;
            for (std::size_t j = 0; j < kClasses; ++j) expected += row[j] * k_a[j];
            // current_strength lies between 0.55g, when the memory predicts nothing, and g, when
            // the memory strongly expected the heaviest island's class.
            trace.current_strength = g * (0.55f + 0.45f * std::clamp(1.0f - std::exp(-30.0f * g * expected), 0.0f, 1.0f));

            // Concentration maps linearly from 0.1..0.55 onto 0.2..1, and its square root scales
            // the learning. Example: a concentration of 0.1 or less gives sqrt(0.2) ≈ 0.45 of g.
            const float amount = std::sqrt(std::clamp((profile.concentration - 0.1f) / 0.45f, 0.2f, 1.0f)) * g;
            for (std::size_t i = 0; i < kClasses; ++i) {
                // This outer-product update runs after scoring, so the event being linked is never
                // predicted by its own step.
                for (std::size_t j = 0; j < kClasses; ++j) mem.cells[i * kClasses + j] += amount * k_p[i] * k_a[j];
            }
            // pack_traces compares this gap with the spacing of drawn births to decide whether to
            // draw the link.
            trace.link_gap = gap;
        }
    }

    TraceRecord* slot = nullptr;
    for (TraceRecord& r : state.attack_traces) {
        if (!r.active) {
            slot = &r;
            break;
        }
    }
    // With every slot active, the record with the earliest birth is overwritten.
    if (slot == nullptr) {
        slot = &state.attack_traces[0];
        for (TraceRecord& r : state.attack_traces) {
            if (r.birth < slot->birth) slot = &r;
        }
    }
    trace.birth = t;
    // Strength is the excess over the threshold in units of 3 sd, clamped to 0.22..1. Example: an
    // excess of 1.5 sd gives 0.5.
    trace.strength = std::clamp((event.value - event.threshold) / (3.0f * event.sd + 1e-6f), 0.22f, 1.0f);
    trace.lifetime = std::clamp(params.attack_trace_lifetime_s, 0.35f, 1.5f);
    trace.concentration = profile.concentration;
    trace.active = true;
    *slot = trace;

    state.last_trace_time = t;
    // The predecessor is replaced even when no link formed, so the next event measures its gap
    // from this one.
    mem.has_predecessor = true;
    mem.predecessor_kernel = k_a;
    mem.predecessor_time = t;
    return true;
}

// Retires expired comets, orders the living ones by birth and writes their envelopes, links, glint
// positions and appearance settings into the scene uniforms.
void pack_traces(Chroma2State& state, const Chroma2Params& params, SceneUniforms& u) {
    std::array<TraceRecord*, kMaxTraces> live{};
    std::size_t count = 0;
    for (TraceRecord& r : state.attack_traces) {
        if (!r.active) continue;
        const float age = state.animation_clock - r.birth;
        if (!(age >= 0.0f && age < r.lifetime)) {
            // A record that has expired, or whose birth lies after the clock, is reset to a
            // default record, which also clears its active flag.
            r = TraceRecord{};
            continue;
        }
        live[count++] = &r;
    }
    // Oldest first, so live[k - 1] is the comet born just before live[k], which is the only one it
    // can link to.
    stable_sort_small(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const TraceRecord* a, const TraceRecord* b) { return a->birth < b->birth; });

    const RimParams rim{u.geom.x, u.geom.y, u.style.x, u.style.z};
    for (std::size_t k = 0; k < count; ++k) {
        const TraceRecord& r = *live[k];
        const float age = state.animation_clock - r.birth;
        // The loop above kept only records passing this same test against the same clock, so
        // failing it here means the state is broken.
        if (!(age >= 0.0f && age < r.lifetime)) util::panic("active attack trace must have a live presentation envelope");
        const float n = age / r.lifetime;
        const float attack = 1.0f - std::exp(-age / 0.02f);
        // Opacity rises with a 20 ms time constant and falls as (1 - n)^1.35 over the lifetime,
        // scaled by strength and by the square root of concentration.
        const float opacity = std::pow(1.0f - n, 1.35f) * attack * std::min(r.strength, 1.0f) *
                              std::sqrt(std::min(std::max(r.concentration, 0.0f), 1.0f));
        // -1 in z and w means no link is drawn.
        Vec4 out{opacity, age, -1.0f, -1.0f};
        if (k > 0 && r.current_strength >= 0.0f) {
            const float spacing = r.birth - live[k - 1]->birth;
            // The link is drawn only when the previous drawn comet is the one this event linked
            // to: their birth spacing must match the recorded gap within 1 ms. When that
            // predecessor was evicted or has expired, the spacing differs and the link is dropped.
            if (std::fabs(spacing - r.link_gap) <= 0.001f) {
                out.z = std::clamp(r.current_strength, -1.0f, 1.0f);
                // w is how far the link has grown, measured against 0.7 of the spacing clamped to
                // 0.12..0.24 s.
                out.w = age / std::clamp(0.7f * spacing, 0.12f, 0.24f);
            }
        }
        u.attack_traces[k] = out;

        for (std::size_t j = 0; j < r.glint_count; ++j) {
            const Glint& gl = r.glints[j];
            // The glint slots for trace k start at index 3 * k.
            Vec4& dst = u.attack_glints[3 * k + j];
            if (!std::isfinite(gl.bin)) {
                dst = {};
                continue;
            }
            // Only the fractional turn sets the angle; 0 turns points straight up, and the
            // unfolded bin is passed through in w.
            const float x = gl.bin / 144.0f;
            const float turns = x - std::floor(x);
            const float r1 = rim_radius(state.helix, rim, turns);
            const float angle = 2.0f * std::numbers::pi_v<float> * turns + std::numbers::pi_v<float> / 2.0f;
            dst = {r1 * std::cos(angle), r1 * std::sin(angle), gl.weight, gl.bin};
        }
    }
    u.counts.w = static_cast<float>(count);
    u.onset_profile_tuning.z = std::clamp(params.attack_trace_strength, 0.0f, 2.0f);

    const MelodicCurrentAppearance& m = params.melodic_current;
    // Each appearance setting is clamped to its allowed range before it reaches the shader.
    u.current_shape = {std::clamp(m.trail_length, 0.04f, 0.3f), std::clamp(m.ribbon_width, 0.35f, 2.5f),
                       std::clamp(m.aura_spread, 0.25f, 2.5f), std::clamp(m.head_size, 0.35f, 2.0f)};
    u.current_form = {std::clamp(m.head_form, 0.0f, 1.0f), std::clamp(m.braiding, 0.0f, 2.5f), std::clamp(m.twist, 0.0f, 5.0f),
                      std::clamp(m.internal_flow, 0.0f, 3.0f)};
    u.current_motion = {std::clamp(m.gesture_duration, 0.5f, 2.0f), std::clamp(m.attack_ease, 0.03f, 0.5f),
                        std::clamp(m.hold_phase, 0.1f, 1.4f), std::clamp(m.release_phase, 0.1f, 1.8f)};
    u.current_color = {std::clamp(m.spectral_color, 0.0f, 1.25f), std::clamp(m.saturation, 0.0f, 2.0f),
                       std::clamp(m.color_sweep, 0.0f, 1.0f), std::clamp(m.pearl_highlight, 0.0f, 2.0f)};
    u.current_material = {std::clamp(m.aura, 0.0f, 2.0f), std::clamp(m.relief, 0.0f, 1.5f),
                          std::clamp(m.repetition_emphasis, 0.0f, 2.0f), std::clamp(m.quiet_event_lift, 0.0f, 1.0f)};
    state.diagnostics.current_events = static_cast<uint32_t>(count);
}

}  // namespace scene::chroma_disk2
