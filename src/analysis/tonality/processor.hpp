#pragma once
// One ear's hearing-model tonality (tu_HMS). Samples at the input rate are converted to sound
// pressure, resampled to 48 kHz, faded in, passed through the outer and middle ear filter and
// the 53 auditory band filters; the band groups turn the band signals into tonal-loudness
// points, and the readings stage emits one TonalityReading per 256 samples at 48 kHz.
//
// A processor owns everything it touches (FFT plans included) and shares nothing with another
// processor, so the two ears of a stereo pair can run on different threads at the same time.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/frontend.hpp"
#include "analysis/tonality/readings.hpp"
#include "analysis/tonality/resample.hpp"
#include "analysis/tonality/streaming.hpp"
#include "util/simd.hpp"

namespace analysis::tonality {

struct TonalityHmsProcessor {
    // The tonality rate gate: a whole rate whose reduced ratio to 48 kHz has both terms <= 1000.
    static bool supports_input_rate(float rate);

    // Stops the program for a rate that fails the gate. `pascal_scale` is pascals of peak
    // pressure per unit of sample amplitude; `sound_field` 1 is diffuse field, otherwise free.
    TonalityHmsProcessor(float rate, double pascal_scale, uint8_t sound_field);

    // Runs the whole model on the samples and appends any new readings to `readings`; the caller
    // takes them out afterwards. Cutting a signal into calls of any size gives the same results.
    void push_samples(std::span<const float> samples);

    // From now on the four band groups of a call run as parallel tasks of the task arena the call
    // is made in (each with a peak plan of its own); the results stay the same to the bit. Only
    // for callers inside an arena sized for the work: outside one the tasks would spread over
    // every core.
    void run_groups_in_parallel();

    // Steps of push_samples, in order.
    void run_front_end(std::span<const float> samples);
    void run_band_groups();
    void emit();
    void trim();

    // Front end.
    double pressure_scale;
    resample::StreamResampler resampler;
    std::vector<double> input_scaled;
    std::vector<double> samples_48k_block;  // this call's 48 kHz samples after fade-in and ear filter
    uint64_t samples_48k_total = 0;
    std::vector<frontend::EarFilterSection> ear_filter;
    std::vector<frontend::AuditoryBandFilter> band_filters;
    util::SimdPath simd_path;  // of the band filters, chosen once at construction
    streaming::BandSignals band_signals;
    streaming::BandBases band_bases{};

    // Band groups.
    streaming::EarStream stream;
    core_::TonalPeakPlan peak_plan;
    std::vector<core_::TonalPeakPlan> group_peak_plans;  // one per group when they run in parallel
    std::array<std::pair<uint64_t, uint64_t>, frontend::kBandCount> lag_ranges{};

    // Readings.
    ReadingState reading_state;
    std::vector<TonalityReading> readings;
};

// The two ears, each with the readings it produced that have not been paired with the other
// ear's yet. The ears advance identically for the same number of input samples.
struct StereoTonalityHmsProcessor {
    TonalityHmsProcessor left;
    TonalityHmsProcessor right;
    std::deque<TonalityReading> left_queue;
    std::deque<TonalityReading> right_queue;

    StereoTonalityHmsProcessor(float rate, double pascal_scale, uint8_t sound_field);
};

}  // namespace analysis::tonality
