#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_rings.hpp"

namespace {

// Every sample carries its own absolute index, so a delivered value proves where it came from.
// Indices stay below 2^24, where floats hold integers exactly.
float sample_at(uint64_t index) { return static_cast<float>(index); }

// Writes samples [from, to) in chunks of at most `chunk`.
void write_range(audio::AudioBuffer& ring, uint64_t from, uint64_t to, size_t chunk) {
    std::vector<float> buf;
    while (from < to) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(chunk, to - from));
        buf.resize(k);
        for (size_t j = 0; j < k; ++j) buf[j] = sample_at(from + j);
        ring.write_chunk(buf);
        from += k;
    }
}

// Index of the first entry that is not the sample written at its index, or out.size().
size_t first_mismatch(const std::vector<float>& out, uint64_t first) {
    for (size_t j = 0; j < out.size(); ++j) {
        if (out[j] != sample_at(first + j)) return j;
    }
    return out.size();
}

void expect_samples_match_indices(const std::vector<float>& out, uint64_t first) {
    const size_t j = first_mismatch(out, first);
    if (j < out.size()) ADD_FAILURE() << "entry " << j << " holds " << out[j] << ", expected sample " << first + j;
}

struct SinceCase {
    std::string name;
    size_t capacity;
    uint64_t written;          // samples written before the read
    size_t chunk;              // chunk size of those writes
    uint64_t since;
    uint64_t written_in_copy;  // samples the writer adds between the copy and the re-check
    audio::GetSinceResult expected;
    size_t delivered;
};

