#pragma once
// Where the settings live and how a document reaches the disk and comes back: the settings
// folder, the `.bak` and `.corrupt` companions, reading, loading with recovery from the backup,
// saving with backup rotation, and the general atomic writer. Writes go to a temporary file in the
// same folder, are synced to the device and renamed over the target, so a reader never sees half
// a file. Nothing here removes or replaces a file written by a newer build.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "settings/document.hpp"
#include "util/error.hpp"

namespace settings {

// $XDG_CONFIG_HOME/auralith when that is an absolute path, else $HOME/.config/auralith; with
// neither, "HOME is unavailable" (an error of the not-found kind, never a relative path). The
// folder is not created here.
util::Result<std::filesystem::path> config_dir();
util::Result<std::filesystem::path> config_dir_from(const char* xdg_config_home, const char* home);

// settings.json -> settings.json.bak; settings -> settings.bak.
std::filesystem::path backup_path(const std::filesystem::path& path);
// settings.json -> settings.json.corrupt.
std::filesystem::path corrupt_path(const std::filesystem::path& path);

// Reads and checks one settings file: "read settings file `p`", "parse settings file `p`", or the
// version refusal without context.
util::Result<PersistentSettings> read_from_path(const std::filesystem::path& path);

// Loads the settings file, recovering from its backup when the file is missing or unusable.
util::Result<PersistentSettings> load_from_path(const std::filesystem::path& path);

// Writes the settings file, moving a readable current file to `.bak` and an unreadable one to
// `.corrupt`. A current file (or the generation the rotation would delete) from a newer build is
// never touched: the save is refused, or made without rotation when only the backup is newer.
util::Result<void> save_to_path(const std::filesystem::path& path, const PersistentSettings& doc);
// The same with the document's text already made (as to_pretty_text gives it), or the failure
// to make it.
util::Result<void> save_text_to_path(const std::filesystem::path& path, util::Result<std::string> text);

// Writes any file atomically, without rotation.
util::Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The version refusal when the file holds a readable settings document from a newer format
// version, as `read_from_path` would refuse it; none for anything else. Decided from the leading
// bytes for a file this or an older build wrote, without reading the whole file.
std::optional<UnsupportedSettingsVersion> newer_generation(const std::filesystem::path& path);

// Removes the temporary files that saves killed before their rename left in `dir`
// (`.<name>.json.<pid>.tmp`), when their process no longer exists: only regular files of this
// user, never through a link. Returns the names removed.
std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& dir);

// Shared file helpers of the settings modules.
namespace files {

// Whether the path exists (its metadata can be read, following links), false when it is known
// not to, or why that cannot be told (no search permission, a name past the path limit).
util::Result<bool> lookup(const std::filesystem::path& path);
// True unless the path is known not to exist: a failure other than "no such file" counts as
// present, so the read that follows reports it instead of a missing file being assumed.
bool exists(const std::filesystem::path& path);

// The most a settings, preset or window-state file may hold; larger files are refused unread and
// larger documents are not written.
inline constexpr size_t kMaxFileBytes = size_t{128} << 20;

// An operating-system error with its code as the cause: "No such file or directory (os error 2)".
util::Error os_error(int err);
bool is_not_found(const util::Error& e);

// Reads a whole regular file of at most kMaxFileBytes. Anything else (a FIFO, a device, a
// directory, a larger file) is refused unread, without blocking: "not a regular file but a FIFO".
util::Result<std::string> read_bytes(const std::filesystem::path& path);
// The first `limit` bytes of a regular file (all of a shorter one), with the same refusals.
util::Result<std::string> read_prefix(const std::filesystem::path& path, size_t limit);
// The refusal of a text too large to be read back.
util::Result<void> check_size(size_t bytes);

// Creates the folder with its missing parents (0777 before the file-creation mask).
util::Result<void> create_dirs(const std::filesystem::path& dir);

// Writes the bytes to `path`, created or truncated with 0666 before the mask; with `sync`, the
// data reach the device before it returns.
util::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, bool sync, std::string_view what);

util::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The step of a replacement that failed.
enum class ReplaceStep : uint8_t { Write, Prepare, Rename };
struct ReplaceFailure {
    ReplaceStep step = ReplaceStep::Write;
    util::Error error;
};
// Replaces `target` through `temporary` beside it: writes the bytes there (as write_file does),
// runs `prepare` when given (to keep the current file under another name, say), then renames the
// temporary over the target, so a reader finds the old file or the new one, never part of one.
// Any failure removes the temporary; the caller gives the error its context by the step.
std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target, std::string_view bytes,
                                                 bool sync, std::string_view what,
                                                 const std::function<util::Result<void>()>& prepare = {});
// Removes a file; false when it was already gone.
util::Result<bool> remove_file(const std::filesystem::path& path);

// The process id in decimal, as temporary names carry it.
std::string pid_text();

// Test seam: the system calls the writers use, replaceable to simulate a failing device or an
// interruption between the write and the rename.
struct SystemCalls {
    int (*open)(const char*, int, unsigned) = nullptr;
    long (*write)(int, const void*, unsigned long) = nullptr;
    int (*fdatasync)(int) = nullptr;
    int (*rename)(const char*, const char*) = nullptr;
    int (*link)(const char*, const char*) = nullptr;
    int (*unlink)(const char*) = nullptr;
};
SystemCalls& system_calls();
void reset_system_calls();

}  // namespace files
}  // namespace settings
