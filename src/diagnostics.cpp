/*
 * Sets up the process's logging and the small services that depend on it. init_logging picks a
 * per-user directory, opens a RollingLog there, wraps it in a TeeWriter and installs that behind a
 * TeeSink as the only sink of the shared logger. Every formatted record therefore goes first to
 * standard error and then to the file. The file's path is recorded once in a function-local static
 * that log_path reads. RollingLog owns a raw descriptor, counts the bytes it has appended and
 * renames the file to a ".1" neighbour when the next record would pass its limit.
 */
#include "diagnostics.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "util/fd_write.hpp"
#include "util/log.hpp"
#include "version.hpp"

namespace diagnostics {

namespace {

// Stored as LogFileStatus::reason when log_directory finds neither variable usable.
constexpr const char* kNoLogDirectory = "neither XDG_STATE_HOME nor HOME is set";

// Adds without wrapping: when a + b would exceed the 64-bit maximum, the maximum is returned, e.g.
// a = max - 1 and b = 5 give max, so byte counts stick at the top instead of falling back to small
// values.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Turns an errno value into the standard library's text for it, through the generic (POSIX)
// category.
std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// What is in a log path's place when it cannot be used: a symbolic link or something other than
// a regular file, else the system's reason.
std::string open_error_text(const std::filesystem::path& path, int err) {
    // lstat, not stat, so a link is reported as itself rather than as its target; if lstat fails
    // too, the errno from open is explained instead.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "is a symbolic link, not a regular file";
        if (!S_ISREG(st.st_mode)) return "not a regular file";
    }
    return system_error_text(err);
}

// Opens the log for appending without ever blocking (a named pipe in its place would wait for a
// reader forever) and without following a symbolic link planted in its place; anything but a
// regular file is refused. The descriptor, or the reason.
util::Result<int> open_for_append(const std::filesystem::path& path) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link; O_CLOEXEC keeps
    // the descriptor out of children such as the xdg-open spawned below; O_NOCTTY keeps a terminal
    // from becoming the controlling terminal; 0666 is narrowed by the umask.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return util::fail(open_error_text(path, errno));
    struct stat st {};
    // Checked on the open descriptor rather than the path, so the type tested is that of the file
    // actually opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        return util::fail(S_ISREG(st.st_mode) ? system_error_text(err) : std::string("not a regular file"));
    }
    // O_NONBLOCK was only needed to get past open; it is cleared here so the descriptor behaves as
    // an ordinary blocking one for the appends.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return util::fail(system_error_text(err));
    }
    return fd;
}

// The one record of this run's log path, a function-local static so it exists on first use;
// written by init_logging, read by log_path.
std::optional<std::filesystem::path>& log_path_record() {
    static std::optional<std::filesystem::path> path;
    return path;
}

// The logger's sink: formats each record once and hands the line to the tee.
class TeeSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit TeeSink(TeeWriter writer) : writer_(std::move(writer)) {}

protected:
    // base_sink calls this with its std::mutex held, so records reach the writer one at a time,
    // which is what the unsynchronised RollingLog relies on; the line is formatted once and the
    // same bytes go to both outputs.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        writer_.write(std::string_view(line.data(), line.size()));
    }
    void flush_() override { writer_.flush(); }

private:
    TeeWriter writer_;
};

}  // namespace

// ---- RollingLog

RollingLog::RollingLog(std::filesystem::path path, int fd, uint64_t written)
    : path_(std::move(path)), fd_(fd), written_(written) {
    // The rotated name is the full file name plus ".1", e.g. .../auralith.log becomes
    // .../auralith.log.1; it is the only older generation kept.
    rotated_path_ = path_;
    rotated_path_ += ".1";
}

