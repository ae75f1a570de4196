#pragma once
// The debounced writer of the settings file. The shell hands it a freshly captured document at
// every poll; the file is written once the document has differed from the last written one and
// stayed the same for the quiet period, not again within the retry delay after a failure, at once
// on flush, and reset to defaults by clear. The clock is the caller's `now`.
// Blocks of the saved document that the handed documents lack (scenes this build does not have)
// are kept in the file. They may be large: they are neither copied nor compared at a poll, and
// are written from the text made once when the store was created.
#include <chrono>
#include <filesystem>
#include <optional>

#include "settings/document.hpp"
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
    SettingsStore(std::filesystem::path path, PersistentSettings last_saved);

    // True when this call wrote the file.
    util::Result<bool> update(PersistentSettings doc, Clock::time_point now);
    util::Result<bool> flush(PersistentSettings doc);
    // Rewrites the file with the default document and removes its `.bak` and `.corrupt`.
    util::Result<void> clear();

    const std::filesystem::path& path() const { return path_; }
    const PersistentSettings& last_saved() const { return last_saved_; }
    const std::optional<PendingSave>& pending() const { return pending_; }

private:
    // Whether `doc`, with the saved blocks it lacks kept, is the saved document.
    bool is_saved(const PersistentSettings& doc) const;
    util::Result<void> write(const PersistentSettings& doc);

    std::filesystem::path path_;
    PersistentSettings last_saved_;  // with every block the file holds
    SceneTexts saved_texts_;         // the text of each of those blocks, as written
    std::optional<PendingSave> pending_;
};

}  // namespace settings
