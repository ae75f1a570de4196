#include "analysis/input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/sample_rings.hpp"

namespace {

using analysis::SilenceSynthesis;
using analysis::StereoReader;

// Left samples carry their absolute index, right samples its negative, so a delivered pair proves
// which index each channel came from.
float left_at(uint64_t i) { return static_cast<float>(i); }
float right_at(uint64_t i) { return -static_cast<float>(i); }

// Extends one ring up to `total` samples, in chunks of at most an eighth of the ring.
void write_to(audio::AudioBuffer& ring, uint64_t total, float (*value)(uint64_t)) {
    std::vector<float> chunk;
    for (uint64_t from = ring.total_written(); from < total;) {
        const uint64_t k = std::min<uint64_t>(ring.margin(), total - from);
        chunk.resize(k);
        for (uint64_t j = 0; j < k; ++j) chunk[j] = value(from + j);
        ring.write_chunk(chunk);
        from += k;
    }
}

void write_both(audio::StereoAudioBuffer& rings, uint64_t left_total, uint64_t right_total) {
    write_to(rings.left, left_total, left_at);
    write_to(rings.right, right_total, right_at);
}

// Both channels hold the samples [first, first + count), in step.
void expect_aligned_from(const StereoReader& reader, uint64_t first, size_t count) {
    ASSERT_EQ(reader.left().size(), count);
    ASSERT_EQ(reader.right().size(), count);
    for (size_t j = 0; j < count; ++j) {
        if (reader.left()[j] != left_at(first + j) || reader.right()[j] != right_at(first + j)) {
            FAIL() << "pair " << j << " holds (" << reader.left()[j] << ", " << reader.right()[j]
                   << "), expected sample " << first + j;
        }
    }
}

TEST(AnalysisInput, InitialCursorTrailsTheSlowerRingByFourHops) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    EXPECT_EQ(StereoReader::initial_cursor(*rings), 0u);
    write_both(*rings, 2048, 1000);
    EXPECT_EQ(StereoReader::initial_cursor(*rings), 0u);  // fewer than 2048 samples: from the start
    write_both(*rings, 9000, 5000);
    EXPECT_EQ(StereoReader::initial_cursor(*rings), 5000u - 2048u);
}

struct ReadCase {
    std::string name;
    size_t capacity;
    uint64_t cursor;
    uint64_t left_total, right_total;
    StereoReader::Counts counts;
    uint64_t first;        // absolute index of the first delivered pair
    uint64_t next_cursor;
};

// Readable window of a ring of 8192 is 7168 samples.
TEST(AnalysisInput, ReadCases) {
    const std::vector<ReadCase> cases{
        {"one steady hop", 65536, 0, 512, 512, {512, 0, 0}, 0, 512},
        {"nothing new", 65536, 512, 512, 512, {0, 0, 0}, 512, 512},
        {"four hops pending is no backlog", 65536, 1000, 3048, 3048, {2048, 0, 0}, 1000, 3048},
        {"backlog keeps the newest four hops", 65536, 0, 5000, 5000, {2048, 0, 2952}, 2952, 5000},
        {"overrun, then backlog", 8192, 0, 10000, 10000, {2048, 2832, 5120}, 7952, 10000},
        {"left ahead: surplus waits", 65536, 0, 1500, 1000, {1000, 0, 0}, 0, 1000},
        {"right ahead: surplus waits", 65536, 200, 700, 1500, {500, 0, 0}, 200, 700},
        {"left lost more: aligned to its start", 8192, 0, 10000, 9000, {2048, 2832, 4120}, 6952, 9000},
        {"right lost more: aligned to its start", 8192, 0, 9000, 10000, {2048, 2832, 4120}, 6952, 9000},
        {"one ring far ahead: the other's samples are cut", 8192, 0, 100000, 1000, {0, 92832, 0}, 0, 92832},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto rings = audio::StereoAudioBuffer::create(c.capacity);
        write_both(*rings, c.left_total, c.right_total);
        StereoReader reader(*rings, c.cursor);
        EXPECT_EQ(reader.read(*rings), c.counts);
        expect_aligned_from(reader, c.first, c.counts.samples);
        EXPECT_EQ(reader.cursor(), c.next_cursor);
    }
}

// Channels that start at different indices line up, and what the longer one had in surplus is
// delivered on the next read once the other channel catches up, not lost.
TEST(AnalysisInput, SurplusOfTheLongerChannelIsReadAgain) {
    auto rings = audio::StereoAudioBuffer::create(8192);
    write_both(*rings, 10000, 9000);
    StereoReader reader(*rings, 0);
    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{2048, 2832, 4120}));
    expect_aligned_from(reader, 6952, 2048);

    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{0, 0, 0}));  // right has nothing new yet
    write_both(*rings, 10000, 10000);
    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{1000, 0, 0}));
    expect_aligned_from(reader, 9000, 1000);
    EXPECT_EQ(reader.cursor(), 10000u);
}

