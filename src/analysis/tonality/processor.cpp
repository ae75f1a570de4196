/*
 * Drives one ear's model on each call of push_samples. run_front_end scales samples to pressure,
 * resamples them to 48 kHz, fades them in, runs the ear filter cascade and appends to the band
 * signals. run_band_groups turns the band signals into points, either serially with the shared
 * peak plan or as one task per group once run_groups_in_parallel has sized per-group plans. emit
 * turns points into readings, and trim then shrinks the band buffers; the four steps run in that
 * order.
 */
#include "analysis/tonality/processor.hpp"

#include <oneapi/tbb/parallel_for.h>

#include "analysis/rate_gates.hpp"
#include "platform/fp_control.hpp"
#include "util/panic.hpp"
#include "util/text.hpp"

namespace analysis::tonality {
namespace {

resample::StreamResampler gated_resampler(float rate) {
    auto ratio = analysis::tonality_resample_ratio(rate);
    // A rate the gate rejects stops the program here instead of producing a resampler.
    if (!ratio) {
        util::panic("unsupported tonality input rate " + util::display_float(static_cast<double>(rate)) +
                    " Hz (gate with supports_input_rate)");
    }
    return resample::StreamResampler(ratio->up, ratio->down);
}

// Room for a few hops of input in the work vectors before they would have to grow.
constexpr size_t kWorkReserve = 8192;

}  // namespace

bool TonalityHmsProcessor::supports_input_rate(float rate) { return analysis::tonality_supports_input_rate(rate); }

TonalityHmsProcessor::TonalityHmsProcessor(float rate, double pascal_scale_, uint8_t sound_field)
    : pressure_scale(pascal_scale_), resampler(gated_resampler(rate)), ear_filter(frontend::ear_filter_sections(sound_field)),
      simd_path(util::best_simd_path()) {
    for (size_t b = 0; b < frontend::kBandCount; ++b) lag_ranges[b] = streaming::lag_range(b);
    band_filters.reserve(frontend::kBandCount);
    for (size_t b = 0; b < frontend::kBandCount; ++b) {
        band_filters.push_back(frontend::AuditoryBandFilter::for_band(b));
        band_signals[b].reserve(streaming::kBandPadding + streaming::kTrimSlack + 2 * kWorkReserve);
        // Each band signal starts with kBandPadding zeros ahead of any filtered sample.
        band_signals[b].assign(streaming::kBandPadding, 0.0);
    }
    input_scaled.reserve(kWorkReserve);
    samples_48k_block.reserve(2 * kWorkReserve);
    readings.reserve(64);
}

void TonalityHmsProcessor::run_front_end(std::span<const float> samples) {
    input_scaled.clear();
    for (float x : samples) input_scaled.push_back(static_cast<double>(x) * pressure_scale);

    samples_48k_block.clear();
    resampler.process(input_scaled, samples_48k_block);

    // The running total is read before it grows, which keeps the fade continuous when the start of
    // the stream is split over several calls.
    frontend::apply_fade_in(samples_48k_block, samples_48k_total);
    for (double& x : samples_48k_block) {
        for (auto& section : ear_filter) x = section.step(x);
    }
    samples_48k_total += samples_48k_block.size();

    frontend::process_band_filters(band_filters, samples_48k_block, band_signals, simd_path);
}

void TonalityHmsProcessor::run_groups_in_parallel() {
    // Only the first call sizes one plan per group; a non-empty vector is what switches
    // run_band_groups to parallel tasks.
    if (group_peak_plans.empty()) group_peak_plans.resize(stream.groups.size());
}

void TonalityHmsProcessor::run_band_groups() {
    if (group_peak_plans.empty()) {
        streaming::process_blocks(stream, peak_plan, lag_ranges, band_signals, band_bases, samples_48k_total);
        return;
    }
    // Tasks may run on threads of other floating-point settings; they take this thread's.
    const platform::FpControl fp = platform::capture_fp_control();
    tbb::parallel_for(size_t{0}, stream.groups.size(), [&](size_t g) {
        // Each task applies the captured settings while it runs, so every group computes under the
        // calling thread's floating-point settings.
        const platform::ScopedFpControl scope(fp);
        streaming::process_group_blocks(stream.groups[g], group_peak_plans[g], lag_ranges, band_signals, band_bases,
                                        samples_48k_total);
    });
}

void TonalityHmsProcessor::emit() { emit_readings(stream, reading_state, readings); }

void TonalityHmsProcessor::trim() { streaming::trim_band_buffers(stream, band_signals, band_bases); }

void TonalityHmsProcessor::push_samples(std::span<const float> samples) {
    run_front_end(samples);
    run_band_groups();
    emit();
    // Trimming comes last, after the band groups have read this call's band signals.
    trim();
}

StereoTonalityHmsProcessor::StereoTonalityHmsProcessor(float rate, double pascal_scale, uint8_t sound_field)
    : left(rate, pascal_scale, sound_field), right(rate, pascal_scale, sound_field) {}

}  // namespace analysis::tonality
