#pragma once
// One windowed copy per user: an exclusive advisory lock on a fixed file, held from start-up until
// the event loop has ended. The file lives in a per-user place ($XDG_RUNTIME_DIR, else a private
// 0700 directory of our own under the temporary directory), so other users can neither block us
// nor plant a symbolic link where we write. Copies started with different runtime or temporary
// directories may still share one settings folder, so the interactive program also takes a lock
// named after that folder's device and inode, in a per-user directory that does not depend on
// the environment.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace gui_instance::platform {

inline constexpr const char* kLockFileName = "auralith-gui-instance.lock";
// Owner text read from a busy lock is cut here.
inline constexpr size_t kMaxOwnerTextBytes = 4096;

// Why acquire failed: only Busy means another copy holds the lock.
enum class LockFailure { Busy, Other };

struct LockError {
    LockFailure kind = LockFailure::Other;
    util::Error error;
};

// The directory that holds the lock: `xdg_runtime_dir` when set and not empty, else
// `<temp_dir>/auralith-<uid>`, created 0700 when missing. An existing private directory must be a
// real directory (not a link), owned by this user and closed to group and others.
util::Result<std::filesystem::path> lock_directory(const char* xdg_runtime_dir, const std::filesystem::path& temp_dir);

class GuiInstanceLock {
public:
    // Takes the lock in the directory chosen from the process environment.
    static std::expected<GuiInstanceLock, LockError> acquire();
    // Takes the lock on `<directory>/auralith-gui-instance.lock`.
    static std::expected<GuiInstanceLock, LockError> acquire_in(const std::filesystem::path& directory);
    // Takes the lock of the settings folder (see `settings_lock_path`).
    static std::expected<GuiInstanceLock, LockError> acquire_for_settings(const std::filesystem::path& settings_dir);

    GuiInstanceLock(GuiInstanceLock&& other) noexcept;
    GuiInstanceLock& operator=(GuiInstanceLock&& other) noexcept;
    GuiInstanceLock(const GuiInstanceLock&) = delete;
    GuiInstanceLock& operator=(const GuiInstanceLock&) = delete;
    ~GuiInstanceLock();

    // Closes the file, which releases the lock. The file itself stays.
    void release();
    bool held() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

private:
    static std::expected<GuiInstanceLock, LockError> acquire_at(const std::filesystem::path& path);
    GuiInstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// The lock file of a settings folder (created when missing): "auralith-settings-<device>-<inode>.lock"
// in /run/user/<uid> when that is this user's private directory, else in /tmp/auralith-<uid>.
util::Result<std::filesystem::path> settings_lock_path(const std::filesystem::path& settings_dir);

// The owner text of the lock file's three lines: "pid=", "executable=" and "lock=".
std::string owner_text(long pid, const std::optional<std::string>& executable, const std::filesystem::path& lock_path);

// What a busy lock reports: its path and the lock error's text, then the owner's fields as the file
// holds them, one per line ("owner metadata unavailable" when it holds none).
std::string busy_message(const std::filesystem::path& lock_path, const std::optional<std::string>& owner, int err);

// The heading start-up puts over a busy lock.
inline constexpr const char* kAlreadyRunning =
    "Auralith is already running.\n\nClose the open Auralith window before starting another copy. If no window is "
    "visible, end the `auralith` process and try again.";
// The heading over any other failure to take the lock (a full disk, a refused directory, ...).
inline constexpr const char* kLockUnavailable = "Auralith could not take its single-instance lock.";

// The error start-up returns for a failed acquire.
util::Error startup_error(LockError error);

}  // namespace gui_instance::platform