// Frames the capture lost before the rings count as overrun once, from the reader's start on.
TEST(AnalysisInput, FramesLostBeforeTheRingsCountAsOverrunOnce) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    rings->note_lost_frames(700);  // before this reader: not its loss
    write_both(*rings, 1000, 1000);
    StereoReader reader(*rings, 0);
    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{1000, 0, 0}));
    rings->note_lost_frames(300);
    write_both(*rings, 1500, 1500);
    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{500, 300, 0}));
    rings->note_lost_frames(20);
    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{0, 20, 0}));  // counted even with nothing new
    EXPECT_EQ(reader.read(*rings), (StereoReader::Counts{0, 0, 0}));
}

TEST(AnalysisInput, SilenceReplacesBothChannels) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_both(*rings, 700, 700);
    StereoReader reader(*rings, 0);
    reader.read(*rings);
    reader.fill_silence(1024);
    ASSERT_EQ(reader.left().size(), 1024u);
    ASSERT_EQ(reader.right().size(), 1024u);
    EXPECT_TRUE(std::ranges::all_of(reader.left(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::ranges::all_of(reader.right(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(reader.cursor(), 700u);
}

// At 48 kHz every idle poll owes 96 samples once 50 ms have passed: the first 24 polls feed
// nothing, the 25th starts the debt, and the first hop of silence goes in on the 6th
// synthesising poll with 64 samples still owed.
TEST(AnalysisInput, SilenceStartsOnTheTwentyFifthIdlePollInWholeHops) {
    SilenceSynthesis s;
    for (int poll = 1; poll <= 24; ++poll) {
        EXPECT_EQ(s.idle_poll(48000.0f), 0u) << poll;
        EXPECT_EQ(s.synthetic_debt, 0.0) << poll;
    }
    for (int poll = 25; poll <= 29; ++poll) EXPECT_EQ(s.idle_poll(48000.0f), 0u) << poll;
    EXPECT_DOUBLE_EQ(s.synthetic_debt, 480.0);
    EXPECT_EQ(s.idle_poll(48000.0f), 512u);
    EXPECT_DOUBLE_EQ(s.synthetic_debt, 64.0);
    EXPECT_EQ(s.silent_run, 512u);

    s.reset();  // real input
    EXPECT_EQ(s.idle_seconds, 0.0);
    for (int poll = 1; poll <= 24; ++poll) EXPECT_EQ(s.idle_poll(48000.0f), 0u) << poll;
    EXPECT_EQ(s.synthetic_debt, 0.0);
}

// Over a long silence at rates that owe fractional samples per poll, only whole hops are fed and
// the total follows real time to within one hop.
TEST(AnalysisInput, SilenceKeepsRealTimePaceAtAnyRate) {
    for (float rate : {44100.0f, 22050.0f, 96000.0f, 192000.0f, 8000.0f}) {
        SCOPED_TRACE(rate);
        SilenceSynthesis s;
        uint64_t fed = 0;
        const int polls = 5000;
        for (int poll = 1; poll <= polls; ++poll) {
            const uint64_t m = s.idle_poll(rate);
            EXPECT_EQ(m % 512, 0u);
            fed += m;
        }
        const double owed = static_cast<double>(rate) * 0.002 * (polls - 24);
        EXPECT_LE(static_cast<double>(fed), owed + 1e-6);
        EXPECT_GT(static_cast<double>(fed), owed - 512.0);
        EXPECT_EQ(s.silent_run, fed);
    }
}

TEST(AnalysisInput, ConstantQResetOncePerSilence) {
    SilenceSynthesis s;
    s.silent_run = 10511;
    EXPECT_FALSE(s.take_cqt_reset(uint64_t{10000}));  // the longest kernel plus one hop not yet flushed
    s.silent_run = 10512;
    EXPECT_TRUE(s.take_cqt_reset(uint64_t{10000}));
    EXPECT_FALSE(s.take_cqt_reset(uint64_t{10000}));
    s.silent_run = 1000000;
    EXPECT_FALSE(s.take_cqt_reset(uint64_t{10000}));

    s.reset();  // real input: the next silence resets again
    s.silent_run = 10512;
    EXPECT_TRUE(s.take_cqt_reset(uint64_t{10000}));

    SilenceSynthesis without_cqt;
    without_cqt.silent_run = UINT64_MAX;
    EXPECT_FALSE(without_cqt.take_cqt_reset(std::nullopt));
}

}  // namespace
