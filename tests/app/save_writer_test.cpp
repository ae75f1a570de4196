// The settings writer thread and the store that hands it its saves: the main thread returns while
// the file is still being written, a newer document replaces one the writer has not started, the
// exit save and a reset wait for the writer, and every outcome comes back to the caller.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "settings/files.hpp"
#include "settings/store.hpp"
#include "settings/writer.hpp"
#include "settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings::PersistentSettings;
using settings::SaveWriter;
using settings::SettingsStore;
using settings::WriterMode;
using namespace settings_test;

constexpr auto kBound = std::chrono::milliseconds(60s);

// Holds whoever enters until it is opened; tells how many entered.
class Gate {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_entered(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return entered_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(SaveWriterConcurrency, ANewerJobReplacesOneNotYetStarted) {
    Gate gate;
    std::mutex ran_mutex;
    std::vector<int> ran;
    const auto job = [&](int id, bool gated) {
        return [&, id, gated]() -> util::Result<void> {
            if (gated) gate.enter();
            std::lock_guard lock(ran_mutex);
            ran.push_back(id);
            return {};
        };
    };
    SaveWriter writer(WriterMode::background);
    EXPECT_EQ(writer.submit(job(1, true)), 1u);
    ASSERT_TRUE(gate.wait_entered(1));
    EXPECT_FALSE(writer.wait_idle(1ms));  // the first is still being written
    EXPECT_EQ(writer.submit(job(2, false)), 2u);
    EXPECT_EQ(writer.submit(job(3, false)), 3u);
    gate.open();
    ASSERT_TRUE(writer.wait_idle(kBound));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    const auto outcome = writer.take_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ticket, 3u);
    EXPECT_FALSE(writer.take_outcome());  // taken once
}

TEST(SaveWriterConcurrency, OutcomesCarryErrorsAndAThrowingJobFailsWithoutEndingTheProgram) {
    SaveWriter writer(WriterMode::background);
    writer.submit([] { return util::Result<void>(util::fail("disk on fire")); });
    ASSERT_TRUE(writer.wait_idle(kBound));
    auto outcome = writer.take_outcome();
    ASSERT_TRUE(outcome && !outcome->result);
    EXPECT_EQ(outcome->result.error().message(), "disk on fire");

    writer.submit([]() -> util::Result<void> { throw std::length_error("too long"); });
    ASSERT_TRUE(writer.wait_idle(kBound));
    outcome = writer.take_outcome();
    ASSERT_TRUE(outcome && !outcome->result);
    EXPECT_EQ(outcome->result.error().message(), "the settings writer failed: too long");
}

TEST(SaveWriterConcurrency, TheDestructorFinishesTheJobInHandAndTheOneWaiting) {
    Gate gate;
    std::atomic<int> done{0};
    {
        SaveWriter writer(WriterMode::background);
        writer.submit([&]() -> util::Result<void> {
            gate.enter();
            ++done;
            return {};
        });
        ASSERT_TRUE(gate.wait_entered(1));
        writer.submit([&]() -> util::Result<void> {
            ++done;
            return {};
        });
        gate.open();
    }
    EXPECT_EQ(done.load(), 2);
}

// The store over a real folder, its writer on a thread of its own; the system-call seam holds the
// writer inside a save and counts installs of the settings file.
Gate* g_sync_gate = nullptr;
std::atomic<int> g_installs{0};

int gated_fdatasync(int fd) {
    if (g_sync_gate) g_sync_gate->enter();
    return ::fdatasync(fd);
}

int counted_rename(const char* from, const char* to) {
    if (std::string_view(to).ends_with("/settings.json")) ++g_installs;
    return ::rename(from, to);
}

class SettingsStoreConcurrency : public testing::Test {
protected:
    void SetUp() override {
        g_sync_gate = &gate;
        g_installs = 0;
        settings::files::system_calls().fdatasync = gated_fdatasync;
        settings::files::system_calls().rename = counted_rename;
    }
    void TearDown() override {
        gate.open();
        settings::files::reset_system_calls();
        g_sync_gate = nullptr;
    }

    static PersistentSettings with_gain(float gain) {
        PersistentSettings doc;
        doc.global.audio_gain = gain;
        doc.active_scene = "chroma_disk2";
        doc.scenes["chroma_disk2"] = nlohmann::json::object({{"hue", gain / 4}});
        return doc;
    }
    // A file as a few earlier saves left it, with a block of a scene this build lacks.
    PersistentSettings loaded() const {
        PersistentSettings doc = with_gain(1.0f);
        nlohmann::json history = nlohmann::json::array();
        for (int i = 0; i < 2000; ++i) history.push_back(0.001 * i + 0.123457);
        doc.scenes["scene_of_a_later_build"] = nlohmann::json::object({{"history", std::move(history)}});
        return doc;
    }
    // What the whole writer makes of `captured` with the loaded file's other blocks kept.
    std::string whole_text(PersistentSettings captured) const {
        captured.retain_scenes_missing_from(loaded());
        return *settings::to_pretty_text(captured) + "\n";
    }

