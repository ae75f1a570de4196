#pragma once
// Builds feature-store snapshots for scene tests: chosen frames pushed into chosen histories, the
// stream's indices, hop and rate set by hand. Histories that get no frame stay off (capacity 0),
// as in a store whose scene did not ask for them.
//
//   auto snap = SnapshotBuilder().rate(48000.0f).cqt_index(4096)
//                   .fold(std::vector<float>(144, 0.5f))          // newest frame, index = cqt index
//                   .build();
//   SnapshotBuilder().fold_frames(8, 0.0f)                          // eight zero frames, indices by hop
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/store/snapshot.hpp"

class SnapshotBuilder {
public:
    using Snapshot = analysis::store::FeatureStoreSnapshot;
    using Stereo = analysis::store::StereoF32Frame;

    // Histories are created with this capacity on first use.
    explicit SnapshotBuilder(uint64_t history_capacity = 64) : capacity_(history_capacity) {
        s_.sample_rate = 48000.0f;
        s_.hop = 512;
    }

    SnapshotBuilder& rate(float hz) { s_.sample_rate = hz; return *this; }
    SnapshotBuilder& hop(uint64_t h) { s_.hop = h; return *this; }
    SnapshotBuilder& generation(uint64_t g) { s_.generation = g; return *this; }
    SnapshotBuilder& presentation(uint8_t p) { s_.presentation = p; return *this; }
    SnapshotBuilder& stft_index(uint64_t i) { s_.stft_frame_index = i; return *this; }
    SnapshotBuilder& cqt_index(uint64_t i) { s_.cqt_frame_index = i; return *this; }

    // Stereo float frames; the frame index defaults to the snapshot's CQT or STFT index.
    SnapshotBuilder& cqt_magnitude(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.cqt_magnitude, std::move(left), std::move(right), s_.cqt_frame_index);
    }
    SnapshotBuilder& cqt_magnitude(std::vector<float> both) { return cqt_magnitude(both, both); }
    SnapshotBuilder& fold(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.cqt_octave_fold, std::move(left), std::move(right), s_.cqt_frame_index);
    }
    SnapshotBuilder& fold(std::vector<float> both) { return fold(both, both); }
    SnapshotBuilder& stft_magnitude(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.stft_magnitude, std::move(left), std::move(right), s_.stft_frame_index);
    }
    SnapshotBuilder& hpcp(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.hpcp, std::move(left), std::move(right), s_.stft_frame_index);
    }
    SnapshotBuilder& mel_bands(std::vector<float> left, std::vector<float> right) {
        return stereo(s_.mel_bands, std::move(left), std::move(right), s_.stft_frame_index);
    }
    SnapshotBuilder& cqt_complex(std::size_t bins) {
        analysis::store::StereoComplexFrame f;
        f.left = analysis::store::zero_complex_frame(bins);
        f.right = analysis::store::zero_complex_frame(bins);
        f.frame_index = s_.cqt_frame_index;
        f.hop = s_.hop;
        f.sample_rate = s_.sample_rate;
        return push(s_.cqt_complex, f);
    }

    // n fold frames of one value, ending at the CQT index, one hop apart.
    SnapshotBuilder& fold_frames(std::size_t n, float value, std::size_t bins = analysis::store::kOctaveFoldBins) {
        const uint64_t newest = s_.cqt_frame_index;
        for (std::size_t i = 0; i < n; ++i) {
            const uint64_t back = (n - 1 - i) * s_.hop;
            stereo(s_.cqt_octave_fold, std::vector<float>(bins, value), std::vector<float>(bins, value),
                   newest >= back ? newest - back : 0);
        }
        return *this;
    }

    // Any other frame, pushed as given into the history the pointer names.
    template <class Frame>
    SnapshotBuilder& push(analysis::store::RingHistory<Frame> Snapshot::*history, Frame frame) {
        return push(s_.*history, std::move(frame));
    }

    Snapshot build() const { return s_; }
    std::shared_ptr<const Snapshot> shared() const { return std::make_shared<const Snapshot>(s_); }

private:
    template <class Frame>
    SnapshotBuilder& push(analysis::store::RingHistory<Frame>& history, Frame frame) {
        if (history.capacity() == 0) history = analysis::store::RingHistory<Frame>(capacity_);
        history.push(std::move(frame));
        return *this;
    }

    SnapshotBuilder& stereo(analysis::store::RingHistory<Stereo>& history, std::vector<float> left,
                            std::vector<float> right, uint64_t index) {
        Stereo f;
        f.left = analysis::store::share(std::move(left));
        f.right = analysis::store::share(std::move(right));
        f.frame_index = index;
        f.hop = s_.hop;
        f.sample_rate = s_.sample_rate;
        return push(history, std::move(f));
    }

    Snapshot s_;
    uint64_t capacity_;
};