TEST(SampleRings, GetSinceIntoCases) {
    const std::vector<SinceCase> cases{
        {"fresh ring", 65536, 0, 512, 0, 0, {0, 0, 0}, 0},
        {"falls behind the readable window", 65536, 100000, 512, 10000, 0, {100000, 32656, 42656}, 57344},
        {"overwrite during the copy", 65536, 100000, 512, 10000, 10000, {100000, 42656, 52656}, 47344},
        {"cursor within the window", 65536, 100000, 512, 90000, 0, {100000, 0, 90000}, 10000},
        {"cursor within the window, writer busy", 65536, 100000, 512, 90000, 8192, {100000, 0, 90000}, 10000},
        {"cursor exactly at the total", 65536, 100000, 512, 100000, 0, {100000, 0, 100000}, 0},
        {"cursor from an earlier capture", 65536, 1000, 512, 5000, 0, {1000, 0, 1000}, 0},
        {"ring not yet full, read from 0", 65536, 1000, 333, 0, 0, {1000, 0, 0}, 1000},
        {"window wraps the ring end", 64, 100, 7, 0, 0, {100, 44, 44}, 56},
        {"small ring, one sample during the copy", 64, 100, 8, 44, 1, {100, 1, 45}, 55},
        {"small ring, one chunk during the copy", 64, 100, 8, 44, 8, {100, 8, 52}, 48},
        {"small ring, two chunks during the copy", 64, 100, 8, 44, 16, {100, 16, 60}, 40},
        {"copy entirely overwritten", 64, 100, 8, 44, 64, {100, 56, 100}, 0},
        {"capacity 4: margin 0, whole ring readable", 4, 6, 1, 0, 0, {6, 2, 2}, 4},
        {"capacity 4: one sample during the copy", 4, 6, 1, 0, 1, {6, 3, 3}, 3},
        {"capacity 0 is never written", 0, 10, 1, 0, 0, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::AudioBuffer ring(c.capacity);
        write_range(ring, 0, c.written, c.chunk);
        const uint64_t total = ring.total_written();
        if (c.written_in_copy > 0) {
            ring.set_after_copy_hook_for_test([&] {
                // A writer keeps its chunks within the margin (at least one sample).
                write_range(ring, total, total + c.written_in_copy, std::max<size_t>(1, ring.margin()));
            });
        }
        std::vector<float> out(3, -1.0f);  // stale content must be replaced
        const auto r = ring.get_since_into(c.since, out);
        EXPECT_EQ(r, c.expected) << "got (" << r.total << ", " << r.skipped << ", " << r.first << ")";
        EXPECT_EQ(out.size(), c.delivered);
        EXPECT_EQ(r.first + out.size(), r.total);
        expect_samples_match_indices(out, r.first);
    }
}

TEST(SampleRings, GetSinceIntoReusesTheCallersList) {
    audio::AudioBuffer ring(1024);
    write_range(ring, 0, 900, 128);
    std::vector<float> out;
    out.reserve(2048);
    const float* storage = out.data();
    ring.get_since_into(0, out);
    ring.get_since_into(100, out);
    EXPECT_EQ(out.data(), storage);
    EXPECT_EQ(out.size(), 800u);
}

struct LatestCase {
    std::string name;
    size_t capacity;
    uint64_t written;
    size_t n;
    std::vector<float> expected;
};

TEST(SampleRings, GetLatestIntoCases) {
    auto range = [](uint64_t from, uint64_t to) {
        std::vector<float> v;
        for (uint64_t i = from; i < to; ++i) v.push_back(sample_at(i));
        return v;
    };
    auto padded = [](std::vector<float> v, size_t zeros) {
        v.insert(v.end(), zeros, 0.0f);
        return v;
    };
    const std::vector<LatestCase> cases{
        {"fresh ring", 65536, 0, 5, std::vector<float>(5, 0.0f)},
        {"ten samples, n = 8", 65536, 10, 8, range(2, 10)},
        {"ten samples, n = 16", 65536, 10, 16, padded(range(0, 10), 6)},
        {"wrapped ring, n below capacity", 16, 40, 10, range(30, 40)},
        {"wrapped ring, n above capacity", 16, 40, 20, padded(range(24, 40), 4)},
        {"write index at the ring end", 16, 32, 16, range(16, 32)},
        {"capacity 0", 0, 0, 3, std::vector<float>(3, 0.0f)},
        {"empty output", 16, 10, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        audio::AudioBuffer ring(c.capacity);
        write_range(ring, 0, c.written, 3);
        std::vector<float> out(c.n, -1.0f);
        ring.get_latest_into(out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(SampleRings, CountersFollowTheWrites) {
    audio::AudioBuffer ring(8);
    EXPECT_EQ(ring.margin(), 1u);
    EXPECT_EQ(ring.readable_window(), 7u);
    write_range(ring, 0, 5, 1);
    EXPECT_EQ(ring.filled(), 5u);
    EXPECT_EQ(ring.total_written(), 5u);
    // One oversized chunk wraps over itself: the newest samples stay, the total counts them all.
    std::vector<float> big;
    for (uint64_t i = 5; i < 25; ++i) big.push_back(sample_at(i));
    ring.write_chunk(big);
    EXPECT_EQ(ring.filled(), 8u);
    EXPECT_EQ(ring.total_written(), 25u);
    std::vector<float> latest(8);
    ring.get_latest_into(latest);
    EXPECT_EQ(latest, (std::vector<float>{17, 18, 19, 20, 21, 22, 23, 24}));
}

TEST(SampleRings, StereoBufferHasTwoIndependentRings) {
    auto stereo = audio::StereoAudioBuffer::create(64);
    write_range(stereo->left, 0, 10, 4);
    EXPECT_EQ(stereo->left.total_written(), 10u);
    EXPECT_EQ(stereo->right.total_written(), 0u);
    EXPECT_EQ(stereo->right.capacity(), 64u);
}

TEST(SampleRings, WaitWrittenPastReturnsAtOnceWhenSamplesAreThere) {
    audio::AudioBuffer ring(64);
    write_range(ring, 0, 10, 4);
    EXPECT_TRUE(ring.wait_written_past(9, std::chrono::hours(1)));
    EXPECT_FALSE(ring.wait_written_past(10, std::chrono::milliseconds(1)));
}

// A reader asleep with a bound far beyond the test's own limit wakes on a write. The writer keeps
// writing until the reader is back, so the test stands even where one wake slipped past.
TEST(SampleRingsConcurrency, WaitWrittenPastWakesOnAWrite) {
    audio::AudioBuffer ring(4096);
    write_range(ring, 0, 100, 100);
    std::atomic<bool> back{false};
    std::thread writer([&] {
        uint64_t next = 100;
        while (!back.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            write_range(ring, next, next + 1, 1);
            ++next;
        }
    });
    const bool woke = ring.wait_written_past(100, std::chrono::hours(1));
    back.store(true);
    writer.join();
    EXPECT_TRUE(woke);
    EXPECT_GT(ring.total_written(), 100u);
}

// One writer publishing both ears chunk by chunk, one reader following with a cursor the way the
// analysis thread does, one reader copying the newest samples the way the scope copy does.
void run_stereo_stress(size_t capacity, uint64_t samples) {
    auto rings = audio::StereoAudioBuffer::create(capacity);
    const size_t max_chunk = std::max<size_t>(1, capacity / 8);
    std::atomic<bool> done{false};

    std::thread writer([&] {
        std::vector<float> buf;
        uint64_t next = 0;
        uint32_t rng = 12345;
        while (next < samples) {
            rng = rng * 1664525u + 1013904223u;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(1 + (rng >> 8) % max_chunk, samples - next));
            buf.resize(k);
            for (size_t j = 0; j < k; ++j) buf[j] = sample_at(next + j);
            rings->left.write_chunk(buf);
            rings->right.write_chunk(buf);
            next += k;
            if ((rng >> 24) % 16 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    std::thread scope([&] {
        std::vector<float> view(capacity / 2);
        while (!done.load(std::memory_order_acquire)) {
            rings->left.get_latest_into(view);
            // The copy may see a chunk the writer has not published yet.
            const auto bound = static_cast<float>(rings->left.total_written() + max_chunk);
            for (float v : view) {
                // Unchecked copy: a value may be newer than expected, but it is always a written sample.
                if (v < 0.0f || v > bound || v != static_cast<float>(static_cast<uint64_t>(v))) {
                    ADD_FAILURE() << "scope copy holds " << v;
                    return;
                }
            }
        }
    });

    uint64_t cursor = 0;
    uint64_t delivered = 0;
    uint64_t lost = 0;
    std::vector<float> left, right;
    while (cursor < samples) {
        const auto l = rings->left.get_since_into(cursor, left);
        const auto r = rings->right.get_since_into(cursor, right);
        for (const auto& [res, out] : {std::pair{l, &left}, std::pair{r, &right}}) {
            ASSERT_EQ(res.first + out->size(), res.total);
            ASSERT_EQ(res.skipped, res.first - std::min(cursor, res.total));
            const size_t bad = first_mismatch(*out, res.first);
            ASSERT_EQ(bad, out->size()) << "cursor " << cursor << ": entry " << bad << " is not sample "
                                        << res.first + bad;
        }
        // Align the ears at the later first sample and move on to the earlier total.
        const uint64_t end = std::min(l.total, r.total);
        const uint64_t first = std::min(std::max(l.first, r.first), end);
        ASSERT_GE(first, cursor);
        delivered += end - first;
        lost += first - cursor;
        cursor = end;
    }
    writer.join();
    scope.join();
    EXPECT_EQ(cursor, samples);
    EXPECT_EQ(delivered + lost, samples);
    EXPECT_GT(delivered, 0u);
}

TEST(SampleRingsConcurrency, SmallRingEveryDeliveredSampleIsTheOneWritten) {
    run_stereo_stress(64, 300000);
}

TEST(SampleRingsConcurrency, LargeRingEveryDeliveredSampleIsTheOneWritten) {
    run_stereo_stress(4096, 600000);
}

}  // namespace