    Gate gate;
    SharedTempDir tmp;
    fs::path path = tmp.path() / "settings.json";
    const settings::Clock::time_point t0 = settings::Clock::time_point{} + 1000s;
};

TEST_F(SettingsStoreConcurrency, ASaveReturnsWhileTheWriterWorksAndItsFileIsTheWholeWritersText) {
    write_text(path, whole_text(with_gain(1.0f)));
    SettingsStore store(path, loaded());
    EXPECT_EQ(store.update(with_gain(2.0f), t0), false);
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 500ms), false);  // handed over
    ASSERT_TRUE(gate.wait_entered(1));  // the writer syncs the new text; this thread is free
    EXPECT_TRUE(store.writing());
    EXPECT_EQ(read_text(path), whole_text(with_gain(1.0f)));
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 750ms), false);  // the same document: nothing new
    gate.open();
    ASSERT_TRUE(store.wait_for_writer(kBound));
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 1s), true);  // the poll that reports it
    EXPECT_FALSE(store.writing());
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(read_text(path), whole_text(with_gain(2.0f)));
    EXPECT_EQ(read_text(settings::backup_path(path)), whole_text(with_gain(1.0f)));
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 2s), false);
    EXPECT_EQ(g_installs.load(), 1);
}

TEST_F(SettingsStoreConcurrency, ANewerDocumentReplacesOneTheWriterHasNotStarted) {
    SettingsStore store(path, loaded());
    (void)store.update(with_gain(2.0f), t0);
    (void)store.update(with_gain(2.0f), t0 + 500ms);
    ASSERT_TRUE(gate.wait_entered(1));  // 2.0 is being written
    for (const float gain : {3.0f, 4.0f}) {
        (void)store.update(with_gain(gain), t0 + 1s);
        EXPECT_EQ(store.update(with_gain(gain), t0 + 1500ms), false);  // handed over, waiting
    }
    gate.open();
    ASSERT_TRUE(store.wait_for_writer(kBound));
    EXPECT_EQ(store.update(with_gain(4.0f), t0 + 2s), true);
    EXPECT_EQ(read_text(path), whole_text(with_gain(4.0f)));
    EXPECT_EQ(g_installs.load(), 2);  // 2.0, then 4.0; 3.0 was never written
    EXPECT_EQ(gate.entered(), 2);
}

TEST_F(SettingsStoreConcurrency, TheExitSaveWaitsForTheWriterAndReportsItsFailure) {
    SettingsStore store(path, loaded());
    (void)store.update(with_gain(2.0f), t0);
    (void)store.update(with_gain(2.0f), t0 + 500ms);
    ASSERT_TRUE(gate.wait_entered(1));
    // The gate opens while the flush runs: it waits for the save in hand, then for its own.
    std::thread opener([&] { gate.open(); });
    EXPECT_EQ(store.flush(with_gain(3.0f)), true);
    opener.join();
    EXPECT_FALSE(store.writing());
    EXPECT_EQ(read_text(path), whole_text(with_gain(3.0f)));

    // A failing install is reported by the flush itself, with the save's own words.
    settings::files::system_calls().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    auto failed = store.flush(with_gain(4.0f));
    ASSERT_FALSE(failed);
    const fs::path tmp_file = tmp.path() / (".settings.json." + settings::files::pid_text() + ".tmp");
    EXPECT_EQ(failed.error().full(), "install temporary settings `" + tmp_file.string() + "` as `" + path.string() +
                                         "`: Input/output error (os error 5)");
    EXPECT_EQ(read_text(path), whole_text(with_gain(3.0f)));
}

TEST_F(SettingsStoreConcurrency, AResetWaitsForTheSaveInHandAndWinsOverIt) {
    SettingsStore store(path, loaded());
    (void)store.update(with_gain(2.0f), t0);
    (void)store.update(with_gain(2.0f), t0 + 500ms);
    ASSERT_TRUE(gate.wait_entered(1));
    std::thread opener([&] { gate.open(); });
    ASSERT_TRUE(store.clear());
    opener.join();
    EXPECT_EQ(read_text(path), *settings::to_pretty_text(PersistentSettings{}) + "\n");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
    EXPECT_FALSE(store.writing());
    EXPECT_EQ(store.update(PersistentSettings{}, t0 + 1s), false);  // the superseded save reports nothing
}

}  // namespace
