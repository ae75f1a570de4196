#pragma once
// Builds feature-store snapshots for scene tests: chosen frames pushed into chosen histories, the
// stream's indices, hop and rate set by hand. Histories that get no frame stay off (capacity 0),
// as in a store whose scene did not ask for them.
//
//   auto snap = SnapshotBuilder().rate(48000.0f).cqt_index(4096)
//                   .fold(std::vector<float>(144, 0.5f))          // newest frame, index = cqt index
//                   .build();
//   SnapshotBuilder().fold_frames(8, 0.0f)                          // eight zero frames, indices by hop
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/store/snapshot.hpp"

// One ear of a modulation frame, for SnapshotBuilder::modulation.
struct ModulationEar {
    std::vector<float> spectrum;  // over the frame's modulation-rate axis
    float fluctuation = 0.0f;     // vacil
    float pulse_clarity = 0.0f;
    float pulse_hz = 0.0f;
};

class SnapshotBuilder {
public:
    using Snapshot = analysis::store::FeatureStoreSnapshot;
    using Stereo = analysis::store::StereoF32Frame;

    // Histories are created with this capacity on first use.
    explicit SnapshotBuilder(uint64_t history_capacity = 64) : capacity_(history_capacity) {
        s_.sample_rate = 48000.0f;
        s_.hop = 512;
    }

    SnapshotBuilder& rate(float hz) { s_.sample_rate = hz; return *this; }
    SnapshotBuilder& hop(uint64_t h) { s_.hop = h; return *this; }
    SnapshotBuilder& generation(uint64_t g) { s_.generation = g; return *this; }
    SnapshotBuilder& presentation(uint8_t p) { s_.presentation = p; return *this; }
    SnapshotBuilder& stft_index(uint64_t i) { s_.stft_frame_index = i; return *this; }
    SnapshotBuilder& cqt_index(uint64_t i) { s_.cqt_frame_index = i; return *this; }

