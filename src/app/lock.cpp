/*
 * Takes the single-instance advisory lock and reports when it is taken. It picks a per-user
 * directory, opens the lock file without following links and checks that it is this user's regular
 * file. It then takes a non-blocking exclusive flock and replaces the file's contents with the
 * owner's pid, executable and path. When the lock is busy, the other copy's text is read back,
 * cleared of control characters and folded into the error. GuiInstanceLock owns the descriptor,
 * and closing it drops the lock; a moved-from object holds -1.
 */
#include "app/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/fd_write.hpp"

namespace gui_instance::platform {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

util::Error system_error(int err, std::string context) { return util::Error(errno_text(err)).context(std::move(context)); }

// /proc/self/exe is a symlink to the running binary; any failure to read it yields none, which
// owner_text prints as "unavailable".
std::optional<std::string> executable_path() {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p.string();
}

// At most kMaxOwnerTextBytes of the file from its start; none when it cannot be read.
std::optional<std::string> read_owner_text(int fd) {
    // pread at explicit offsets from 0 neither depends on nor moves the descriptor's position;
    // EINTR retries and end of file stops, so a 10-byte file yields its 10 bytes and a longer one
    // is cut at 4096.
    std::string text(kMaxOwnerTextBytes, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

bool only_white_space(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// One field per line, each on a line of its own under the heading; a control character another
// program left in the file is shown as '?' rather than handed to the terminal.
std::string owner_lines(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a newline, end is text.size(), so start becomes size + 1 and the
        // loop ends.
        start = end + 1;
        // Blank lines are dropped, and the remaining line loses trailing CR, space and tab, so a
        // file with CRLF endings prints cleanly.
        if (only_white_space(line)) continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        out += "\n    ";
        // Bytes 0x00 to 0x1F and DEL become '?'; bytes from 0x80 up pass unchanged, so UTF-8 text
        // survives.
        for (char c : line) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
    return out;
}

}  // namespace

util::Result<std::filesystem::path> lock_directory(const char* xdg_runtime_dir, const std::filesystem::path& temp_dir) {
    // A non-empty XDG runtime directory is used as given, with none of the checks below.
    if (xdg_runtime_dir && *xdg_runtime_dir) return std::filesystem::path(xdg_runtime_dir);
    const auto dir = temp_dir / ("auralith-" + std::to_string(::geteuid()));
    // EEXIST is accepted because the directory may remain from an earlier run; the lstat check
    // below decides whether that existing entry may be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(system_error(errno, "failed to create the private lock directory " + dir.string()));
    }
    struct stat st {};
    // lstat rather than stat, so a symlink at this name is seen as a link and fails the S_ISDIR
    // test instead of being followed.
    if (::lstat(dir.c_str(), &st) != 0) {
        return std::unexpected(system_error(errno, "failed to inspect the private lock directory " + dir.string()));
    }
    // Example: mode 0755 gives 0755 & 077 = 055, which is nonzero and refused; 0700 gives 0 and
    // passes.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return util::fail("refusing the lock directory " + dir.string() +
                          ": it is not a private directory owned by this user");
    }
    return dir;
}

std::string owner_text(long pid, const std::optional<std::string>& executable, const std::filesystem::path& lock_path) {
    return "pid=" + std::to_string(pid) + "\nexecutable=" + executable.value_or("unavailable") +
           "\nlock=" + lock_path.string() + "\n";
}

std::string busy_message(const std::filesystem::path& lock_path, const std::optional<std::string>& owner, int err) {
    const std::string fields =
        owner && !only_white_space(*owner) ? owner_lines(*owner) : std::string("\n    owner metadata unavailable");
    return "another Auralith GUI instance is already active (lock " + lock_path.string() + "): " + errno_text(err) +
           fields;
}

std::expected<GuiInstanceLock, LockError> GuiInstanceLock::acquire() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::filesystem::path temp_dir = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    auto dir = lock_directory(std::getenv("XDG_RUNTIME_DIR"), temp_dir);
    if (!dir) return std::unexpected(LockError{LockFailure::Other, std::move(dir.error())});
    return acquire_in(*dir);
}

std::expected<GuiInstanceLock, LockError> GuiInstanceLock::acquire_in(const std::filesystem::path& directory) {
    return acquire_at(directory / kLockFileName);
}

