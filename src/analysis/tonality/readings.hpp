#pragma once
// Tonality readings of one ear: the band groups' points brought onto one 256-sample grid at
// 48 kHz, smoothed, weighted by how far each tone stands above the noise of its band and by the
// prominence of the strongest band, with running averages of the time-dependent tonality.
#include <array>
#include <cstdint>
#include <vector>

#include "analysis/tonality/frontend.hpp"
#include "analysis/tonality/streaming.hpp"

namespace analysis::tonality {

// One grid step of one ear; it describes 48 kHz time 256 hop_index.
struct TonalityReading {
    uint64_t hop_index = 0;
    double tonality = 0.0;           // largest specific tonality of the step (tu_HMS)
    double frequency_hz = 0.0;       // tonal frequency of the band that gave it
    double mean_tonality = 0.0;      // mean of the qualifying values so far
    double smoothed_tonality = 0.0;  // exponentially smoothed qualifying value
    std::array<float, frontend::kBandCount> specific_tonality{};
};

// Grid step of the readings in 48 kHz samples.
inline constexpr uint64_t kReadingHop = 256;
// Grid steps before this one never count toward the averages.
inline constexpr uint64_t kFirstQualifyingStep = 57;

// Third-order low-pass at the grid rate (unity gain at 0 Hz); the current input enters only the
// next output.
struct BandSmoother {
    uint64_t count = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, y3 = 0;

    double step(double x);
};

// Tonal-to-noise reference of a band.
double snr_limit(size_t band);

// Emission state of one ear.
struct ReadingState {
    std::array<double, frontend::kBandCount> snr_limits{};
    // Per band: tonal loudness, tonal-to-noise ratio, loudness.
    std::array<std::array<BandSmoother, 3>, frontend::kBandCount> band_smoothers{};
    uint64_t next_hop = 0;
    double tonality_sum = 0.0;
    uint64_t tonality_count = 0;
    double smoothing_factor = 0.9997333688857286;  // 20 s at the grid rate
    double smoothed_tonality = 0.0;
    bool smoothed_started = false;

    ReadingState();
};

// Appends a reading for every grid step whose points all groups have produced, in order.
void emit_readings(streaming::EarStream& stream, ReadingState& state, std::vector<TonalityReading>& readings);

}  // namespace analysis::tonality
