#pragma once
// The debounced writer of the settings file. The shell hands it a freshly captured document at
// every poll; the file is written once the document has differed from the last written one and
// stayed the same for the quiet period, not again within the retry delay after a failure, at once
// on flush, and reset to defaults by clear. The clock is the caller's `now`.
// The file work runs on the store's writer thread: a save hands over the document's text parts
// and returns; its outcome is reported by a later update or flush (the next poll). Flush and clear
// wait for the writer, within a bound, since the exit save and a reset report their own outcome.
// Blocks of the saved document that the handed documents lack (scenes this build does not have)
// are kept in the file. They may be large: they are neither copied nor compared at a poll, and
// are written from the text made once when the store was created.
#include <chrono>
#include <filesystem>
#include <optional>

#include "settings/document.hpp"
#include "settings/writer.hpp"
#include "util/error.hpp"

namespace settings {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kQuietPeriod{500};
inline constexpr std::chrono::milliseconds kRetryDelay{5000};

struct PendingSave {
    PersistentSettings settings;
    Clock::time_point since;  // the quiet period counts from here; after a failure it lies ahead
};

class SettingsStore {
public:
    SettingsStore(std::filesystem::path path, PersistentSettings last_saved,
                  WriterMode writer = WriterMode::background);

    // True when a save handed to the writer has reached the disk since the last call; its error
    // when it failed (then retried after the retry delay, counted from the update that began it).
    util::Result<bool> update(PersistentSettings doc, Clock::time_point now);
    // Saves a changed document at once and waits until it and any earlier save are done; the
    // same flag, or the error of the last of them.
    util::Result<bool> flush(PersistentSettings doc);
    // Rewrites the file with the default document and removes its `.bak` and `.corrupt`; waits.
    util::Result<void> clear();
    // Waits until the writer has finished everything handed to it; false when the bound passed.
    // The outcome is still reported by the next update or flush.
    bool wait_for_writer(std::chrono::milliseconds bound = kWriterWaitBound) const;

    const std::filesystem::path& path() const { return path_; }
    // The document the file is known to hold (a save still being written is not in it).
    const PersistentSettings& last_saved() const { return last_saved_; }
    const std::optional<PendingSave>& pending() const { return pending_; }
    // Whether a save was handed to the writer and its outcome not yet reported.
    bool writing() const { return in_flight_.has_value(); }

private:
    // The save the writer has in hand or waiting: its document as captured and the text of every
    // block the file will hold. `began` is the update's instant (none for a flush).
    struct InFlight {
        uint64_t ticket = 0;
        PersistentSettings doc;
        SceneTexts texts;
        std::optional<Clock::time_point> began;
    };

    // The document the file holds once the writer is done: the save in flight, else the saved.
    const PersistentSettings& latest() const { return in_flight_ ? in_flight_->doc : last_saved_; }
    const nlohmann::json* latest_block(const std::string& id) const;
    // Whether `doc`, with the blocks it lacks kept, is the latest document.
    bool matches_latest(const PersistentSettings& doc) const;
    void submit(PersistentSettings doc, std::optional<Clock::time_point> began);
    // The outcome of the save in flight, when the writer has it: true (now saved), its error, or
    // false (nothing to report).
    util::Result<bool> collect();

    std::filesystem::path path_;
    PersistentSettings last_saved_;  // with every block the file holds
    SceneTexts saved_texts_;         // the text of each of those blocks, as written
    std::optional<PendingSave> pending_;
    std::optional<InFlight> in_flight_;
    std::unique_ptr<SaveWriter> writer_;
};

}  // namespace settings
