/*
 * Reads the two capture rings into per-channel scratch vectors, sharing one cursor of absolute
 * sample indices. When one ring has overwritten older samples, the other channel is trimmed so
 * both start at the same index. The samples cut that way, together with frames the capture
 * reported lost, are counted as overrun. SilenceSynthesis separately paces the zero samples fed
 * during quiet stretches, releasing them in whole hops.
 */
#include "analysis/input.hpp"

#include <algorithm>
#include <limits>

#include "util/numeric.hpp"

namespace analysis {
namespace {

void drop_front(std::vector<float>& v, uint64_t count) {
    const auto k = static_cast<std::ptrdiff_t>(std::min<uint64_t>(count, v.size()));
    v.erase(v.begin(), v.begin() + k);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

uint64_t StereoReader::initial_cursor(const audio::StereoAudioBuffer& rings) {
    const uint64_t newest = std::min(rings.left.total_written(), rings.right.total_written());
    // For example, with 10000 samples in the slower ring, reading starts at 7952. Below 2048
    // samples it starts at 0.
    return newest > kMaxPendingSamples ? newest - kMaxPendingSamples : 0;
}

StereoReader::StereoReader(const audio::StereoAudioBuffer& rings, uint64_t cursor) : cursor_(cursor), lost_seen_(rings.lost_frames()) {
    // Room for a whole readable window, so reads never allocate.
    left_.reserve(std::max(rings.left.readable_window(), kMaxPendingSamples));
    right_.reserve(std::max(rings.right.readable_window(), kMaxPendingSamples));
}

StereoReader::Counts StereoReader::read(const audio::StereoAudioBuffer& rings) {
    // Taken before the samples: a loss is noted before the samples after it are published.
    const uint64_t lost = rings.lost_frames();
    const audio::GetSinceResult l = rings.left.get_since_into(cursor_, left_);
    const audio::GetSinceResult r = rings.right.get_since_into(cursor_, right_);

    // Align both channels to the later start.
    const uint64_t first = std::max(l.first, r.first);
    // For example, with the cursor at 1000, left starting at 1000 and right at 1200, the first 200
    // left samples are dropped and counted as overrun.
    drop_front(l.first < first ? left_ : right_, first - std::min(l.first, r.first));
    // The cursor advances only to the shorter channel's end. If left reaches 1500 and right 1400,
    // 200 aligned samples are delivered and the next read starts at 1400.
    const uint64_t next_cursor = std::max(first, std::min(l.total, r.total));
    const size_t n = std::min(left_.size(), right_.size());
    left_.resize(n);
    right_.resize(n);

    Counts counts;
    counts.overrun = saturating_add(first > cursor_ ? first - cursor_ : 0, lost - lost_seen_);
    lost_seen_ = lost;
    // For example, 3000 aligned samples keep the newest 2048 and report a backlog of 952.
    if (n > kMaxPendingSamples) {
        counts.backlog = n - kMaxPendingSamples;
        drop_front(left_, counts.backlog);
        drop_front(right_, counts.backlog);
    }
    counts.samples = left_.size();
    cursor_ = next_cursor;
    return counts;
}

void StereoReader::fill_silence(size_t count) {
    left_.assign(count, 0.0f);
    right_.assign(count, 0.0f);
}

uint64_t SilenceSynthesis::idle_poll(float sample_rate) {
    idle_seconds += kIdlePollSeconds;
    if (idle_seconds < kSilenceAfterSeconds) return 0;
    // For example, at 48 kHz each poll owes 96 samples. The sixth poll reaches 576, releases 512,
    // and carries 64 forward.
    synthetic_debt += static_cast<double>(sample_rate) * kIdlePollSeconds;
    uint64_t m = util::saturating_cast<uint64_t>(synthetic_debt);
    m -= m % kAnalysisHop;
    if (m == 0) return 0;
    synthetic_debt -= static_cast<double>(m);
    silent_run = saturating_add(silent_run, m);
    return m;
}

bool SilenceSynthesis::take_cqt_reset(std::optional<uint64_t> cqt_longest_window) {
    if (cqt_was_reset || !cqt_longest_window) return false;
    // For example, with a longest window of 4096, the reset fires once at least 4608 silent
    // samples have been fed.
    if (silent_run < saturating_add(*cqt_longest_window, kAnalysisHop)) return false;
    cqt_was_reset = true;
    return true;
}

}  // namespace analysis
