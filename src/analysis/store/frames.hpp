#pragma once
// Generic analysis frame records: spectra, onset values, spectral statistics, broadcast loudness,
// peak and track lists, short-time power, and the block timing of windowed frames.
//
// Payloads are immutable, reference-counted arrays (SharedArray): copying a frame copies its plain
// fields and shares every array, so frames travel from the engine through the store to the scenes
// without copying spectra. Nobody writes into an array once it is shared.
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace analysis::store {

// Array lengths of the spectral features, as the engine produces them and the silent store seeds them.
inline constexpr std::size_t kStftBins = 4096;        // bins 0..4095 of the 8192-point STFT
inline constexpr std::size_t kCqtBins = 1296;         // 144 per octave from 27.5 Hz
inline constexpr std::size_t kOctaveFoldBins = 144;
inline constexpr std::size_t kHpcpBins = 36;
inline constexpr std::size_t kMelBands = 40;
inline constexpr std::size_t kShortStftBins = 1024;   // one-sided bins of the 2048-point STFT

template <class T>
using SharedArray = std::shared_ptr<const std::vector<T>>;

using Complex32 = std::complex<float>;  // real part first, as the layout guarantees
using SharedF32 = SharedArray<float>;
using SharedComplex = SharedArray<Complex32>;

// Wraps a finished buffer as a shared array (moves, no copy).
template <class T>
SharedArray<T> share(std::vector<T>&& values) {
    return std::make_shared<const std::vector<T>>(std::move(values));
}

// A new shared array holding a copy of `values` (how reused engine buffers are published).
template <class T>
SharedArray<T> share_copy(std::span<const T> values) {
    return std::make_shared<const std::vector<T>>(values.begin(), values.end());
}
template <class T>
SharedArray<T> share_copy(const std::vector<T>& values) {
    return std::make_shared<const std::vector<T>>(values);
}

// A new shared array of n zero floats (n may be 0).
SharedF32 zero_f32_frame(std::size_t n);
// A new shared array of n complex zeros.
SharedComplex zero_complex_frame(std::size_t n);

// Where a frame computed over a window of input samples sits in the stream.
struct BlockTiming {
    uint64_t position = 0;  // sample position at which the frame was computed (the window's end)
    int64_t start = 0;      // position - latency: the instant represented; negative early on
    uint64_t window = 0;
    uint64_t hop = 0;
    uint64_t latency = 0;
    float sample_rate = 0.0f;
    float warm_up = 0.0f;  // share of the window covered by real input, 0..1

    friend bool operator==(const BlockTiming&, const BlockTiming&) = default;
};

// The block timing for window W of a frame at `position`: latency W / 2 (rounded down),
// start = position - latency, warm_up = min(position / W, 1) in double precision (1 when W is 0).
BlockTiming block_timing(uint64_t position, uint64_t window, uint64_t hop, float sample_rate);

struct StereoF32Frame {
    SharedF32 left;
    SharedF32 right;
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
};

struct StereoComplexFrame {
    SharedComplex left;
    SharedComplex right;
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
};

struct MonoF32Frame {
    SharedF32 values;
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
};

struct StereoOnsetFrame {
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
    float left = 0.0f;   // onset envelope, 0..1
    float right = 0.0f;
    float mid = 0.0f;    // (left + right) / 2
    float left_flux_centroid_hz = 0.0f;
    float right_flux_centroid_hz = 0.0f;
    float left_flux_spread = 0.0f;  // 0 all flux in one bin .. 1 equal in every bin
    float right_flux_spread = 0.0f;

    friend bool operator==(const StereoOnsetFrame&, const StereoOnsetFrame&) = default;
};

struct StereoOnsetFluxFrame {
    SharedF32 left;   // 4096 half-wave rectified magnitude changes
    SharedF32 right;
    BlockTiming timing;
    uint64_t fft_size = 0;
};

// One history carries the three spectral-statistics features.
struct SpectralStatsFrame {
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
    float left_centroid_hz = 0.0f;
    float right_centroid_hz = 0.0f;
    float left_rolloff_hz = 0.0f;
    float right_rolloff_hz = 0.0f;
    float left_flatness = 0.0f;
    float right_flatness = 0.0f;

    friend bool operator==(const SpectralStatsFrame&, const SpectralStatsFrame&) = default;
};

struct BroadcastLoudnessFrame {
    std::optional<float> momentary_lufs;   // absent until 40 blocks of 10 ms exist
    std::optional<float> short_term_lufs;  // absent until 300 blocks exist
    BlockTiming timing;

    friend bool operator==(const BroadcastLoudnessFrame&, const BroadcastLoudnessFrame&) = default;
};

struct SpectralPeak {
    float frequency_hz = 0.0f;  // refined (phase-based when it agrees, else parabolic)
    float parabolic_hz = 0.0f;
    uint32_t bin = 0;           // local-maximum bin
    float magnitude = 0.0f;     // linear amplitude of the interpolated peak level
    float prominence_db = 0.0f;
    float agreement = 0.0f;

    friend bool operator==(const SpectralPeak&, const SpectralPeak&) = default;
};

struct PartialTrack {
    uint64_t id = 0;
    float frequency_hz = 0.0f;
    float magnitude = 0.0f;
    uint32_t age_hops = 0;
    bool missed = false;  // no peak found in the latest hop

    friend bool operator==(const PartialTrack&, const PartialTrack&) = default;
};

struct StereoPeakListFrame {
    SharedArray<SpectralPeak> left;
    SharedArray<SpectralPeak> right;
    BlockTiming timing;
};

struct PartialTracksFrame {
    SharedArray<PartialTrack> left;  // tracker slot order
    SharedArray<PartialTrack> right;
    BlockTiming timing;
};

struct ShortTimePowerFrame {
    SharedF32 left;   // 1024 one-sided bin powers of the 2048-point STFT
    SharedF32 right;
    BlockTiming timing;
    float bin_width_hz = 0.0f;
};

}  // namespace analysis::store
