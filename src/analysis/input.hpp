#pragma once
// What the analysis thread feeds its engine each turn: the new samples of both capture rings,
// aligned to one absolute index and capped at four hops, or, once the input has been quiet for
// 50 ms, silence in whole hops at the pace of real time.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/sample_rings.hpp"

namespace analysis {

inline constexpr uint64_t kAnalysisHop = 512;
// At most this many pending samples per channel are analysed per turn (four hops); a thread that
// falls behind drops the oldest input instead of building latency.
inline constexpr size_t kMaxPendingSamples = 2048;
// Sleep of a turn that found nothing new; also the silence time one idle poll accounts for.
inline constexpr double kIdlePollSeconds = 0.002;
// Quiet time after which silence is synthesised.
inline constexpr double kSilenceAfterSeconds = 0.05;

// The thread's read cursor and its per-turn copy of the two channels.
class StereoReader {
public:
    struct Counts {
        size_t samples = 0;    // common length of left() and right()
        uint64_t overrun = 0;  // lost before or in the rings, or cut to align the channels
        uint64_t backlog = 0;  // read but dropped beyond kMaxPendingSamples
        bool operator==(const Counts&) const = default;
    };

    // The first cursor: kMaxPendingSamples behind the newest sample of the slower ring, or 0.
    static uint64_t initial_cursor(const audio::StereoAudioBuffer& rings);

    // Scratch room for the rings' whole readable window.
    StereoReader(const audio::StereoAudioBuffer& rings, uint64_t cursor);

    // Reads both rings from the cursor, counts the frames the capture lost since the last read,
    // aligns the channels to the later start, keeps the newest
    // kMaxPendingSamples and moves the cursor past what was delivered. Samples the longer channel
    // had beyond the shorter one stay in the ring and are read again next time.
    Counts read(const audio::StereoAudioBuffer& rings);

    // Replaces both channels with `count` zeros.
    void fill_silence(size_t count);

    std::span<const float> left() const { return left_; }
    std::span<const float> right() const { return right_; }
    uint64_t cursor() const { return cursor_; }

private:
    uint64_t cursor_;
    uint64_t lost_seen_;  // the rings' count of frames lost before them, as of the last read
    std::vector<float> left_;
    std::vector<float> right_;
};

// Silence bookkeeping of the thread between real inputs.
struct SilenceSynthesis {
    double idle_seconds = 0.0;
    double synthetic_debt = 0.0;  // fractional silent samples owed to the engine
    uint64_t silent_run = 0;      // synthetic samples fed since the last real input (saturating)
    bool cqt_was_reset = false;

    // Real input arrived or analysis was paused: the silence starts over.
    void reset() { *this = SilenceSynthesis{}; }

    // One idle poll: the silent samples to feed now, whole hops only (0 for none). Nothing is owed
    // until kSilenceAfterSeconds of idle polls have passed; then each poll owes its 2 ms of samples.
    uint64_t idle_poll(float sample_rate);

    // Whether to clear the constant-Q state now: once per silence, when the silence fed has flushed
    // the longest kernel and one more hop. Never without a constant-Q transform.
    bool take_cqt_reset(std::optional<uint64_t> cqt_longest_window);
};

}  // namespace analysis