std::expected<GuiInstanceLock, LockError> GuiInstanceLock::acquire_at(const std::filesystem::path& path) {
    const auto other = [&](util::Error e) { return std::unexpected(LockError{LockFailure::Other, std::move(e)}); };

    // No following a link planted in the lock's place; the descriptor is not inherited by children.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        const std::string context = "failed to open Auralith GUI singleton lock " + path.string();
        // With O_NOFOLLOW, open fails with ELOOP when the last path component is a symlink, and
        // that case gets a plain-words message.
        if (err == ELOOP) return other(util::Error("it is a symbolic link, which is refused").context(context));
        return other(system_error(err, context));
    }
    // Built before the checks so that every early return below closes fd through the destructor.
    GuiInstanceLock lock(path, fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return other(system_error(errno, "failed to inspect Auralith GUI singleton lock " + path.string()));
    // Refuses a file another user created in our place, or a non-regular entry such as a FIFO.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return other(util::Error("refusing Auralith GUI singleton lock " + path.string() +
                                 ": it is not a regular file owned by this user"));
    }

    int rc;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking; an interrupted
    // call is simply retried.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            return other(system_error(err, "failed to lock Auralith GUI singleton lock " + path.string()));
        }
        // Only the busy case reads the holder's text, through our own descriptor, which stays open
        // until lock is destroyed on return.
        return std::unexpected(LockError{LockFailure::Busy, util::Error(busy_message(path, read_owner_text(fd), err))});
    }

    // Truncating first keeps a shorter owner text from leaving the tail of a longer earlier one.
    if (::ftruncate(fd, 0) != 0) {
        return other(system_error(errno, "failed to reset Auralith GUI singleton metadata " + path.string()));
    }
    // A nonzero result is taken as an errno value for the message.
    if (const int err = util::write_all(fd, owner_text(::getpid(), executable_path(), path)); err != 0) {
        return other(system_error(err, "failed to write Auralith GUI singleton metadata " + path.string()));
    }
    // Returned held; release ends only the flock, and the file stays on disk.
    return lock;
}

util::Result<std::filesystem::path> settings_lock_path(const std::filesystem::path& settings_dir) {
    std::error_code ec;
    // An existing folder is no error, and the folder must exist for stat to give its device and
    // inode.
    std::filesystem::create_directories(settings_dir, ec);  // as a settings save would make it
    if (ec) return std::unexpected(util::Error(ec.message()).context("failed to create the settings folder " + settings_dir.string()));
    struct stat folder {};
    if (::stat(settings_dir.c_str(), &folder) != 0) {
        return std::unexpected(system_error(errno, "failed to inspect the settings folder " + settings_dir.string()));
    }
    // A place every copy of this user agrees on, whatever its environment says: the login's
    // runtime directory, else a private directory of our own under /tmp.
    std::filesystem::path dir = "/run/user/" + std::to_string(::geteuid());
    struct stat st {};
    // /run/user/<uid> is used only when lstat shows a real directory owned by this user and closed
    // to group and others; otherwise the private directory under /tmp is created or checked.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        auto own = lock_directory(nullptr, "/tmp");
        if (!own) return std::unexpected(std::move(own.error()));
        dir = *own;
    }
    // Device and inode identify the folder itself, so two paths that reach one folder give the
    // same file; for example, device 2049 with inode 131 gives auralith-settings-2049-131.lock.
    return dir / ("auralith-settings-" + std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino) + ".lock");
}

std::expected<GuiInstanceLock, LockError> GuiInstanceLock::acquire_for_settings(const std::filesystem::path& settings_dir) {
    auto path = settings_lock_path(settings_dir);
    if (!path) return std::unexpected(LockError{LockFailure::Other, std::move(path.error())});
    return acquire_at(*path);
}

// The moved-from lock gets -1, so its destructor closes nothing.
GuiInstanceLock::GuiInstanceLock(GuiInstanceLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

GuiInstanceLock& GuiInstanceLock::operator=(GuiInstanceLock&& other) noexcept {
    if (this != &other) {
        // Our own descriptor is closed first, dropping any lock it held, before the other's is
        // taken.
        release();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

GuiInstanceLock::~GuiInstanceLock() { release(); }

void GuiInstanceLock::release() {
    // exchange stores -1 before the close, so a second release does nothing.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

util::Error startup_error(LockError error) {
    // Busy gets the already-running heading; every other kind gets the generic one.
    return std::move(error.error).context(error.kind == LockFailure::Busy ? kAlreadyRunning : kLockUnavailable);
}

}  // namespace gui_instance::platform
