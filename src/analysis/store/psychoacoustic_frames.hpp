#pragma once
// Frame records of the psychoacoustic and musical features (excitation, loudness, tuning,
// dissonance, pitch salience, tonality, modulation, roughness, annoyance, vibrato) and the fixed
// axes they carry. Axes are built once by their producer and shared by every frame carrying them.
#include <array>
#include <cstdint>
#include <optional>

#include "analysis/store/frames.hpp"
#include "analysis/vibrato_estimate.hpp"

namespace analysis::store {

inline constexpr std::size_t kBarkAxisPoints = 240;       // 0.1 .. 24.0 Bark
inline constexpr std::size_t kRoughnessChannels = 47;     // 0.5 .. 23.5 Bark
inline constexpr std::size_t kPitchAxisPoints = 1296;     // constant-Q bin frequencies
inline constexpr std::size_t kTonalityBands = 53;
inline constexpr std::size_t kModulationBands = 24;       // 0.5 .. 23.5 Bark
inline constexpr std::size_t kTuningHistogramBins = 36;
inline constexpr std::size_t kIntervalClasses = 12;

// z_k = (k + 1) x 0.1 Bark in 32-bit floats.
SharedF32 bark_axis();
// 0.5, 1.0, ..., 23.5 Bark.
SharedF32 roughness_channel_axis();
// f_k = 27.5 x 2^(k / 144) Hz in 32-bit floats.
SharedF32 pitch_axis();
// f_i = 506.3590852904821 x sinh(0.1618 x 0.5 x (i + 1)) Hz, in double precision, stored as floats.
SharedF32 tonality_band_centres();
// 0.5, 1.5, ..., 23.5 Bark.
SharedF32 modulation_band_centres();
// k x df for k = 1..n, df = max(sample_rate, 1) / max(hop, 1) / 256 (32-bit), n = floor(32 / df)
// clamped to 1..127: the resolution of a 256-hop modulation transform up to 32 Hz.
SharedF32 modulation_frequency_axis(float sample_rate, uint64_t hop);

// Loudness level of a total loudness N in sone (32-bit): 40 + 10 log2(N) for N >= 1, otherwise
// 40 (max(N, 0) + 0.0005)^0.35, so 0 sone reads 2.7970455 phon instead of minus infinity.
float loudness_level_phon(float sone);

struct ExcitationFrame {
    SharedF32 bark_axis;
    SharedF32 left_excitation_db;      // 240 values, dB per 0.1 Bark
    SharedF32 right_excitation_db;
    SharedF32 left_masking_pattern;    // 240 values, dB
    SharedF32 right_masking_pattern;
    SharedF32 left_audibility;         // 1024 values, 0..1 per short-STFT bin
    SharedF32 right_audibility;
    BlockTiming timing;
};

// Never produced by the engine (loudness is per ear only); kept for the record's shape.
struct BinauralLoudness {
    std::optional<SharedF32> specific_loudness;
    float loudness_sone = 0.0f;
    float loudness_level_phon = 0.0f;
};

struct LoudnessFrame {
    std::optional<BinauralLoudness> binaural;
    SharedF32 bark_axis;
    SharedF32 left_specific_loudness;  // 240 values, sone per Bark
    float left_loudness_sone = 0.0f;
    float left_loudness_level_phon = 0.0f;
    SharedF32 right_specific_loudness;
    float right_loudness_sone = 0.0f;
    float right_loudness_level_phon = 0.0f;
    BlockTiming timing;
    float left_sharpness_din_acum = 0.0f;
    float right_sharpness_din_acum = 0.0f;
    float left_sharpness_aures_acum = 0.0f;
    float right_sharpness_aures_acum = 0.0f;
    float left_n5_sone = 0.0f;
    float right_n5_sone = 0.0f;
    float left_n95_sone = 0.0f;
    float right_n95_sone = 0.0f;
    uint8_t sound_field = 0;   // 0 free field, 1 diffuse field
    uint8_t presentation = 0;  // presentation value of the analysis options
};

struct TuningChannel {
    std::array<float, kTuningHistogramBins> histogram{};  // -50..+50 cents around the nearest note
    float offset_cents = 0.0f;                           // circular mean deviation from A4 = 440 Hz
    float strength = 0.0f;                               // 0..1

