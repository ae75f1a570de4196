#pragma once
// Logging set-up and the services around it: the per-user rolling log file, the tee of every
// record to standard error and the file, the record of the log file's path for this run, and the
// fatal-error message.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace diagnostics {

// Where this run logs: the log file's path, or why there is none.
struct LogFileStatus {
    std::optional<std::filesystem::path> path;
    std::string reason;  // set when there is no path
};

// The log file, rolled over to `auralith.log.1` when a record would take it past the limit.
// Written unbuffered; not thread-safe on its own (the logger serialises the records).
class RollingLog {
public:
    static constexpr uint64_t LIMIT = 2 * 1024 * 1024;

    // Creates the directory and its parents, opens `auralith.log` in it for appending.
    // The error is "failed to open <log file>: <system error>".
    static util::Result<RollingLog> open(const std::filesystem::path& directory);

    RollingLog(RollingLog&& other) noexcept;
    RollingLog& operator=(RollingLog&& other) noexcept;
    RollingLog(const RollingLog&) = delete;
    RollingLog& operator=(const RollingLog&) = delete;
    ~RollingLog();

    // Rolls over when needed, then appends all bytes. A record larger than the limit still goes
    // whole into a fresh file.
    util::Result<void> write(std::string_view bytes);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& rotated_path() const { return rotated_path_; }
    uint64_t written() const { return written_; }

private:
    RollingLog(std::filesystem::path path, int fd, uint64_t written);
    util::Result<void> roll_over();
    void close_file();

    std::filesystem::path path_;
    std::filesystem::path rotated_path_;
    int fd_ = -1;
    uint64_t written_ = 0;
    uint64_t limit_ = LIMIT;
};

// The logger's output: every record to standard error, then to the rolling log while it works.
// The first failure of the file is reported once on standard error and the file is given up.
class TeeWriter {
public:
    explicit TeeWriter(std::optional<RollingLog> log, int stderr_fd = 2);

    // Always reports every byte as written.
    size_t write(std::string_view bytes);
    void flush();

    bool has_log_file() const { return log_.has_value(); }

private:
    std::optional<RollingLog> log_;
    int stderr_fd_;
};

// The log directory: $XDG_STATE_HOME/auralith/logs, else $HOME/.local/state/auralith/logs (empty
// values count as unset); none when neither is set.
std::optional<std::filesystem::path> log_directory(const char* xdg_state_home, const char* home);

// Sets up logging for the process; call once, first thing, before anything logs. The levels are
// warn for everything and info for the program's own modules, overridden by SPDLOG_LEVEL.
LogFileStatus init_logging();

// The log file of this run, recorded once by init_logging (none before it and when there is none).
const std::optional<std::filesystem::path>& log_path();

// Shows `path` in the file manager: starts `xdg-open` on the folder that holds it (no shell, the
// program found on PATH) and does not wait for it to finish. When it cannot be started, the
// warning "Could not open a file manager for {}: {}" is logged and returned.
util::Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// The fatal-error text: message, "  caused by:" lines, the log file (or that there is none) and
// the version line. No trailing newline.
std::string fatal_message(const util::Error& error, const std::optional<std::filesystem::path>& log_path);

// The window title: "auralith <version> - <adapter> - Press Tab for controls", without the adapter
// part when there is no adapter name.
std::string window_title(const std::optional<std::string>& adapter_name);

// The last failure to build the active scene's analysis view, shown in the status banner.
class AppStatus {
public:
    // Stores the pair; true when that changed what was recorded.
    bool record_scene_analysis_failure(std::string scene_id, std::string message);
    // Clears the status; true when a failure had been recorded.
    bool recover();
    const std::optional<std::pair<std::string, std::string>>& failure() const { return failure_; }

private:
    std::optional<std::pair<std::string, std::string>> failure_;
};

}  // namespace diagnostics
