#pragma once
// Streaming rational resampler that brings any gated input rate to the tonality model's 48 kHz.
// Polyphase form of one windowed-sinc prototype: each output evaluates only the branch it needs,
// and only the inputs the next output can still reach are kept.
#include <cstdint>
#include <span>
#include <vector>

namespace analysis::tonality::resample {

// Modified Bessel function of the first kind, order 0 (power series).
double bessel_i0(double x);

// The `up` polyphase branches of the prototype low-pass for a ratio up / down (both >= 1):
// 20 max(up, down) + 1 Kaiser-windowed sinc taps, scaled to unity gain after zero-stuffing by
// `up`; tap k belongs to branch k mod up.
std::vector<std::vector<double>> polyphase_filter(uint64_t up, uint64_t down);

struct StreamResampler {
    std::vector<std::vector<double>> branches;  // empty when `identity`
    uint64_t up = 1;
    uint64_t down = 1;
    uint64_t keep = 0;              // length of the longest branch
    std::vector<double> history;    // input samples from absolute index `base` on
    uint64_t base = 0;
    uint64_t total_in = 0;          // input samples received
    uint64_t out_count = 0;         // output samples produced
    bool identity = true;

    // up / down = 48000 / input rate, in lowest terms.
    StreamResampler(uint64_t up, uint64_t down);

    // Appends every output sample that the inputs received so far make computable. The outputs
    // depend only on absolute sample positions, never on how the input is cut into calls.
    void process(std::span<const double> input, std::vector<double>& output);
};

}  // namespace analysis::tonality::resample
