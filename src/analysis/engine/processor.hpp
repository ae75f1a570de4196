#pragma once
// The analysis engine: built once from feature requests, it owns every transform, model, buffer and
// piece of per-node state the active nodes need, the compiled node list and the live snapshot.
// Construction fixes everything (nodes, processors, tables, buffer sizes); the hop loop and the
// node runners only run what was built, and read and write these members directly.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/ear_split.hpp"
#include "analysis/engine/broadcast_node.hpp"
#include "analysis/engine/hop.hpp"
#include "analysis/engine/hop_tasks.hpp"
#include "analysis/engine/instrumentation.hpp"
#include "analysis/engine/loudness_node.hpp"
#include "analysis/engine/models_ahead.hpp"
#include "analysis/engine/modulation_node.hpp"
#include "analysis/engine/options.hpp"
#include "analysis/engine/partials_node.hpp"
#include "analysis/engine/plan.hpp"
#include "analysis/engine/psycho_node.hpp"
#include "analysis/engine/snapshot.hpp"
#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"
#include "cqt.hpp"
#include "feature.hpp"
#include "stft.hpp"

namespace analysis::engine {

inline constexpr uint64_t kStftSize = 8192;
inline constexpr uint64_t kShortStftSize = 2048;

// A left and a right list of one length.
struct StereoF32Buffer {
    std::vector<float> left;
    std::vector<float> right;

    // Two lists of `length` zeros (no allocation for 0).
    static StereoF32Buffer zeros(std::size_t length);
};

struct TransformRoots {
    std::optional<stft::StereoStftProcessor> stft;        // 8192 points
    std::optional<stft::StereoStftProcessor> short_stft;  // 2048 points
    std::optional<cqt::StereoCqtProcessor> cqt;
    // The longest constant-Q window in samples; present exactly when the constant-Q pair is.
    std::optional<uint64_t> cqt_longest_window;
    // Sum of the short transform's squared window (768 for the periodic Hann window); 1 without it.
    float short_window_power = 1.0f;
    // Constant-Q spectra from the first hop instead of once the longest window is full.
    bool cqt_without_warmup = false;
};

// The emit_* flags: a feature's output is wanted, so its node writes the snapshot member. The
// others are derived from the active nodes. Which request or node sets which flag is in the node
// table (node_table.hpp). A node may run while its own output flag is false.
struct OutputFlags {
    bool emit_stft_views = false;
    bool emit_onset_envelope = false;
    bool emit_onset_flux = false;
    bool emit_cqt_views = false;
    bool emit_cqt_octave_fold = false;
    bool emit_spectral_peaks = false;
    bool emit_hpcp = false;
    bool emit_mel_bands = false;
    bool emit_spectral_stats = false;
    bool emit_broadcast_loudness = false;
    bool emit_short_time_power = false;
    bool emit_excitation = false;
    bool emit_loudness = false;
    bool emit_tuning = false;
    bool emit_dissonance = false;
    bool emit_pitch_salience = false;
    bool emit_tonality_hms = false;
    bool emit_modulation = false;
    bool emit_roughness = false;
    bool emit_partial_tracks = false;
    bool emit_annoyance = false;
    bool emit_vibrato = false;
    bool annoyance_active = false;
    bool vibrato_active = false;
    bool needs_stft = false;
    bool needs_short_stft = false;
    bool needs_cqt = false;
    bool broadcast_loudness_active = false;
    bool roughness_active = false;
    bool tonality_active = false;
    bool excitation_active = false;
    bool excitation_detail = false;  // the excitation node computes the full per-band detail

    friend bool operator==(const OutputFlags&, const OutputFlags&) = default;
};

// The emit_* flags from the requests (roughness and annoyance also need the rate gate), the others
// from the active nodes of `plan`.
OutputFlags compute_output_flags(const feature::FeatureRequestSet& requests, bool roughness_rate_supported,
                                 std::span<const AnalysisNodeId> plan);

// One triangular mel band over bins of the 8192-point transform.
struct MelBand {
    std::vector<float> weights;  // empty when no bin falls inside the band
    uint64_t start_bin = 0;      // bin of the first weight
};

struct MelFilterBank {
    static constexpr std::size_t kBands = 40;
    std::vector<MelBand> bands;

