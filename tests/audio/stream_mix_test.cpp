// Mixing an application's streams: frames go out once every delivering stream has reached them,
// so each stream stays gapless and the sum is exact; a quiet stream stops holding the others
// back after the hold; an ended stream's last samples are still mixed; a stream far ahead pushes
// out its oldest frames instead of losing them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pulse/stream_mix.hpp"

using pulse::StreamMix;
using Clock = StreamMix::Clock;
using std::chrono::milliseconds;

namespace {

constexpr auto kHold = milliseconds(40);

// Stereo frames whose left sample is `base + i` and right sample `-(base + i)`.
std::vector<float> frames(float base, size_t n) {
    std::vector<float> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(base + float(i));
        out.push_back(-(base + float(i)));
    }
    return out;
}

struct Mixed {
    std::vector<float> samples;
    StreamMix mix;
    explicit Mixed(size_t queue_frames = 64, size_t max_streams = 4)
        : mix(2, queue_frames, max_streams, kHold,
              [this](const float* s, size_t n) { samples.insert(samples.end(), s, s + n); }) {}
    void push(int slot, const std::vector<float>& x, Clock::time_point t) { mix.push(slot, x.data(), x.size(), t); }
};

const Clock::time_point t0 = Clock::now();

}  // namespace

TEST(StreamMix, OneStreamPassesThroughExactly) {
    Mixed m;
    const int a = m.mix.attach(t0);
    const auto x = frames(0.25f, 10);
    m.push(a, x, t0);
    EXPECT_EQ(m.samples, x);
    // A trailing partial frame is ignored.
    std::vector<float> odd{1.0f, 2.0f, 3.0f};
    m.mix.push(a, odd.data(), odd.size(), t0);
    EXPECT_EQ(m.samples.size(), x.size() + 2);
}

// Left samples of the mixed frames.
std::vector<float> lefts(const std::vector<float>& samples) {
    std::vector<float> out;
    for (size_t i = 0; i < samples.size(); i += 2) out.push_back(samples[i]);
    return out;
}

TEST(StreamMix, TwoStreamsAreSummedFrameByFrameWithoutGaps) {
    Mixed m;
    const int a = m.mix.attach(t0);
    const int b = m.mix.attach(t0);
    m.push(a, frames(0, 2), t0);  // b has not begun: a's frames go out alone
    m.push(b, frames(100, 3), t0 + milliseconds(1));
    EXPECT_EQ(m.samples.size(), 4u) << "b's frames wait for a's";
    m.push(a, frames(2, 4), t0 + milliseconds(2));
    m.push(b, frames(103, 3), t0 + milliseconds(3));
    // Each frame once, each stream's samples in order and without a gap.
    EXPECT_EQ(lefts(m.samples), (std::vector<float>{0, 1, 2 + 100, 3 + 101, 4 + 102, 5 + 103}));
    for (size_t i = 0; i < m.samples.size(); i += 2) EXPECT_EQ(m.samples[i + 1], -m.samples[i]) << i;
}

TEST(StreamMix, AQuietStreamReleasesTheOthersAfterTheHold) {
    Mixed m;
    const int a = m.mix.attach(t0);
    const int b = m.mix.attach(t0);
    m.push(a, frames(0, 2), t0);
    m.push(b, frames(100, 2), t0 + milliseconds(1));
    m.push(a, frames(2, 3), t0 + milliseconds(2));
    ASSERT_EQ(lefts(m.samples), (std::vector<float>{0, 1, 2 + 100, 3 + 101}));
    // b pauses. Within the hold a's frames wait for it; after the hold they go out alone.
    m.push(a, frames(5, 2), t0 + kHold);
    EXPECT_EQ(m.samples.size(), 8u);
    m.mix.drain(t0 + milliseconds(1) + kHold + milliseconds(1));
    EXPECT_EQ(lefts(m.samples), (std::vector<float>{0, 1, 102, 104, 4, 5, 6}));
    // b comes back: its samples join at the frame now due, aligned with a's from then on.
    m.push(b, frames(200, 2), t0 + kHold + milliseconds(5));
    m.push(a, frames(7, 2), t0 + kHold + milliseconds(6));
    EXPECT_EQ(lefts(m.samples), (std::vector<float>{0, 1, 102, 104, 4, 5, 6, 7 + 200, 8 + 201}));
}

TEST(StreamMix, ANewStreamHoldsNobodyBackBeforeItsFirstSamples) {
    Mixed m;
    const int a = m.mix.attach(t0);
    m.push(a, frames(0, 2), t0);
    m.mix.attach(t0 + milliseconds(1));
    m.push(a, frames(2, 2), t0 + milliseconds(2));
    EXPECT_EQ(m.samples.size(), 8u);
}

TEST(StreamMix, AnEndedStreamsLastSamplesAreStillMixedAndItsSlotFreed) {
    Mixed m(64, 2);
    const int a = m.mix.attach(t0);
    const int b = m.mix.attach(t0);
    EXPECT_EQ(m.mix.attach(t0), -1);  // all slots taken
    m.push(a, frames(0, 1), t0);
    m.push(b, frames(100, 7), t0);
    m.push(a, frames(1, 5), t0 + milliseconds(1));
    ASSERT_EQ(lefts(m.samples), (std::vector<float>{0, 101, 103, 105, 107, 109}));
    // b ends with two frames not yet due: they wait for a's, and then its slot is free.
    m.mix.detach(b, t0 + milliseconds(2));
    EXPECT_EQ(m.mix.streams(), 2u);
    m.push(a, frames(6, 3), t0 + milliseconds(3));
    EXPECT_EQ(lefts(m.samples), (std::vector<float>{0, 101, 103, 105, 107, 109, 6 + 105, 7 + 106, 8}));
    EXPECT_EQ(m.mix.streams(), 1u);
    EXPECT_EQ(m.mix.attach(t0), b);
}

TEST(StreamMix, AStreamFarAheadPushesOutItsOldestFramesInsteadOfLosingThem) {
    Mixed m(8);
    const int a = m.mix.attach(t0);
    const int b = m.mix.attach(t0);
    m.push(b, frames(100, 1), t0);  // goes out at once: a has not delivered yet
    // b is still delivering, so a's frames wait for it; 20 do not fit a queue of 8, and the
    // oldest 12 go out now with what b has (nothing).
    m.push(a, frames(0, 20), t0);
    std::vector<float> left;
    for (size_t i = 0; i < m.samples.size(); i += 2) left.push_back(m.samples[i]);
    ASSERT_EQ(left.size(), 13u);
    EXPECT_EQ(left[0], 100.0f);
    for (size_t i = 1; i < left.size(); ++i) EXPECT_EQ(left[i], float(i - 1)) << i;
    EXPECT_EQ(m.mix.queued(a), 8u);
    m.mix.drain(t0 + kHold + milliseconds(1));
    ASSERT_EQ(m.samples.size(), 42u);  // every frame of a went out once, in order
    EXPECT_EQ(m.samples[40], 19.0f);
}
