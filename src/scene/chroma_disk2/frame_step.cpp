// Which snapshot a frame works on, how far the clock moves, whether the stream changed, how many
// hops the constant-Q frame advanced, and the per-bin tables that follow the stream's rate.
#include <algorithm>
#include <bit>
#include <cmath>

#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {

using analysis::store::FeatureStoreSnapshot;

// Fades a display element out as its rate nears what the frame rate can show. c is 22% of the
// frame rate, held to 2..14 Hz; the fade is full below 72% of c and zero from c up. At 60 fps c =
// 13.2, so an 11 Hz rate gives (11 - 9.504) / 3.696 = 0.40 and a fade of 0.60.
float display_fade(float rate_hz, float frame_rate) {
    const float c = clamp_to(0.22f * frame_rate, 2.0f, 14.0f);
    const float l = 0.72f * c;
    const float s = std::max(c - l, 0.001f);
    return 1.0f - clamp_to((at_least(rate_hz, 0.1f) - l) / s, 0.0f, 1.0f);
}

void build_rate_tables(Chroma2State& state, float sample_rate, uint64_t hop) {
    const float sr = sample_rate;
    const uint64_t h = std::max<uint64_t>(hop, 1);
    const float bin_hz = at_least(sr / 2048.0f, 1.1920929e-7f);
    const float hop_seconds = static_cast<float>(h) / at_least(sr, 1.0f);
    for (std::size_t k = 0; k < kTotalBins; ++k) {
        const float f = state.cqt_centres_hz[k];
        // Each CQT centre becomes a fractional index on a grid of sr/2048 Hz. At 48 kHz, 440 Hz
        // lands at 18.77, which interpolate_map reads between entries 18 and 19.
        state.stft_bin_positions[k] = f / bin_hz;
        // The smoothing time is 10/f seconds, held to 0.12..0.6 s: 440 Hz gives 0.12 s and 20 Hz
        // gives 0.5 s. The coefficient is the share of the gap closed in one hop.
        const float tau = std::max(std::clamp(10.0f / std::max(f, 1.0f), 0.12f, 0.6f), 0.001f);
        state.gate_coefficients[k] = 1.0f - std::exp(-hop_seconds / tau);
    }
    state.rate_tables_built = true;
    // Zeroing the cached step count makes hearing_stage recompute gate_keep from the new
    // coefficients.
    state.gate_keep_steps = 0;
    state.table_rate = sr;
    state.table_hop = h;
}

