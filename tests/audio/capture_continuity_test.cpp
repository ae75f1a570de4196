// Every sample played into a private sound server reaches the capture's rings exactly once and in
// order: a client plays a counting signal (frame n carries (n + 1) / 2^21 on the left and its
// negative on the right, exact in 32-bit float) into the null sink, and the system tap's rings are
// checked sample by sample. Silence the server inserts (a late player) is skipped; anything else
// must follow on. When the device's IO thread is held off longer than its feed can hold, the frames
// lost are exactly the ones the analyzer reports as overrun.
#include <gtest/gtest.h>

#include <thread>

#include "../support/pulse_daemon.hpp"
#include "analysis/analysis.hpp"
#include "audio/audio.hpp"
#include "platform/coreaudio/control.hpp"

namespace ca = coreaudio::control;
using namespace audio;

namespace {

constexpr double kScale = 2097152.0;  // 2^21
constexpr size_t kRing = size_t(1) << 21;  // 43 s per ear: the whole run stays readable

std::vector<float> counting_signal(size_t frames) {
    std::vector<float> out(frames * 2);
    for (size_t n = 0; n < frames; ++n) {
        out[2 * n] = float(double(n + 1) / kScale);
        out[2 * n + 1] = -out[2 * n];
    }
    return out;
}

// What the rings hold of the counting signal.
struct Counted {
    std::vector<int64_t> frames;  // the frame numbers that arrived, in arrival order
    size_t mismatched_ears = 0;   // frames whose right sample is not the left one's negative
};

Counted read_counted(const StereoAudioBuffer& rings) {
    std::vector<float> left, right;
    rings.left.get_since_into(0, left);
    rings.right.get_since_into(0, right);
    Counted c;
    const size_t n = std::min(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
        if (left[i] == 0.0f && right[i] == 0.0f) continue;
        if (right[i] != -left[i]) ++c.mismatched_ears;
        c.frames.push_back(std::llround(double(left[i]) * kScale) - 1);
    }
    return c;
}

// Gaps (frames never delivered) and repeats or reorderings in the arrival order. The head before
// the first frame that arrived is counted apart: the server itself leaves the first fragment of a
// new stream out of its monitor when it rewinds to mix the stream in (a plain parec shows the same).
struct Continuity {
    uint64_t head = 0;
    uint64_t missing = 0;
    size_t out_of_order = 0;
};

Continuity continuity(const std::vector<int64_t>& frames, int64_t expected_count) {
    Continuity r;
    int64_t next = frames.empty() ? expected_count : frames.front();
    r.head = uint64_t(next);
    for (int64_t f : frames) {
        if (f < next) {
            ++r.out_of_order;
            continue;
        }
        r.missing += uint64_t(f - next);
        next = f + 1;
    }
    if (next < expected_count) r.missing += uint64_t(expected_count - next);
    return r;
}

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.ok()) << daemon_.error();
        daemon_.use();
        ca::reset();
        ca::use_sound_server(true);
    }
    void TearDown() override { ca::reset(); }

    // Waits until the last frame of the signal arrived or, once the player has ended, until the
    // capture took in another three seconds of sound (a lost tail shows then); bounded. What the
    // rings received is followed from where the last look left off, so a late look misses nothing.
    void wait_for_end(pid_t player, const StereoAudioBuffer& rings, size_t frames, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        const float last = float(double(frames) / kScale);
        std::vector<float> fresh;
        uint64_t seen = 0;
        std::optional<uint64_t> ended_at;  // what the rings held when the player was seen to end
        while (std::chrono::steady_clock::now() < deadline) {
            seen = rings.left.get_since_into(seen, fresh).total;
            if (std::ranges::find(fresh, last) != fresh.end()) return;
            if (!ended_at && daemon_.player_done(player)) ended_at = seen;
            if (ended_at && seen >= *ended_at + 3 * PulseDaemon::kRate) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the signal did not finish arriving within " << bound.count() << " s";
    }

    // Plays `frames` of the counting signal to a new system capture; each arrives once, in order.
    void expect_every_frame_arrives(size_t frames, std::chrono::seconds bound) {
        auto capture = AudioCapture::create(std::nullopt, kRing);
        ASSERT_TRUE(capture) << capture.error();
        const pid_t player = daemon_.play_samples(counting_signal(frames), "counting-player");
        ASSERT_GT(player, 0);
        const auto& rings = *(*capture)->buffer();
        wait_for_end(player, rings, frames, bound);

        const Counted counted = read_counted(rings);
        const Continuity c = continuity(counted.frames, int64_t(frames));
        // A player the server reports as run dry had a gap played for it: say so with any failure.
        const std::string underruns = "player underruns: " + std::to_string(daemon_.player_underruns());
        EXPECT_LE(c.head, PulseDaemon::kRate / 10) << "more than the server's first fragment is missing; " << underruns;
        EXPECT_EQ(c.missing, 0u) << underruns;
        EXPECT_EQ(c.out_of_order, 0u);
        EXPECT_EQ(counted.frames.size(), frames - c.head) << underruns;
        EXPECT_EQ(counted.mismatched_ears, 0u);
        EXPECT_EQ(rings.lost_frames(), 0u) << "frames the capture itself dropped";
    }

    PulseDaemon daemon_;
};

