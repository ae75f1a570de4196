#pragma once
// The analysis nodes in one table: per node its id, text form, prerequisites, runner, the features
// it publishes (with the output flag a request for them sets) and the flags its being active sets.
// The plan, the dispatch of the hop loop, the feature-to-node map and the output flags are all
// read from here, and the checks at the end hold it together at compile time.
//
// Adding a node: a row here (and its id in `AnalysisNodeId`), the node's own file with its runner,
// its feature in `feature::FeatureId` with its snapshot member, and its tests.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "analysis/engine/broadcast_node.hpp"
#include "analysis/engine/dissonance_node.hpp"
#include "analysis/engine/hop.hpp"
#include "analysis/engine/loudness_node.hpp"
#include "analysis/engine/modulation_node.hpp"
#include "analysis/engine/onset_node.hpp"
#include "analysis/engine/partials_node.hpp"
#include "analysis/engine/pitch_node.hpp"
#include "analysis/engine/plan.hpp"
#include "analysis/engine/processor.hpp"
#include "analysis/engine/psycho_node.hpp"
#include "analysis/engine/views_node.hpp"
#include "feature.hpp"

namespace analysis::engine::node_table {

// Up to N values of T, listed in place.
template <class T, std::size_t N>
struct FixedList {
    std::array<T, N> items{};
    std::size_t count = 0;

    constexpr FixedList() = default;
    template <class... A>
        requires(sizeof...(A) > 0 && sizeof...(A) <= N)
    constexpr FixedList(A... values) : items{T(values)...}, count(sizeof...(A)) {}