void ensure_tonal_map(Chroma2State& state, const analysis::store::TonalityHmsFrame* tonality) {
    if (tonality == nullptr) return;
    const auto& centres_ptr = tonality->band_centres_hz;
    // When the pointer differs but the contents are equal, only the pointer is adopted, so the
    // next check returns without a rebuild.
    if (state.tonal_map_built && state.tonal_map_source != centres_ptr && state.tonal_map_source && centres_ptr &&
        *state.tonal_map_source == *centres_ptr) {
        state.tonal_map_source = centres_ptr;  // another copy of the same table: nothing to rebuild
    }
    if (state.tonal_map_built && state.tonal_map_source == centres_ptr) return;
    const std::size_t bands = centres_ptr ? centres_ptr->size() : 0;
    for (std::size_t k = 0; k < kTotalBins; ++k) {
        TonalMapEntry entry{};
        if (bands > 0) {
            const auto& c = *centres_ptr;
            const float f = state.cqt_centres_hz[k];
            // h is the first band whose centre is at or above f. A bin above every centre uses the
            // last band alone. A bin at or below the first centre, or any bin when there are no
            // bands, keeps the default-constructed entry.
            const auto it = std::find_if(c.begin(), c.end(), [f](float centre) { return centre >= f; });
            if (it == c.end()) {
                entry = {static_cast<uint32_t>(bands - 1), 0.0f};
            } else if (it != c.begin()) {
                const std::size_t h = static_cast<std::size_t>(it - c.begin());
                const float lo = c[h - 1];
                const float hi = c[h];
                entry.band = static_cast<uint32_t>(h - 1);
                entry.fraction = lo < hi ? std::clamp((f - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
            }
        }
        state.tonal_map[k] = entry;
    }
    state.tonal_map_built = true;
    state.tonal_map_source = centres_ptr;
}

FrameValues frame_step(Chroma2State& state, const FeatureStoreSnapshot& live_snapshot, float raw_dt,
                       float smoothed_frame_rate) {
    FrameValues fv;
    const float frame_rate = std::isfinite(smoothed_frame_rate) ? smoothed_frame_rate : 1.0f;

    // Freeze capture: a copy of the live snapshot's histories (payloads stay shared).
    if (state.freeze_enabled && (!state.frozen_snapshot || state.recapture_pending)) {
        const bool had_frozen = static_cast<bool>(state.frozen_snapshot);
        state.frozen_snapshot = std::make_shared<const FeatureStoreSnapshot>(live_snapshot);
        state.frozen_frame_rate = frame_rate;
        state.recapture_pending = false;
        // A re-capture replaces an earlier frozen copy, so the frame and onset keys are cleared
        // and the stages treat the new copy as a first frame.
        if (had_frozen) {
            state.last_cqt_frame_index.reset();
            state.last_onset_position.reset();
            state.dissonance_frame_key.reset();
            state.roughness_frame_key.reset();
        }
    }

    if (state.freeze_enabled && state.frozen_snapshot) {
        fv.snapshot = state.frozen_snapshot.get();
        fv.frame_rate = std::max(state.frozen_frame_rate, 1.0f);
        fv.dt = 0.0f;
        fv.live = false;
    } else {
        // A non-finite frame time moves the clock by nothing rather than poisoning it.
        fv.dt = std::isfinite(raw_dt) ? std::clamp(raw_dt, 0.0f, 1.0f) : 0.0f;
        // Leaving freeze resets the stream state and forgets the identity, so the live stream does
        // not resume from state built on the frozen copy.
        if (state.frozen_snapshot) {
            state.frozen_snapshot.reset();
            reset_stream_state(state);
            state.stream_identity.reset();
        }
        state.animation_clock += fv.dt;
        fv.live = true;
        fv.snapshot = &live_snapshot;
        fv.frame_rate = std::max(frame_rate, 1.0f);
    }
    const FeatureStoreSnapshot& snap = *fv.snapshot;

    // The sample rate is compared by its bits, so a NaN rate still equals itself. Any change of
    // generation or rate resets the stream state.
    const StreamIdentity key{snap.generation, std::bit_cast<uint32_t>(snap.sample_rate)};
    if (state.stream_identity && *state.stream_identity != key) reset_stream_state(state);
    state.stream_identity = key;

    fv.two_ears = snap.presentation != analysis::store::kNoPresentation && snap.presentation != 0;

    fv.cqt_frame = newest(snap.cqt_magnitude);
    if (fv.cqt_frame != nullptr) {
        const uint64_t f = fv.cqt_frame->frame_index;
        const uint64_t hop = std::max<uint64_t>(fv.cqt_frame->hop, 1);
        if (!state.last_cqt_frame_index) {
            fv.steps = 1;
            fv.new_frame = true;
        } else if (f == *state.last_cqt_frame_index) {
            fv.steps = 1;
            fv.new_frame = false;
            if (fv.live) {
                for (float& h : state.helix) h *= 0.995f;
            }
        } else {
            const uint64_t last = *state.last_cqt_frame_index;
            // Steps is the number of whole hops between the indices, at least 1: going from 1000
            // to 1512 with a hop of 256 gives 2. An index that went backwards counts as 1.
            fv.steps = last <= f ? std::max<uint64_t>((f - last) / hop, 1) : 1;
            fv.new_frame = true;
        }
        if (fv.new_frame) state.last_cqt_frame_index = f;

        const float sr = fv.cqt_frame->sample_rate;
        if (!state.rate_tables_built || std::bit_cast<uint32_t>(sr) != std::bit_cast<uint32_t>(state.table_rate) ||
            hop != state.table_hop) {
            build_rate_tables(state, sr, hop);
        }
    } else if (fv.live) {
        // With no CQT frame at all, the live helix decays by 3% per rendered frame.
        for (float& h : state.helix) h *= 0.97f;
    }

    ensure_tonal_map(state, newest(snap.tonality_hms));
    return fv;
}

}  // namespace scene::chroma_disk2