feature::FeatureRequestSet light_requests() {
    feature::FeatureRequestSet set;
    set.insert(feature::requests::latest_only(feature::FeatureId::SpectralCentroidStereo));
    return set;
}

}  // namespace

TEST(CountingSignal, ContinuityFindsGapsAndRepeats) {
    struct Case {
        std::vector<int64_t> frames;
        int64_t count;
        uint64_t head;
        uint64_t missing;
        size_t out_of_order;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 4, 0, 0, 0},
        {{0, 1, 5, 6}, 7, 0, 3, 0},  // a gap inside
        {{0, 1, 1, 2}, 3, 0, 0, 1},  // a repeat
        {{0, 2, 1, 3}, 4, 0, 1, 1},  // an exchange: one gap counted, one step back
        {{0, 1}, 4, 0, 2, 0},        // the tail never arrived
        {{3, 4, 6}, 7, 3, 1, 0},     // a lost head is told apart
        {{}, 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const Continuity r = continuity(c.frames, c.count);
        EXPECT_EQ(r.head, c.head);
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.out_of_order, c.out_of_order);
    }
}

// Twenty seconds through the live path: the stand-in's IO thread used to take at most one cycle
// per period and dropped about 8 % of what the server delivered.
TEST_F(SoundServer, EveryFrameOfALongPlayArrivesOnceInOrder) {
    expect_every_frame_arrives(20 * PulseDaemon::kRate, std::chrono::seconds(90));
}

// The live device runs when the server delivers, not on its clock: with a period of an hour
// between cycles, every frame still arrives.
TEST_F(SoundServer, ALiveDeviceDeliversOnArrivalNotOnItsPeriod) {
    ca::set_io_pacing({.frames_per_cycle = 512, .period = std::chrono::hours(1)});
    expect_every_frame_arrives(PulseDaemon::kRate, std::chrono::seconds(60));
}

// A stall of the device's IO thread that its feed absorbs loses nothing anywhere downstream: the
// feed's backlog comes through in back-to-back cycles, which the capture's packet ring must hold
// while its reader catches up. A longer stall loses the excess, every frame of it counted.
TEST_F(SoundServer, AStallTheFeedAbsorbsLosesNothingALongerOneIsCountedAsOverrun) {
    struct Case {
        std::chrono::milliseconds stall;
        bool loses;
    };
    const auto feed = std::chrono::milliseconds(ca::kLiveFeedLength);
    const Case cases[] = {{feed - std::chrono::milliseconds(300), false}, {feed + std::chrono::milliseconds(600), true}};
    for (const Case& k : cases) {
        SCOPED_TRACE("stall of " + std::to_string(k.stall.count()) + " ms");
        // The signal plays on for seconds after the stall.
        const size_t kFrames = size_t(ca::kLiveFeedLength.count() + 4) * PulseDaemon::kRate;
        auto capture = AudioCapture::create(std::nullopt, kRing);
        ASSERT_TRUE(capture) << capture.error();
        const auto& rings = *(*capture)->buffer();
        analysis::RealtimeAnalyzerOptions options;
        options.requests = light_requests();
        auto analyzer = analysis::RealtimeAnalyzer::with_requests((*capture)->buffer(), options);
        const auto devices = ca::aggregate_device_ids();
        ASSERT_EQ(devices.size(), 1u);

        const pid_t player = daemon_.play_samples(counting_signal(kFrames), "counting-player");
        ASSERT_GT(player, 0);
        // Once the signal flows, hold the IO thread off.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<float> newest(1);
        while (newest[0] == 0.0f && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rings.left.get_latest_into(newest);
        }
        ASSERT_NE(newest[0], 0.0f) << "the signal never arrived";
        ca::stall_io(devices[0], k.stall);
        wait_for_end(player, rings, kFrames, std::chrono::seconds(60));

        const Counted counted = read_counted(rings);
        const Continuity c = continuity(counted.frames, int64_t(kFrames));
        EXPECT_LE(c.head, PulseDaemon::kRate / 10);
        EXPECT_EQ(c.out_of_order, 0u);
        if (k.loses) EXPECT_GT(c.missing, PulseDaemon::kRate / 4) << "the stall lost nothing: the test did not stall the device";
        else EXPECT_EQ(c.missing, 0u);
        EXPECT_EQ(rings.lost_frames(), c.missing) << "every lost frame is reported, no more";
        // The analyzer reports them with what it lost itself (nothing here: the rings hold the whole run).
        const auto metrics_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (analyzer.metrics_snapshot().overrun_samples < c.missing && std::chrono::steady_clock::now() < metrics_deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(analyzer.metrics_snapshot().overrun_samples, c.missing);
    }
}
