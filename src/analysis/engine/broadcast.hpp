#pragma once
// Programme loudness of the stereo input in the manner of ITU-R BS.1770: K-weighting of both
// channels, mean square over 10 ms blocks, and the ungated momentary (400 ms) and short-term (3 s)
// loudness in LUFS over the newest complete blocks. No gating, no integrated loudness.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/store/frames.hpp"

namespace analysis::engine {

// One second-order section, normalised so that a0 = 1.
struct Biquad {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// The two K-weighting stages designed for the actual rate (a rate below 1 Hz is taken as 1 Hz).
Biquad k_weighting_shelf(float sample_rate);
Biquad k_weighting_highpass(float sample_rate);

// Samples per 10 ms block: max(1, nint(0.01 x rate)), saturating.
uint64_t broadcast_block_len(float sample_rate);

// The newest finished block sums, oldest first, in a fixed ring that never grows.
struct BlockEnergyRing {
    static constexpr std::size_t kCapacity = 300;

    std::array<double, kCapacity> values{};
    std::size_t head = 0;  // position of the oldest value
    std::size_t count = 0;

    // Drops the oldest value when full.
    void push(double energy);
    // Sum of the newest n values (n <= count), oldest first.
    double newest_sum(std::size_t n) const;
};

struct BroadcastState {
    Biquad shelf;
    Biquad highpass;
    // Transposed direct form II states, per ear: shelf z1, z2, high pass z1, z2 (left, then right).
    std::array<double, 8> filter_state{};
    uint64_t block_len = 1;
    double block_energy = 0.0;  // the current, unfinished block
    uint64_t block_fill = 0;
    BlockEnergyRing block_energies;
    std::size_t momentary_blocks = 40;
    std::size_t short_term_blocks = BlockEnergyRing::kCapacity;

    explicit BroadcastState(float sample_rate);
};

// K-weights the common part of two sample runs and accumulates finished blocks.
void filter_broadcast_samples(BroadcastState& state, std::span<const float> left, std::span<const float> right);

// -0.691 + 10 log10(max(mean square, 1e-15)) over the newest 40 or all 300 blocks; absent until
// that many blocks are complete.
std::optional<float> momentary_lufs(const BroadcastState& state);
std::optional<float> short_term_lufs(const BroadcastState& state);

// Both readings with the timing of the momentary window ending at the absolute sample position.
store::BroadcastLoudnessFrame broadcast_loudness_frame(const BroadcastState& state, uint64_t position, uint64_t hop,
                                                       float sample_rate);

}  // namespace analysis::engine