// The source's descriptor becomes -1 so its destructor closes nothing; the file stays owned by
// exactly one object.
RollingLog::RollingLog(RollingLog&& other) noexcept
    : path_(std::move(other.path_)),
      rotated_path_(std::move(other.rotated_path_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      limit_(other.limit_) {}

RollingLog& RollingLog::operator=(RollingLog&& other) noexcept {
    if (this != &other) {
        // The current file is closed first, or its descriptor would leak when fd_ is overwritten;
        // the self-check keeps x = std::move(x) from closing the file it is about to keep.
        close_file();
        path_ = std::move(other.path_);
        rotated_path_ = std::move(other.rotated_path_);
        fd_ = std::exchange(other.fd_, -1);
        written_ = other.written_;
        limit_ = other.limit_;
    }
    return *this;
}

RollingLog::~RollingLog() { close_file(); }

void RollingLog::close_file() {
    // After the first call fd_ is -1, so later calls do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

util::Result<RollingLog> RollingLog::open(const std::filesystem::path& directory) {
    const std::filesystem::path path = directory / "auralith.log";
    // Every failure below gets the same prefix, e.g. "failed to open <dir>/auralith.log: not a
    // regular file".
    const auto failed = [&](const std::string& why) { return util::fail("failed to open " + path.string() + ": " + why); };

    std::error_code ec;
    // Creates all missing parents; a directory that already exists is not an error.
    std::filesystem::create_directories(directory, ec);
    if (ec) return failed(ec.message());
    const auto opened = open_for_append(path);
    if (!opened) return failed(opened.error().message());
    const int fd = *opened;
    struct stat st {};
    // The current size seeds written_, so a file reopened on a later run keeps counting toward the
    // limit and rolls as soon as the next record would pass it.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(system_error_text(err));
    }
    // st_size is signed; anything not positive counts as an empty file.
    return RollingLog(path, fd, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
}

util::Result<void> RollingLog::roll_over() {
    // Closed before the rename so the file moved is no longer written to; if any step below fails,
    // fd_ stays -1 and the next write reports the log as closed.
    close_file();
    std::error_code ec;
    // exists reports its own errors through ec, so a failed check is returned by the test below
    // just like a failed remove.
    if (std::filesystem::exists(rotated_path_, ec)) std::filesystem::remove(rotated_path_, ec);
    if (ec) return util::fail(ec.message());
    std::filesystem::rename(path_, rotated_path_, ec);
    if (ec) return util::fail(ec.message());
    const auto opened = open_for_append(path_);
    // The open error is passed on as it is, without the "failed to open" prefix that open() adds.
    if (!opened) return std::unexpected(opened.error());
    fd_ = *opened;
    written_ = 0;
    return {};
}

util::Result<void> RollingLog::write(std::string_view bytes) {
    // written_ > 0 keeps an empty file from rolling, so a record larger than the limit goes whole
    // into the fresh file; with the 2 MiB limit (2,097,152), written_ = 2,097,000 plus a 200-byte
    // record gives 2,097,200, over the limit, so the file rolls first.
    if (written_ > 0 && saturating_add(written_, bytes.size()) > limit_) {
        if (auto r = roll_over(); !r) return r;
    }
    if (fd_ < 0) return util::fail("the rolling log file is closed");
    if (const int err = util::write_all(fd_, bytes); err != 0) return util::fail(system_error_text(err));
    // Counted only after write_all reports success.
    written_ = saturating_add(written_, bytes.size());
    return {};
}

// ---- TeeWriter

TeeWriter::TeeWriter(std::optional<RollingLog> log, int stderr_fd) : log_(std::move(log)), stderr_fd_(stderr_fd) {}

// Standard error comes first and its errors are ignored, so the terminal sees every record even
// when the file cannot take it.
size_t TeeWriter::write(std::string_view bytes) {
    (void)util::write_all(stderr_fd_, bytes);
    if (!log_) return bytes.size();
    // On the first file error the message goes to standard error and the log is dropped; with log_
    // empty, every later call returns at the check above, so the failure is reported once.
    if (auto r = log_->write(bytes); !r) {
        (void)util::write_all(stderr_fd_, "auralith: log file write failed: " + r.error().full() + "\n");
        log_.reset();
    }
    return bytes.size();
}

void TeeWriter::flush() {
    // Both outputs are written unbuffered; this only drains stdio's own stderr stream.
    std::fflush(stderr);
}

// ---- set-up

std::optional<std::filesystem::path> log_directory(const char* xdg_state_home, const char* home) {
    // An empty variable counts as unset, e.g. XDG_STATE_HOME="" with HOME=/home/u gives
    // /home/u/.local/state/auralith/logs.
    if (xdg_state_home && *xdg_state_home) return std::filesystem::path(xdg_state_home) / "auralith" / "logs";
    if (home && *home) return std::filesystem::path(home) / ".local" / "state" / "auralith" / "logs";
    return std::nullopt;
}

LogFileStatus init_logging() {
    LogFileStatus status;
    std::optional<RollingLog> log;
    // The directory and file are chosen before any sink exists, so failures here are returned in
    // the status rather than logged.
    if (auto dir = log_directory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"))) {
        if (auto opened = RollingLog::open(*dir)) {
            status.path = opened->path();
            log.emplace(std::move(*opened));
        } else {
            status.reason = opened.error().full();
        }
    } else {
        status.reason = kNoLogDirectory;
    }
    // Assigned on every path, so the record is empty exactly when no file was opened.
    log_path_record() = status.path;

    auto rules = util::log::LevelRules::program_defaults();
    // SPDLOG_LEVEL, when present, is applied on top of the defaults; when it is unset the defaults
    // stand.
    if (const char* filter = std::getenv("SPDLOG_LEVEL")) rules.apply_filter(filter);
    util::log::set_level_rules(std::move(rules));
    // The TeeWriter, and with it the log file, is moved into the only sink, which owns it from
    // here on.
    util::log::shared_sinks()->set_sinks({std::make_shared<TeeSink>(TeeWriter(std::move(log)))});
    // Stray records through spdlog's own default logger take the same road (and never stdout).
    spdlog::set_default_logger(util::log::get("auralith"));
    return status;
}

const std::optional<std::filesystem::path>& log_path() { return log_path_record(); }

util::Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    // The folder is opened: file managers reached through xdg-open have no common "select this
    // file" request.
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent; "." then names the working directory.
    if (folder.empty()) folder = ".";
    const std::string folder_text = folder.string();
    std::string program = "xdg-open";
    // argv must be non-const char*; program and folder_text stay alive through the posix_spawnp
    // call that reads them.
    char* argv[] = {program.data(), const_cast<char*>(folder_text.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program and passes this process's environment; it returns
    // an error number instead of setting errno, hence rc is turned into the text.
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        const std::string message =
            "Could not open a file manager for " + path.string() + ": " + std::system_category().message(rc);
        util::log::get("auralith::diagnostics")->warn("{}", message);
        return util::fail(message);
    }
    // Reaped in the background so no finished child lingers; never waited for here.
    std::thread([pid] {
        int status = 0;
        // Retried only when a signal interrupted waitpid; any other failure ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::string fatal_message(const util::Error& error, const std::optional<std::filesystem::path>& log_path) {
    std::string text = error.message() + "\n";
    const auto& chain = error.chain();
    // Entries from index 1 on each get a "caused by" line, e.g. a chain of three gives two such
    // lines under the message.
    for (size_t i = 1; i < chain.size(); ++i) text += "  caused by: " + chain[i] + "\n";
    text += "\n";
    // Example result: "msg\n  caused by: x\n\nLog file:\n<path>\n\nauralith <version>", ending
    // without a newline.
    text += log_path ? "Log file:\n" + log_path->string() : std::string("No log file could be written for this run.");
    text += "\n\nauralith ";
    text += auralith::VERSION;
    return text;
}

std::string window_title(const std::optional<std::string>& adapter_name) {
    const std::string version(auralith::VERSION);
    // E.g. adapter "GPU0" gives "auralith <version> - GPU0 - Press Tab for controls".
    if (adapter_name) return "auralith " + version + " - " + *adapter_name + " - Press Tab for controls";
    return "auralith " + version + " - Press Tab for controls";
}

bool AppStatus::record_scene_analysis_failure(std::string scene_id, std::string message) {
    // The same scene and message recorded again returns false and leaves the record as it is.
    if (failure_ && failure_->first == scene_id && failure_->second == message) return false;
    failure_.emplace(std::move(scene_id), std::move(message));
    return true;
}

bool AppStatus::recover() {
    // Taken before the reset, so two calls in a row return true and then false.
    const bool had = failure_.has_value();
    failure_.reset();
    return had;
}

}  // namespace diagnostics