    constexpr std::span<const T> view() const { return {items.data(), count}; }
    constexpr const T* begin() const { return items.data(); }
    constexpr const T* end() const { return items.data() + count; }
};

using Flag = bool OutputFlags::*;

// A published feature. Only a history need sets the output flag, except for the features the
// renderer streams to the GPU, whose GPU need sets it too.
struct Published {
    feature::FeatureId feature = feature::FeatureId::WaveformStereo;
    bool gpu_need_emits = false;
    constexpr Published() = default;
    constexpr Published(feature::FeatureId f, bool gpu = false) : feature(f), gpu_need_emits(gpu) {}  // NOLINT
};
constexpr Published streamed(feature::FeatureId f) { return {f, true}; }

// One output of a node: the flag that says it is wanted, the features whose requests set it, and a
// further flag those requests set as well (or none).
struct Output {
    Flag emit;
    FixedList<Published, 6> features;
    Flag also = nullptr;
};

struct Node {
    AnalysisNodeId id;
    std::string_view name;  // shown by the health metrics
    FixedList<AnalysisNodeId, 3> prerequisites;
    NodeRunner run;
    FixedList<Output, 2> outputs;
    FixedList<Flag, 1> active_sets;  // flags true whenever the node is active
    // Built and run only at rates the 47-channel roughness model supports (its outputs too).
    bool behind_roughness_gate = false;
};

using N = AnalysisNodeId;
using F = feature::FeatureId;
using O = OutputFlags;

// Evaluation order. Contracts between nodes that no type states are noted at the reader.
inline constexpr std::array<Node, 21> kNodes{{
    {N::StftViews, "stft_views", {}, run_stft_view_node,
     {Output{&O::emit_stft_views,
             {F::StftComplexStereo, streamed(F::StftMagnitudeStereo), F::StftPhaseStereo, F::StftPhaseDeltaStereo,
              F::StftInstantaneousFrequencyStereo, F::StftStereoPhaseDiff}}},
     {&O::needs_stft}},
    // Reads the view node's magnitudes of the hop.
    {N::Onset, "onset", {N::StftViews}, run_onset_node,
     {Output{&O::emit_onset_envelope, {F::OnsetEnvelopeStereo}}, Output{&O::emit_onset_flux, {F::OnsetFluxSpectrumStereo}}},
     {&O::needs_stft}},
    {N::CqtViews, "cqt_views", {}, run_cqt_view_node,
     {Output{&O::emit_cqt_views, {F::CqtComplexStereo, streamed(F::CqtMagnitudeStereo)}}},
     {&O::needs_cqt}},
    // Reads the constant-Q view node's magnitudes.
    {N::CqtOctaveFold, "cqt_octave_fold", {N::CqtViews}, run_cqt_octave_fold_node,
     {Output{&O::emit_cqt_octave_fold, {streamed(F::CqtOctaveFoldStereo)}}},
     {&O::needs_cqt}},
    {N::SpectralPeaks, "spectral_peaks", {N::StftViews}, run_spectral_peaks_node,
     {Output{&O::emit_spectral_peaks, {F::SpectralPeaksStereo}}}},
    // hpcp, tuning and pitch_salience read the hop's peak lists of spectral_peaks.
    {N::Hpcp, "hpcp", {N::StftViews, N::SpectralPeaks}, run_hpcp_node,
     {Output{&O::emit_hpcp, {F::HpcpStereo}}},
     {&O::needs_stft}},
    {N::Tuning, "tuning", {N::SpectralPeaks}, run_tuning_node,
     {Output{&O::emit_tuning, {F::TuningStereo}}}},
    {N::PitchSalience, "pitch_salience", {N::SpectralPeaks}, run_pitch_salience_node,
     {Output{&O::emit_pitch_salience, {F::PitchSalienceStereo}}}},
    {N::MelBands, "mel_bands", {N::StftViews}, run_mel_bands_node,
     {Output{&O::emit_mel_bands, {F::MelBandsStereo}}},
     {&O::needs_stft}},
    {N::SpectralStats, "spectral_stats", {N::StftViews}, run_spectral_stats_node,
     {Output{&O::emit_spectral_stats, {F::SpectralCentroidStereo, F::SpectralRolloffStereo, F::SpectralFlatnessStereo}}},
     {&O::needs_stft}},
    {N::BroadcastLoudness, "broadcast_loudness", {}, run_broadcast_loudness_node,
     {Output{&O::emit_broadcast_loudness, {F::BroadcastLoudness}}},
     {&O::broadcast_loudness_active}},
    {N::ShortPower, "short_power", {}, run_short_power_node,
     {Output{&O::emit_short_time_power, {F::ShortTimePowerStereo}}},
     {&O::needs_short_stft}},
    // Reads short_power's band powers. A request for the excitation output also asks for the full
    // per-band detail.
    {N::Excitation, "excitation", {N::ShortPower}, run_excitation_node,
     {Output{&O::emit_excitation, {F::ExcitationStereo}, &O::excitation_detail}},
     {&O::excitation_active}},
    // Reads the loudness the excitation node left in the Zwicker state; leaves N5 for annoyance.
    {N::Loudness, "loudness", {N::Excitation}, run_loudness_node,
     {Output{&O::emit_loudness, {F::LoudnessStereo}}}},
    // Reads the per-bin audibility that the excitation node fills only on its detailed calls: being
    // active makes every call detailed.
    {N::Dissonance, "dissonance", {N::SpectralPeaks, N::Excitation}, run_dissonance_node,
     {Output{&O::emit_dissonance, {F::DissonanceStereo}}},
     {&O::excitation_detail}},
    {N::TonalityHms, "tonality_hms", {}, run_tonality_hms_node,
     {Output{&O::emit_tonality_hms, {F::TonalityHmsStereo}}},
     {&O::tonality_active}},
    // Reads the excitation detail through the loudness state; leaves the fluctuation for annoyance.
    {N::Modulation, "modulation", {N::Loudness}, run_modulation_node,
     {Output{&O::emit_modulation, {F::ModulationStereo}}},
     {&O::excitation_detail}},
    // Leaves the roughness for annoyance.
    {N::Roughness, "roughness", {}, run_roughness_node,
     {Output{&O::emit_roughness, {F::RoughnessStereo}}},
     {&O::roughness_active}, true},
    {N::PartialTracks, "partial_tracks", {N::SpectralPeaks}, run_partial_tracks_node,
     {Output{&O::emit_partial_tracks, {F::PartialTracksStereo}}}},
    // Reads the values loudness, modulation and roughness left in the same hop.
    {N::Annoyance, "annoyance", {N::Loudness, N::Modulation, N::Roughness}, run_annoyance_node,
     {Output{&O::emit_annoyance, {F::AnnoyanceStereo}}},
     {&O::annoyance_active}, true},
    // Reads the tracks partial_tracks updated in the same hop.
    {N::Vibrato, "vibrato", {N::PartialTracks}, run_vibrato_node,
     {Output{&O::emit_vibrato, {F::VibratoStereo}}},
     {&O::vibrato_active}},
}};

constexpr const Node& node(AnalysisNodeId id) { return kNodes[index(id)]; }

// ---- Compile-time checks

static_assert(kNodes.size() == kNodeCount);

// Entry i is node i; every prerequisite comes earlier, so ascending order finds it done. (A runner
// compared with null is not a constant expression in sanitizer builds, so it is not checked here.)
static_assert([] {
    for (std::size_t i = 0; i < kNodes.size(); ++i) {
        if (index(kNodes[i].id) != i || kNodes[i].name.empty()) return false;
        for (const auto prerequisite : kNodes[i].prerequisites) {
            if (index(prerequisite) >= i) return false;
        }
    }
    return true;
}());

// Every feature but the waveform (read from the sample rings) is published by exactly one node.
static_assert([] {
    std::array<int, feature::kFeatureCount> publishers{};
    for (const auto& n : kNodes) {
        for (const auto& output : n.outputs) {
            for (const auto& p : output.features) ++publishers[static_cast<std::size_t>(p.feature)];
        }
    }
    for (std::size_t f = 0; f < publishers.size(); ++f) {
        if (publishers[f] != (f == static_cast<std::size_t>(F::WaveformStereo) ? 0 : 1)) return false;
    }
    return true;
}());

// The output flags: one flag per output (set by requests), the rest set by active nodes; no flag is
// both, and every member of `OutputFlags` is one or the other.
constexpr std::array<Flag, 32> kAllFlags{
    &O::emit_stft_views, &O::emit_onset_envelope, &O::emit_onset_flux, &O::emit_cqt_views, &O::emit_cqt_octave_fold,
    &O::emit_spectral_peaks, &O::emit_hpcp, &O::emit_mel_bands, &O::emit_spectral_stats,
    &O::emit_broadcast_loudness, &O::emit_short_time_power, &O::emit_excitation, &O::emit_loudness,
    &O::emit_tuning, &O::emit_dissonance, &O::emit_pitch_salience, &O::emit_tonality_hms, &O::emit_modulation,
    &O::emit_roughness, &O::emit_partial_tracks, &O::emit_annoyance, &O::emit_vibrato, &O::annoyance_active,
    &O::vibrato_active, &O::needs_stft, &O::needs_short_stft, &O::needs_cqt, &O::broadcast_loudness_active,
    &O::roughness_active, &O::tonality_active, &O::excitation_active, &O::excitation_detail,
};
static_assert(sizeof(OutputFlags) == kAllFlags.size() * sizeof(bool), "a flag missing from kAllFlags");
static_assert([] {
    for (std::size_t i = 0; i < kAllFlags.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (kAllFlags[i] == kAllFlags[j]) return false;
        }
    }
    for (const Flag flag : kAllFlags) {
        int emitted_by = 0, set_by_activity = 0;
        for (const auto& n : kNodes) {
            for (const auto& output : n.outputs) emitted_by += output.emit == flag;
            for (const Flag f : n.active_sets) set_by_activity += f == flag;
        }
        if (emitted_by > 1 || (emitted_by == 1 && set_by_activity > 0) || emitted_by + set_by_activity == 0) return false;
    }
    return true;
}());

}  // namespace analysis::engine::node_table