    // 40 bands from 20 Hz to half the sample rate, each normalised to weight sum 1.
    static MelFilterBank build(float sample_rate);
};

// Working buffers of the STFT view node (4096 per list).
struct StftViews {
    StereoF32Buffer phase;
    StereoF32Buffer phase_delta;
    StereoF32Buffer instantaneous_frequency;
    std::vector<float> stereo_phase_diff;
    StereoF32Buffer magnitude;          // |X| / N, read by the onset node
    StereoF32Buffer display_magnitude;  // magnitude smoothed over three bins, what is published
};

// The full per-ear spectral-peak lists of the hop, in ascending bin order.
struct PeakListScratch {
    std::vector<store::SpectralPeak> left;
    std::vector<store::SpectralPeak> right;
};

// Output buffers of the array-producing nodes, reused every hop.
struct DerivedViews {
    StftViews stft;
    StereoF32Buffer cqt_magnitude;     // 1296 per ear, unnormalised
    StereoF32Buffer cqt_octave_fold;   // 144 per ear
    PeakListScratch peaks;
    StereoF32Buffer hpcp;              // 36 per ear
    StereoF32Buffer mel_bands;         // 40 per ear
    StereoF32Buffer short_time_power;  // 1024 per ear
};

// The last completed hop's 8192-point frame, for phase advances.
struct PreviousStftFrame {
    std::vector<std::complex<float>> left;
    std::vector<std::complex<float>> right;
    std::vector<float> left_phase;
    std::vector<float> right_phase;
    uint64_t sample_index = 0;
};

// Per-node memory kept between hops.
struct FeatureState {
    PreviousStftFrame previous;
    StereoF32Buffer smoothing_scratch;  // the STFT view node's three-bin smoothing
    StereoF32Buffer onset_previous;     // magnitudes seen by the previous onset run
    std::vector<float> onset_flux_left;
    std::vector<float> onset_flux_right;
    // One per ear (left, right), so that the ears may run side by side.
    std::array<std::vector<float>, 2> peak_power_scratch;
    std::array<std::vector<store::SpectralPeak>, 2> peak_selection_scratch;
    std::array<std::vector<float>, 2> salience_curve_scratch;
    std::array<std::vector<store::PitchCandidate>, 2> salience_candidate_scratch;
    std::vector<store::SpectralPeak> dissonance_candidates;
    std::vector<float> dissonance_weights;
    std::vector<store::Dyad> dissonance_dyads;
    store::SharedF32 pitch_axis;  // 27.5 x 2^(k/144) Hz, k = 0..1295
};

// Values earlier nodes of a hop leave for the annoyance node.
struct AnnoyanceInputs {
    float left_n5_sone = 0.0f;  // loudness node
    float right_n5_sone = 0.0f;
    float left_fluctuation_vacil = 0.0f;  // modulation node, refreshed every fourth hop
    float right_fluctuation_vacil = 0.0f;
    float left_roughness_asper = 0.0f;  // roughness node, refreshed every fourth hop
    float right_roughness_asper = 0.0f;
};

// The frames of the current hop, kept in buffers reused from hop to hop.
struct HopBuffers {
    stft::ComplexStftFrame stft;
    stft::ComplexStftFrame short_stft;
    CqtSpectra cqt;
};

class AnalysisProcessor {
public:
    // Builds the engine. Stops the program on a sample rate that is not finite and positive, a
    // zero hop or a calibration that fails validation; otherwise never fails.
    static AnalysisProcessor with_options(uint64_t hop, feature::FeatureRequestSet requests,
                                          const AnalysisOptions& options,
                                          std::shared_ptr<AnalysisInstrumentation> instrumentation,
                                          float sample_rate);

    AnalysisProcessor(AnalysisProcessor&&) noexcept = default;
    AnalysisProcessor& operator=(AnalysisProcessor&&) noexcept = default;
    AnalysisProcessor(const AnalysisProcessor&) = delete;
    AnalysisProcessor& operator=(const AnalysisProcessor&) = delete;
    ~AnalysisProcessor() = default;

    // Feeds the first min(len(left), len(right)) sample pairs, times `gain` (non-finite products
    // become 0), running the active nodes at every hop boundary. `cancel` is asked before every
    // sample, at every hop boundary and before every node.
    ProcessorOutput process_samples_cancellable(std::span<const float> left, std::span<const float> right,
                                                float gain, CancelPredicate cancel);

    std::vector<AnalysisNodeId> plan;
    std::shared_ptr<AnalysisInstrumentation> instrumentation;
    TransformRoots transforms;

    // State of the node families that keep models of their own; each exists only when its nodes do.
    std::optional<BroadcastState> broadcast;
    std::vector<float> broadcast_pending_left;
    std::vector<float> broadcast_pending_right;
    std::optional<ZwickerState> zwicker;
    std::optional<LoudnessStatsState> loudness_stats;
    std::optional<ModulationState> modulation;
    std::optional<RoughnessPair> roughness;
    std::vector<float> roughness_pending_left;
    std::vector<float> roughness_pending_right;
    std::optional<TonalityPair> tonality;
    std::vector<float> tonality_pending_left;
    std::vector<float> tonality_pending_right;
    store::SharedF32 tonality_band_centres;
    std::optional<PartialTrackerPair> partials;
    std::vector<store::PartialTrack> vibrato_tracks;
    std::optional<VibratoAnalyzerPair> vibrato;
    // Boxed so the processor stays movable; the worker thread stops when it is dropped.
    std::unique_ptr<ear_split::EarSplitWorker> ear_split;
    // Present when the caller runs the per-ear models ahead of the hop loop (enable_models_ahead).
    std::unique_ptr<ModelsAhead> models_ahead;
    // Present when the hop's nodes run side by side as tasks (enable_hop_tasks).
    std::unique_ptr<HopTasks> hop_tasks;

    MelFilterBank mel_bank;
    DerivedViews views;
    FeatureState state;
    AnalysisSnapshot snapshot;

    uint64_t hop = 0;
    float sample_rate = 0.0f;
    uint64_t samples_seen = 0;
    bool binaural_models = true;  // the right ear of the roughness and tonality models hears the right channel
    OutputFlags outputs;
    uint64_t roughness_hop_counter = 4;
    uint64_t tonality_sample_offset = 0;
    AnnoyanceInputs annoyance_inputs;
    HopBuffers hop_buffers;

    // Samples are fed in runs of at most this many pairs, never across a hop boundary.
    static constexpr uint64_t kFeedRun = 512;

private:
    AnalysisProcessor() = default;

    // One run of sample pairs (equal lengths, at most kFeedRun): the gain, then every transform
    // and model feed.
    void feed_run(std::span<const float> left, std::span<const float> right, float gain);

    // Hop boundary: the transforms' frames, the node list, the previous frame, the snapshot copy.
    // False when cancelled.
    bool run_hop(ProcessorOutput& out, const CancelPredicate& cancel);
    void abandon_block();

    // The gained samples of the current run.
    std::array<float, kFeedRun> feed_left{};
    std::array<float, kFeedRun> feed_right{};
};

}  // namespace analysis::engine