    // Stereo float frames; the frame index defaults to the snapshot's CQT or STFT index.
    SnapshotBuilder& cqt_magnitude(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.cqt_magnitude, std::move(left), std::move(right), s_.cqt_frame_index);
    }
    SnapshotBuilder& cqt_magnitude(std::vector<float> both) { return cqt_magnitude(both, both); }
    SnapshotBuilder& fold(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.cqt_octave_fold, std::move(left), std::move(right), s_.cqt_frame_index);
    }
    SnapshotBuilder& fold(std::vector<float> both) { return fold(both, both); }
    SnapshotBuilder& stft_magnitude(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.stft_magnitude, std::move(left), std::move(right), s_.stft_frame_index);
    }
    SnapshotBuilder& hpcp(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.hpcp, std::move(left), std::move(right), s_.stft_frame_index);
    }
    SnapshotBuilder& mel_bands(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.mel_bands, std::move(left), std::move(right), s_.stft_frame_index);
    }
    SnapshotBuilder& cqt_complex(std::size_t bins) {
        analysis::store::StereoComplexFrame f;
        f.left = analysis::store::zero_complex_frame(bins);
        f.right = analysis::store::zero_complex_frame(bins);
        f.frame_index = s_.cqt_frame_index;
        f.hop = s_.hop;
        f.sample_rate = s_.sample_rate;
        return push(s_.cqt_complex, f);
    }

    // n fold frames of one value, ending at the CQT index, one hop apart.
    SnapshotBuilder& fold_frames(std::size_t n, float value, std::size_t bins = analysis::store::kOctaveFoldBins) {
        const uint64_t newest = s_.cqt_frame_index;
        for (std::size_t i = 0; i < n; ++i) {
            const uint64_t back = (n - 1 - i) * s_.hop;
            stereo(s_.cqt_octave_fold, std::vector<float>(bins, value), std::vector<float>(bins, value),
                   newest >= back ? newest - back : 0);
        }
        return *this;
    }

    // Any other frame, pushed as given into the history the pointer names.
    template <class Frame>
    SnapshotBuilder& push(analysis::store::RingHistory<Frame> Snapshot::*history, Frame frame) {
        return push(s_.*history, std::move(frame));
    }

    // ---- Streams of frames as the Chroma 2 scene reads them ----
    // The mode byte 1: the right ear is present.
    SnapshotBuilder& two_ears() { return presentation(1); }

    // A constant-Q magnitude frame at `index` (also the snapshot's CQT index).
    SnapshotBuilder& cqt_frame(uint64_t index, std::vector<float> left, std::vector<float> right = {}) {
        s_.cqt_frame_index = index;
        return cqt_magnitude(std::move(left), std::move(right));
    }
    // The newest constant-Q frame again under a new index (payloads shared).
    SnapshotBuilder& repeat_cqt(uint64_t index) {
        Stereo f = s_.cqt_magnitude.newest();
        f.frame_index = index;
        s_.cqt_frame_index = index;
        return push(s_.cqt_magnitude, std::move(f));
    }

    SnapshotBuilder& excitation(std::vector<float> left_audibility, std::vector<float> right_audibility, float warm_up = 1.0f) {
        analysis::store::ExcitationFrame f;
        f.left_audibility = analysis::store::share(std::move(left_audibility));
        f.right_audibility = analysis::store::share(std::move(right_audibility));
        f.timing = timing(0, warm_up);
        return push(s_.excitation, std::move(f));
    }

    SnapshotBuilder& tonality(std::vector<float> left, std::vector<float> right, float warm_up = 1.0f,
                              analysis::store::SharedF32 centres = analysis::store::tonality_band_centres()) {
        analysis::store::TonalityHmsFrame f;
        f.left_specific_tonality = analysis::store::share(std::move(left));
        f.right_specific_tonality = analysis::store::share(std::move(right));
        f.band_centres_hz = std::move(centres);
        f.timing = timing(0, warm_up);
        return push(s_.tonality_hms, std::move(f));
    }

    // Loudness and N5 in sone, DIN sharpness in acum, per ear.
    SnapshotBuilder& loudness(float left_sone, float right_sone, float left_n5, float right_n5, float left_acum = 0.0f,
                              float right_acum = 0.0f, float warm_up = 1.0f) {
        analysis::store::LoudnessFrame f;
        f.left_loudness_sone = left_sone;
        f.right_loudness_sone = right_sone;
        f.left_n5_sone = left_n5;
        f.right_n5_sone = right_n5;
        f.left_sharpness_din_acum = left_acum;
        f.right_sharpness_din_acum = right_acum;
        f.timing = timing(0, warm_up);
        return push(s_.loudness, std::move(f));
    }

    SnapshotBuilder& pitch(std::vector<analysis::store::PitchCandidate> left, float left_confidence,
                           std::vector<analysis::store::PitchCandidate> right = {}, float right_confidence = 0.0f,
                           float warm_up = 1.0f) {
        analysis::store::PitchSalienceFrame f;
        f.left.candidates = analysis::store::share(std::move(left));
        f.left.confidence = left_confidence;
        f.right.candidates = analysis::store::share(std::move(right));
        f.right.confidence = right_confidence;
        f.timing = timing(0, warm_up);
        return push(s_.pitch_salience, std::move(f));
    }

    // A dissonance frame; its block position identifies it.
    SnapshotBuilder& dissonance(uint64_t position, std::vector<analysis::store::Dyad> left, float left_confidence,
                                std::vector<analysis::store::Dyad> right = {}, float right_confidence = 0.0f,
                                float warm_up = 1.0f) {
        analysis::store::DissonanceFrame f;
        f.left.dyads = analysis::store::share(std::move(left));
        f.left.confidence = left_confidence;
        f.right.dyads = analysis::store::share(std::move(right));
        f.right.confidence = right_confidence;
        f.timing = timing(position, warm_up);
        return push(s_.dissonance, std::move(f));
    }

    // Specific roughness over the 47 half-Bark channels and the total in asper, per ear.
    SnapshotBuilder& roughness(uint64_t position, std::vector<float> left_specific, float left_asper,
                               std::vector<float> right_specific = {}, float right_asper = 0.0f) {
        analysis::store::RoughnessFrame f;
        f.bark_axis = analysis::store::roughness_channel_axis();
        f.left_specific_roughness = analysis::store::share(std::move(left_specific));
        f.left_roughness_asper = left_asper;
        f.right_specific_roughness = analysis::store::share(std::move(right_specific));
        f.right_roughness_asper = right_asper;
        f.timing = timing(position, 1.0f);
        return push(s_.roughness, std::move(f));
    }

    SnapshotBuilder& modulation(std::vector<float> axis_hz, ModulationEar left, ModulationEar right = {}, float warm_up = 1.0f) {
        auto channel = [](ModulationEar e) {
            analysis::store::ModulationChannel c;
            c.spectrum = analysis::store::share(std::move(e.spectrum));
            c.fluctuation = e.fluctuation;
            c.pulse_clarity = e.pulse_clarity;
            c.pulse_hz = e.pulse_hz;
            return c;
        };
        analysis::store::ModulationFrame f;
        f.modulation_axis_hz = analysis::store::share(std::move(axis_hz));
        f.left = channel(std::move(left));
        f.right = channel(std::move(right));
        f.timing = timing(0, warm_up);
        return push(s_.modulation, std::move(f));
    }

    // Tracked frequency, vibrato rate, depth in cents and confidence, per ear.
    SnapshotBuilder& vibrato(float hz, float rate, float depth_cents, float confidence, float right_hz = 0.0f,
                             float right_rate = 0.0f, float right_depth = 0.0f, float right_confidence = 0.0f) {
        analysis::store::VibratoFrame f;
        f.left = {std::nullopt, hz, rate, depth_cents, 0.0f, confidence};
        f.right = {std::nullopt, right_hz, right_rate, right_depth, 0.0f, right_confidence};
        return push(s_.vibrato, std::move(f));
    }

    // An onset-envelope frame at a sample position, with the flux centroids (Hz) and densities.
    SnapshotBuilder& onset(uint64_t position, float left, float right = 0.0f, float left_centroid = 1000.0f,
                           float right_centroid = 1000.0f, float left_density = 0.5f, float right_density = 0.5f) {
        analysis::store::StereoOnsetFrame f;
        f.frame_index = position;
        f.hop = s_.hop;
        f.sample_rate = s_.sample_rate;
        f.left = left;
        f.right = right;
        f.mid = (left + right) / 2.0f;
        f.left_flux_centroid_hz = left_centroid;
        f.right_flux_centroid_hz = right_centroid;
        f.left_flux_spread = left_density;
        f.right_flux_spread = right_density;
        s_.stft_frame_index = position;
        return push(s_.onset_envelope, f);
    }

    // A positive-flux frame that matches the onset frame at `position` (window = FFT size).
    SnapshotBuilder& flux(uint64_t position, std::vector<float> left, std::vector<float> right, uint64_t fft_size = 8192) {
        analysis::store::StereoOnsetFluxFrame f;
        f.left = analysis::store::share(std::move(left));
        f.right = analysis::store::share(std::move(right));
        f.timing = analysis::store::block_timing(position, fft_size, s_.hop, s_.sample_rate);
        f.fft_size = fft_size;
        return push(s_.onset_flux_spectrum, std::move(f));
    }

    // Empties a history, as when the analysis stops publishing that feature.
    template <class Frame>
    SnapshotBuilder& clear(analysis::store::RingHistory<Frame> Snapshot::*history) {
        s_.*history = {};
        return *this;
    }

    // The snapshot being built, without a copy.
    const Snapshot& peek() const { return s_; }

    Snapshot build() const { return s_; }
    std::shared_ptr<const Snapshot> shared() const { return std::make_shared<const Snapshot>(s_); }

private:
    template <class Frame>
    SnapshotBuilder& push(analysis::store::RingHistory<Frame>& history, Frame frame) {
        if (history.capacity() == 0) history = analysis::store::RingHistory<Frame>(capacity_);
        history.push(std::move(frame));
        return *this;
    }

    SnapshotBuilder& stereo(analysis::store::RingHistory<Stereo>& history, std::vector<float> left,
                            std::vector<float> right, uint64_t index) {
        Stereo f;
        f.left = analysis::store::share(std::move(left));
        f.right = analysis::store::share(std::move(right));
        f.frame_index = index;
        f.hop = s_.hop;
        f.sample_rate = s_.sample_rate;
        return push(history, std::move(f));
    }

    analysis::store::BlockTiming timing(uint64_t position, float warm_up) const {
        analysis::store::BlockTiming t;
        t.position = position;
        t.hop = s_.hop;
        t.sample_rate = s_.sample_rate;
        t.warm_up = warm_up;
        return t;
    }

    Snapshot s_;
    uint64_t capacity_;
};
