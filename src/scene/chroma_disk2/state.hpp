#pragma once
// Everything the Chroma 2 scene carries from one display frame to the next besides its settings and
// GPU objects: the helix, the per-bin tables, stream bookkeeping, event slots and smoothed layer
// states. Fixed-size arrays throughout, so a frame's work touches only memory owned here.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "analysis/store/snapshot.hpp"
#include "scene/chroma_disk2/diagnostics.hpp"
#include "scene/chroma_disk2/uniforms.hpp"

namespace scene::chroma_disk2 {

inline constexpr std::size_t kMaxDyadSlots = 16;
inline constexpr std::size_t kPitchClasses24 = 24;  // quarter tones of the transition memory

inline constexpr std::size_t kMaxRoughnessBands = 64;

// Helix positions of a roughness band's lower and upper edge.
struct BandSpan {
    float pa = 0.0f;
    float pb = 0.0f;
};

struct TonalMapEntry {
    uint32_t band = 0;
    float fraction = 0.0f;
};

struct BloomRecord {
    float birth = 0.0f;
    float strength = 0.0f;
    float lifetime = 0.0f;
    float projection = 0.0f;
    float seed = 0.0f;
    float brightness = 0.0f;
    float density = 0.0f;
    float bias = 0.0f;
    std::array<Vec4, kFoldBins> profile{};  // premultiplied colour, mean-one density
    float coverage = 0.0f;
    bool active = false;
};

struct Glint {
    float bin = 0.0f;  // absolute helix position
    float weight = 0.0f;
};

struct TraceRecord {
    std::array<Glint, kGlintsPerTrace> glints{};
    uint32_t glint_count = 0;
    float birth = 0.0f;
    float strength = 0.0f;
    float lifetime = 0.0f;
    float concentration = 0.0f;
    float current_strength = -1.0f;  // -1: not linked
    float link_gap = -1.0f;          // -1: not linked
    bool active = false;
};

struct DyadSlot {
    std::array<float, 2> position{};
    std::array<float, 2> target_position{};
    float brightness = 0.0f;
    float brightness_target = 0.0f;
    float tension = 0.0f;
    float tension_target = 0.0f;
    float beat = 0.0f;
    float beat_target = 0.0f;
    float phase = 0.0f;
    bool active = false;
};

struct TransitionMemory {
    std::array<float, kPitchClasses24 * kPitchClasses24> cells{};  // [from * 24 + to]
    float last_decay_time = 0.0f;
    std::array<float, kPitchClasses24> predecessor_kernel{};
    float predecessor_time = 0.0f;
    bool has_predecessor = false;
};

// Smoothed layer states; all 0 at reset except the exposure.
struct LayerStates {
    float exposure = 1.0f;
    float root_saturation = 0.0f;
    float root_presence = 0.0f;
    float root_position = 0.0f;
    float noisiness = 0.0f;
    std::array<float, 3> register_shares{};
    float residue_tilt = 0.0f;
    float twinkle = 0.0f;
    float grain_clock = 0.0f;
    float tremor_level = 0.0f;
    float temperature = 0.0f;
    float pulse_clarity = 0.0f;
    float pulse_phase = 0.0f;
    float vibrato_phase = 0.0f;
};

// The onset profile built for one event.
struct OnsetProfile {
    std::array<Vec4, kFoldBins> entries{};        // premultiplied colour, mean-one density
    std::array<float, kFoldBins> mean_position{};  // mean helix position per fold bin
    float coverage = 0.0f;
    float concentration = 0.0f;
};

struct StreamIdentity {
    uint64_t generation = 0;
    uint32_t sample_rate_bits = 0;  // compared bit for bit
    friend bool operator==(const StreamIdentity&, const StreamIdentity&) = default;
};

struct Chroma2State {
    // Helix and per-bin tables.
    std::array<float, kTotalBins> helix{};
    std::array<float, kTotalBins> cqt_centres_hz{};
    std::array<float, kTotalBins> stft_bin_positions{};
    std::array<float, kTotalBins> gate_coefficients{};
    bool rate_tables_built = false;
    // (1 - gate)^steps per bin for the last step count above 1 (0: none yet).
    std::array<float, kTotalBins> gate_keep{};
    uint64_t gate_keep_steps = 0;
    std::array<float, kTotalBins> audibility_left{};
    std::array<float, kTotalBins> audibility_right{};
    std::array<TonalMapEntry, kTotalBins> tonal_map{};
    bool tonal_map_built = false;
    analysis::store::SharedF32 tonal_map_source;  // the band-centre table the map was built from
    float table_rate = 0.0f;
    uint64_t table_hop = 0;

    // Stream bookkeeping.
    std::optional<uint64_t> last_cqt_frame_index;
    std::optional<uint64_t> last_onset_position;
    std::optional<uint64_t> dissonance_frame_key;
    std::optional<uint64_t> roughness_frame_key;
    std::optional<StreamIdentity> stream_identity;

    // Events and layers.
    std::array<DyadSlot, kMaxDyadSlots> dyad_slots{};
    std::array<TraceRecord, kMaxTraces> attack_traces{};
    std::array<BloomRecord, kMaxBlooms> onset_blooms{};
    TransitionMemory transition_memory{};
    float onset_mean = 0.0f;
    float onset_variance = 0.0f;
    float last_bloom_time = -10.0f;
    float last_trace_time = -10.0f;
    LayerStates layers{};
    std::array<float, kFoldBins> roughness_shape_target{};
    std::array<float, kFoldBins> roughness_shape{};
    analysis::store::SharedF32 roughness_axis;  // the band axis the spans were solved for
    std::array<BandSpan, kMaxRoughnessBands> roughness_spans{};
    std::size_t roughness_span_count = 0;
    OnsetProfile scratch_profile{};  // reused by every onset event
    Chroma2Diagnostics diagnostics{};

    // Clock and freeze.
    float animation_clock = 0.0f;
    bool freeze_enabled = false;
    bool recapture_pending = false;
    std::shared_ptr<const analysis::store::FeatureStoreSnapshot> frozen_snapshot;
    float frozen_frame_rate = 60.0f;

    Chroma2State();
};

// Returns the scene to its state before any stream was seen. Leaves settings, the per-bin tables,
// the freeze state and the stream identity alone.
void reset_stream_state(Chroma2State& state);

// 144 log2(f / 27.5): the helix position of a frequency, in bins.
float helix_position(float hz);

}  // namespace scene::chroma_disk2
