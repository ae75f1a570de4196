/*
 * Designs the two K-weighting biquads for the actual sample rate, runs them per channel in
 * transposed direct form II, and sums the weighted squares of both channels into fixed-length
 * blocks kept in a 300-entry ring. The loudness readings divide the newest blocks' sum by their
 * sample count and map that mean square to LUFS. Filter state and the partly filled block persist
 * in BroadcastState between calls, so samples can arrive in runs of any length.
 */
#include "analysis/engine/broadcast.hpp"

#include <algorithm>
#include <cmath>

#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

// Rates below 1 Hz become 1 Hz, so the designs never divide by zero or a negative rate.
double design_rate(float sample_rate) { return std::max(static_cast<double>(sample_rate), 1.0); }

// Loudness of a K-weighted mean square; the floor keeps silence finite.
float lufs(double mean_square) {
    // A mean square of 1 gives -0.691; silence hits the floor and gives -150.691.
    return static_cast<float>(-0.691 + 10.0 * std::log10(std::max(mean_square, 1e-15)));
}

// One transposed direct form II step.
double step(const Biquad& f, double x, double& z1, double& z2) {
    const double y = f.b0 * x + z1;
    z1 = f.b1 * x - f.a1 * y + z2;
    z2 = f.b2 * x - f.a2 * y;
    return y;
}

}  // namespace

Biquad k_weighting_shelf(float sample_rate) {
    // Only the rate enters the design, through the tangent's argument; the other constants are
    // fixed.
    const double k = std::tan(5284.078578647628 / design_rate(sample_rate));
    const double q = 0.7071752369554193;
    const double vh = 1.5848647011308556;
    const double vb = 1.2587209302325617;
    const double a0 = 1.0 + k / q + k * k;
    return Biquad{
        .b0 = (vh + vb * k / q + k * k) / a0,
        .b1 = 2.0 * (k * k - vh) / a0,
        .b2 = (vh - vb * k / q + k * k) / a0,
        .a1 = 2.0 * (k * k - 1.0) / a0,
        .a2 = (1.0 - k / q + k * k) / a0,
    };
}

Biquad k_weighting_highpass(float sample_rate) {
    const double k = std::tan(119.80611514566837 / design_rate(sample_rate));
    const double q = 0.5003270373253953;
    const double a0 = 1.0 + k / q + k * k;
    // The numerator stays (1, -2, 1): the stage's passband gain is part of the loudness offset.
    return Biquad{
        .b0 = 1.0,
        .b1 = -2.0,
        .b2 = 1.0,
        .a1 = 2.0 * (k * k - 1.0) / a0,
        .a2 = (1.0 - k / q + k * k) / a0,
    };
}

uint64_t broadcast_block_len(float sample_rate) {
    // At 48000 Hz a block is 480 samples, at 44100 Hz 441; a rate of 1 Hz rounds to 0 and is
    // raised to 1.
    return std::max<uint64_t>(1, util::nint_to<uint64_t>(design_rate(sample_rate) * 0.01));
}

void BlockEnergyRing::push(double energy) {
    // When full, the new value overwrites the oldest at head and head advances: with head 5 the
    // value lands at 5 and head becomes 6.
    if (count == kCapacity) {
        values[head] = energy;
        head = (head + 1) % kCapacity;
        return;
    }
    values[(head + count) % kCapacity] = energy;
    ++count;
}

double BlockEnergyRing::newest_sum(std::size_t n) const {
    double sum = 0.0;
    // Walks offsets count - n to count - 1 from head, the newest n; window_lufs calls it only with
    // n <= count.
    for (std::size_t i = count - n; i < count; ++i) sum += values[(head + i) % kCapacity];
    return sum;
}

BroadcastState::BroadcastState(float sample_rate)
    : shelf(k_weighting_shelf(sample_rate)),
      highpass(k_weighting_highpass(sample_rate)),
      block_len(broadcast_block_len(sample_rate)) {}

void filter_broadcast_samples(BroadcastState& state, std::span<const float> left, std::span<const float> right) {
    const std::size_t n = std::min(left.size(), right.size());
    auto& z = state.filter_state;
    for (std::size_t i = 0; i < n; ++i) {
        // Each channel passes the shelf, then the high pass, each stage with its own pair of state
        // values from filter_state.
        const double kl = step(state.highpass, step(state.shelf, static_cast<double>(left[i]), z[0], z[1]), z[2], z[3]);
        const double kr = step(state.highpass, step(state.shelf, static_cast<double>(right[i]), z[4], z[5]), z[6], z[7]);
        state.block_energy += kl * kl + kr * kr;
        // A block closes after block_len samples; a partial block carries over into the next call.
        if (++state.block_fill >= state.block_len) {
            state.block_energies.push(state.block_energy);
            state.block_energy = 0.0;
            state.block_fill = 0;
        }
    }
}

namespace {

// Loudness over the newest `blocks` complete blocks; absent until that many exist.
std::optional<float> window_lufs(const BroadcastState& state, std::size_t blocks) {
    // With 480-sample blocks the momentary reading needs 40 blocks (19200 samples, 0.4 s) and the
    // short-term one all 300 (3 s).
    if (state.block_energies.count < blocks) return std::nullopt;
    // Both channels' squares are summed but divided by the per-channel sample count, so the mean
    // square is the sum over channels.
    const double window = static_cast<double>(blocks) * static_cast<double>(state.block_len);
    return lufs(state.block_energies.newest_sum(blocks) / window);
}

}  // namespace

std::optional<float> momentary_lufs(const BroadcastState& state) { return window_lufs(state, state.momentary_blocks); }

std::optional<float> short_term_lufs(const BroadcastState& state) { return window_lufs(state, state.short_term_blocks); }

store::BroadcastLoudnessFrame broadcast_loudness_frame(const BroadcastState& state, uint64_t position, uint64_t hop,
                                                       float sample_rate) {
    // The timing describes the 40-block momentary window, though the frame also carries the
    // short-term reading.
    const uint64_t window = static_cast<uint64_t>(state.momentary_blocks) * state.block_len;
    return store::BroadcastLoudnessFrame{
        .momentary_lufs = momentary_lufs(state),
        .short_term_lufs = short_term_lufs(state),
        .timing = store::block_timing(position, window, hop, sample_rate),
    };
}

}  // namespace analysis::engine