    friend bool operator==(const TuningChannel&, const TuningChannel&) = default;
};

struct TuningFrame {
    BlockTiming timing;
    TuningChannel left;
    TuningChannel right;

    friend bool operator==(const TuningFrame&, const TuningFrame&) = default;
};

struct Dyad {
    float low_hz = 0.0f;
    float high_hz = 0.0f;
    float interval_cents = 0.0f;  // not reduced to an octave
    float weight = 0.0f;          // the smaller of the two partial weights
    float roughness = 0.0f;       // Plomp-Levelt value, >= 0

    friend bool operator==(const Dyad&, const Dyad&) = default;
};

struct DissonanceChannel {
    SharedArray<Dyad> dyads;  // at most 16, most dissonant first
    std::array<float, kIntervalClasses> interval_class_weights{};
    float total = 0.0f;
    float dissonance = 0.0f;
    float consonance = 0.0f;
    float confidence = 0.0f;
};

struct DissonanceFrame {
    DissonanceChannel left;
    DissonanceChannel right;
    BlockTiming timing;
};

struct PitchCandidate {
    float frequency_hz = 0.0f;
    float salience = 0.0f;
    float harmonicity = 0.0f;

    friend bool operator==(const PitchCandidate&, const PitchCandidate&) = default;
};

struct PitchSalienceChannel {
    SharedF32 salience;                         // 1296 values over the pitch axis, peak 1
    SharedArray<PitchCandidate> candidates;     // at most 8, strongest first
    float harmonicity = 0.0f;
    float confidence = 0.0f;
};

struct PitchSalienceFrame {
    SharedF32 pitch_axis_hz;
    PitchSalienceChannel left;
    PitchSalienceChannel right;
    BlockTiming timing;
};

struct TonalityHmsFrame {
    SharedF32 left_specific_tonality;  // 53 bands, tu_HMS
    float left_tonality_tuhms = 0.0f;
    float left_mean_tonality_tuhms = 0.0f;
    float left_smoothed_tonality_tuhms = 0.0f;
    float left_tonal_frequency_hz = 0.0f;
    SharedF32 right_specific_tonality;
    float right_tonality_tuhms = 0.0f;
    float right_mean_tonality_tuhms = 0.0f;
    float right_smoothed_tonality_tuhms = 0.0f;
    float right_tonal_frequency_hz = 0.0f;
    SharedF32 band_centres_hz;
    BlockTiming timing;  // its own start, latency and warm-up rules (set by the tonality node)
};

struct ModulationChannel {
    SharedF32 band_spectra;  // 24 x n values, band by band
    SharedF32 spectrum;      // n values, weighted sum over bands
    float fluctuation = 0.0f;    // vacil
    float pulse_clarity = 0.0f;  // 0..1
    float pulse_hz = 0.0f;       // 0 when none
};

struct ModulationFrame {
    SharedF32 modulation_axis_hz;
    SharedF32 band_centres_bark;
    ModulationChannel left;
    ModulationChannel right;
    BlockTiming timing;
};

struct RoughnessFrame {
    SharedF32 bark_axis;  // 47 channels
    SharedF32 left_specific_roughness;
    float left_roughness_asper = 0.0f;
    SharedF32 right_specific_roughness;
    float right_roughness_asper = 0.0f;
    BlockTiming timing;
    float decimated_rate = 0.0f;  // envelope rate of the roughness model, Hz
};

struct AnnoyanceFrame {
    BlockTiming timing;
    float left_annoyance = 0.0f;
    float right_annoyance = 0.0f;
    float left_sharpness_weight = 0.0f;
    float right_sharpness_weight = 0.0f;
    float left_fluctuation_roughness_weight = 0.0f;
    float right_fluctuation_roughness_weight = 0.0f;

    friend bool operator==(const AnnoyanceFrame&, const AnnoyanceFrame&) = default;
};

struct VibratoFrame {
    vibrato::VibratoEstimate left;
    vibrato::VibratoEstimate right;
    BlockTiming timing;

    friend bool operator==(const VibratoFrame&, const VibratoFrame&) = default;
};

}  // namespace analysis::store
