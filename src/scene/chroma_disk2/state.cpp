/*
 * Fills the per-bin centre-frequency table once when the state is built, then puts every
 * per-stream value at its starting point. The constructor calls reset_stream_state itself, so a
 * new state and a reset one start from the same values.
 */
#include "scene/chroma_disk2/state.hpp"

#include <cmath>

namespace scene::chroma_disk2 {

Chroma2State::Chroma2State() {
    for (std::size_t k = 0; k < kTotalBins; ++k) {
        // Bin k sits k/144 octaves above 27.5 Hz, so 144 bins make an octave: k = 144 gives 55 Hz,
        // and k = 1295 is just under nine octaves up. helix_position is the inverse.
        cqt_centres_hz[k] = 27.5f * std::exp2(static_cast<float>(k) / 144.0f);
    }
    reset_stream_state(*this);
}

void reset_stream_state(Chroma2State& state) {
    state.helix.fill(0.0f);
    state.audibility_left.fill(1.0f);
    state.audibility_right.fill(1.0f);

    state.last_cqt_frame_index.reset();
    state.last_onset_position.reset();
    state.dissonance_frame_key.reset();
    state.roughness_frame_key.reset();

    for (BloomRecord& b : state.onset_blooms) b = BloomRecord{};
    for (TraceRecord& t : state.attack_traces) t = TraceRecord{};
    for (DyadSlot& d : state.dyad_slots) d = DyadSlot{};

    state.onset_mean = 0.0f;
    state.onset_variance = 0.0f;
    state.last_bloom_time = -10.0f;
    state.last_trace_time = -10.0f;

    state.transition_memory = TransitionMemory{};
    state.layers = LayerStates{};
    // The target starts flat at 1.0, the mean-one value a spread with nothing in it gives, while
    // the smoothed shape starts from 0.
    state.roughness_shape_target.fill(1.0f);
    state.roughness_shape.fill(0.0f);
    state.diagnostics = Chroma2Diagnostics{};
    state.animation_clock = 0.0f;
}

// Examples: 27.5 Hz gives 0 and 55 Hz gives 144. Frequencies below 27.5 Hz give negative
// positions.
float helix_position(float hz) { return 144.0f * std::log2(hz / 27.5f); }

}  // namespace scene::chroma_disk2
