#pragma once
// Band groups of one ear: blocks of the band signals, their loudness-scaled autocorrelations,
// averaging over neighbouring bands (and over three blocks in the low groups), and the per-band
// time points of tonal loudness, loudness and tonal frequency.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/frontend.hpp"
#include "util/reusing_queue.hpp"

namespace analysis::tonality::streaming {

// Band buffers start with this many zeros: padded index 8192 + t holds 48 kHz sample t.
inline constexpr uint64_t kBandPadding = 8192;
// Band buffers are trimmed only once more than this many values are no longer needed.
inline constexpr uint64_t kTrimSlack = 4096;

struct GroupLayout {
    size_t first_own, last_own;  // own bands
    size_t half_width;           // averaging half-width
    size_t first_ext, last_ext;  // own bands widened by the half-width, clipped to 0..52
    size_t block;                // B (48 kHz samples)
    size_t hop;                  // H
    size_t hop_multiple;         // H / 256: grid steps per point
};

inline constexpr std::array<GroupLayout, 4> kGroups{{
    {0, 2, 2, 0, 4, 8192, 2048, 8},
    {3, 15, 2, 1, 17, 4096, 1024, 4},
    {16, 24, 1, 15, 25, 2048, 512, 2},
    {25, 52, 0, 25, 52, 1024, 256, 1},
}};

// Group that owns a band.
size_t owning_group(size_t band);

// Minimum and maximum autocorrelation lag (48 kHz samples) searched for a band's tonal component.
std::pair<uint64_t, uint64_t> lag_range(size_t band);

struct NativePoint {
    double tonal_loudness = 0.0;
    double loudness = 0.0;
    double frequency_hz = 0.0;
};

// Points of one band in production order.
using PointQueue = util::ReusingQueue<NativePoint>;

// The three newest band-averaged autocorrelations of one band (groups 0 and 1).
struct AcfHistory {
    std::array<std::vector<double>, 3> slots;
    size_t next = 0;  // slot the next entry goes to (the oldest once three are held)
};

struct GroupState {
    size_t index;
    core_::AcfPlans acf;                         // chunks of H values
    std::vector<core_::BlockChunks> chunks;      // per extended band: the chunks of its current block
    size_t acf_len;                              // L_g: largest max_lag + 1 of the own bands
    // Per extended band, the lags [first, last] that some own band's search reads; the
    // autocorrelations and their averages hold valid values only there and at lag 0.
    std::vector<std::pair<size_t, size_t>> acf_windows;
    std::vector<std::vector<double>> band_acfs;  // per extended band
    std::vector<double> band_average;
    std::vector<double> time_average;
    std::vector<AcfHistory> acf_history;         // per own band
    std::vector<PointQueue> points;              // per own band
    uint64_t blocks_done = 0;
    uint64_t front_point = 0;                    // point index at the front of every queue
    uint64_t points_available = 0;               // points pushed per own band so far

    explicit GroupState(size_t group);
    const GroupLayout& layout() const { return kGroups[index]; }
};

struct EarStream {
    std::array<std::vector<size_t>, frontend::kBandCount> band_groups;  // groups whose extended bands hold b
    std::vector<GroupState> groups;

    EarStream();
};

using BandSignals = std::array<std::vector<double>, frontend::kBandCount>;
using BandBases = std::array<uint64_t, frontend::kBandCount>;

// Processes every block of one group whose end (48 kHz time n H) has been reached, pushing new
// points. Groups share nothing but the read-only band values, so distinct groups with distinct
// peak plans may run at the same time.
void process_group_blocks(GroupState& group, core_::TonalPeakPlan& peak_plan,
                          std::span<const std::pair<uint64_t, uint64_t>> lag_ranges, const BandSignals& band_signals,
                          const BandBases& band_bases, uint64_t samples_48k_total);

// process_group_blocks for every group in turn.
void process_blocks(EarStream& stream, core_::TonalPeakPlan& peak_plan,
                    std::span<const std::pair<uint64_t, uint64_t>> lag_ranges, const BandSignals& band_signals,
                    const BandBases& band_bases, uint64_t samples_48k_total);

// Drops band values that no group's next block can reach, once more than 4096 of them pile up.
void trim_band_buffers(const EarStream& stream, BandSignals& band_signals, BandBases& band_bases);

}  // namespace analysis::tonality::streaming
