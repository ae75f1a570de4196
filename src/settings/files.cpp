/*
 * Reads, loads and saves the settings files and writes any file atomically. Bytes come in through
 * read_regular (stat, non-blocking open, fstat, bounded read) and go out through replace_file,
 * which writes a temporary beside the target, runs an optional prepare step and renames the
 * temporary over the target. save_text_to_path's prepare step keeps the previous file as `.bak` or
 * `.corrupt` through keep_as, and load_from_path falls back from the file to its backup. The
 * writers reach open, write, fdatasync, rename, link and unlink through the replaceable table from
 * system_calls(); reading, close, kill and unlinkat call the OS directly. A newer-version refusal
 * travels without added context and stops both the fallback and the rotation.
 */
#include "settings/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings/strict_json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace settings {
namespace fs = std::filesystem;

namespace files {
namespace {

// Adapters giving ::open (variadic mode) and ::write (size_t, ssize_t) the fixed signatures of the
// SystemCalls fields.
int sys_open(const char* p, int flags, unsigned mode) { return ::open(p, flags, static_cast<mode_t>(mode)); }
long sys_write(int fd, const void* data, unsigned long n) { return ::write(fd, data, n); }

// The real calls: the table's first value and the value reset_system_calls puts back.
constexpr SystemCalls kSystem{sys_open, sys_write, ::fdatasync, ::rename, ::link, ::unlink};

// Only reached for a mode that is not a regular file; stat and fstat follow links, so a link is
// never the kind named.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

util::Error not_regular(mode_t mode) { return util::Error(std::string("not a regular file but ") + kind_of(mode)); }

// The limit is shown in MiB: kMaxFileBytes >> 20 is 128.
util::Error too_large(uint64_t bytes) {
    return util::Error(std::to_string(bytes) + " bytes is more than the limit of " + std::to_string(kMaxFileBytes >> 20) +
                       " MiB");
}

// Opening never blocks (a FIFO without a writer, a device), and only a regular file is read; the
// look before the open keeps devices from being opened at all, the one after it catches a swap.
util::Result<std::string> read_regular(const fs::path& path, size_t limit, bool whole) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(st.st_mode));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(os_error(errno));
    const auto fail = [fd](util::Error e) -> util::Result<std::string> {
        ::close(fd);
        return std::unexpected(std::move(e));
    };
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
    // A whole read refuses a file already over the limit before reading a byte; a prefix read just
    // stops at the limit.
    if (whole && static_cast<uint64_t>(st.st_size) > limit) return fail(too_large(static_cast<uint64_t>(st.st_size)));
    std::string out;
    // Capped at the limit, so a huge reported size never reserves more than will be kept.
    out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), limit));
    char buf[65536];
    // A file that grows while it is read is cut off at the limit, one byte over when all is wanted.
    const size_t wanted = whole ? limit + 1 : limit;
    while (out.size() < wanted) {
        // Asks for no more than the bytes still wanted: with limit 4096 a prefix read stops at
        // 4096, a whole read at 4097, the extra byte showing growth.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, wanted - out.size()));
        if (n < 0) {
            // An interrupted read is retried; any other error closes the descriptor and fails.
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    // Example: a file of exactly the limit that grows by one byte while read reaches limit + 1 and
    // is refused here, as the size check did not catch it.
    if (whole && out.size() > limit) return fail(too_large(out.size()));
    ::close(fd);
    return out;
}

}  // namespace

// Initialised from kSystem on first use; tests replace fields through the returned reference and
// every later write sees them.
SystemCalls& system_calls() {
    static SystemCalls calls = kSystem;
    return calls;
}

void reset_system_calls() { system_calls() = kSystem; }

// The cause is a generic-category error_code, so is_not_found and other callers can compare it
// with std::errc values.
util::Error os_error(int err) {
    return util::Error::with_cause(std::error_code(err, std::generic_category()),
                                   std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// Only ENOENT counts; an ENOTDIR error is not "not found" here, though lookup treats it as absent.
bool is_not_found(const util::Error& e) {
    const auto* code = e.cause<std::error_code>();
    return code && *code == std::errc::no_such_file_or_directory;
}

util::Result<bool> lookup(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    // ENOTDIR counts as absent too: a leading part of the path is a file, so nothing can exist
    // below it.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(os_error(errno));
}

// A lookup error (permission, name too long) counts as present, so the following read reports the
// real cause.
bool exists(const fs::path& path) { return lookup(path).value_or(true); }

util::Result<std::string> read_bytes(const fs::path& path) { return read_regular(path, kMaxFileBytes, true); }

util::Result<std::string> read_prefix(const fs::path& path, size_t limit) { return read_regular(path, limit, false); }

util::Result<void> check_size(size_t bytes) {
    if (bytes > kMaxFileBytes) return std::unexpected(too_large(bytes));
    return {};
}

util::Result<void> create_dirs(const fs::path& dir) {
    // An empty folder means the current directory, which needs no creating.
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);  // 0777 before the mask
    if (ec) return std::unexpected(os_error(ec.value()));
    return {};
}

util::Result<void> write_file(const fs::path& path, std::string_view bytes, bool sync, std::string_view what) {
    // Gives the error a message such as "create temporary settings `p`" only when `what` names the
    // file; with an empty `what` the bare OS error is returned.
    const auto ctx = [&](const char* verb, int err) {
        util::Error e = os_error(err);
        if (what.empty()) return e;
        return std::move(e).context(std::string(verb) + " " + std::string(what) + " `" + path.string() + "`");
    };
    const SystemCalls& sys = system_calls();
    // Non-blocking, so that a FIFO left at the name fails at once instead of waiting for a reader.
    const int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return std::unexpected(ctx("create", errno));
    size_t done = 0;
    // Loops over short writes, each call writing the bytes not yet written.
    while (done < bytes.size()) {
        const long n = sys.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(ctx("write", err));
        }
        done += static_cast<size_t>(n);
    }
    // Without `sync` the data may still be in the page cache when this returns.
    if (sync && sys.fdatasync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(ctx("flush", err));
    }
    // A close error is reported only for a synced write; otherwise it is ignored.
    if (::close(fd) != 0 && sync) return std::unexpected(ctx("flush", errno));
    return {};
}

util::Result<void> rename_file(const fs::path& from, const fs::path& to) {
    if (system_calls().rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::expected<void, ReplaceFailure> replace_file(const fs::path& temporary, const fs::path& target,
                                                 std::string_view bytes, bool sync, std::string_view what,
                                                 const std::function<util::Result<void>()>& prepare) {
    // Every failing step, a failed rename included, removes the temporary, whose removal result is
    // ignored.
    const auto failed = [&](ReplaceStep step, util::Error e) -> std::expected<void, ReplaceFailure> {
        (void)remove_file(temporary);  // a full disk would otherwise leave an empty one behind
        return std::unexpected(ReplaceFailure{step, std::move(e)});
    };
    if (auto r = write_file(temporary, bytes, sync, what); !r) return failed(ReplaceStep::Write, std::move(r.error()));
    // The prepare step runs only after the temporary is fully written and synced, so a failed
    // write never touches the current file.
    if (prepare) {
        if (auto r = prepare(); !r) return failed(ReplaceStep::Prepare, std::move(r.error()));
    }
    // rename replaces the target in one step; on success the temporary's name is gone and nothing
    // is left to remove.
    if (auto r = rename_file(temporary, target); !r) return failed(ReplaceStep::Rename, std::move(r.error()));
    return {};
}

util::Result<bool> remove_file(const fs::path& path) {
    // An already-missing file is not an error, which lets keep_as clear a `to` that does not
    // exist.
    if (system_calls().unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(os_error(errno));
}

std::string pid_text() { return std::to_string(static_cast<long>(::getpid())); }

}  // namespace files

namespace {

// Backquotes a path for messages, as in "read settings file `p`".
std::string q(const fs::path& p) {
    std::string s = "`";
    s += p.string();
    s += "`";
    return s;
}

// Examples: "settings.json" -> ".json.bak" -> "settings.json.bak"; "settings" (no extension) ->
// "settings.bak"; "file." has the one-character extension "." -> "file.bak"; an extension that is
// not valid UTF-8 is replaced, not extended.
fs::path with_extra_extension(const fs::path& path, const char* extra) {
    const std::string ext = path.extension().string();  // ".json", or empty
    fs::path out = path;
    if (ext.size() > 1 && util::valid_utf8(ext)) out.replace_extension(ext + "." + extra);
    else out.replace_extension(std::string(".") + extra);
    return out;
}

// The folder a target lives in: "." for a bare file name; none for a path without a file name.
std::optional<fs::path> containing_dir(const fs::path& path) {
    // "/" or "dir/" has no file name and so no folder to write beside.
    if (!path.has_filename()) return std::nullopt;
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

auto logger() { return util::log::get("auralith::settings"); }

// Reads one settings file, building only the outer `built_levels` levels of its JSON: with 2 the
// verdict and the error are those of the whole read, without the cost of building scene blocks.
util::Result<PersistentSettings> read_settings(const fs::path& path, size_t built_levels) {
    auto bytes = files::read_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("read settings file " + q(path)));
    auto parsed = strict::parse_shallow(*bytes, built_levels);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("parse settings file " + q(path)));
    auto doc = from_json(parsed->value, parsed->duplicate);
    if (!doc) {
        // The version refusal is passed on without context, so its message stays as the header
        // promises and callers find it unchanged.
        if (unsupported_version(doc.error())) return doc;
        return std::unexpected(std::move(doc.error()).context("parse settings file " + q(path)));
    }
    return doc;
}

// Enough leading bytes to hold the `format_version` member that every writer puts first.
constexpr size_t kVersionScanBytes = 4096;

// Gives `from` the second name `to` (an existing `to` is removed first), so that the install that
// follows replaces the current file in one step and the folder never lacks it. A file system
// without hard links gets the move instead.
util::Result<void> keep_as(const fs::path& from, const fs::path& to, const std::string& remove_context,
                           const std::string& keep_context) {
    // The old `to` is removed first, since link refuses an existing name.
    if (auto r = files::remove_file(to); !r) return std::unexpected(std::move(r.error()).context(remove_context));
    const files::SystemCalls& sys = files::system_calls();
    if (sys.link(from.c_str(), to.c_str()) == 0) return {};
    const int err = errno;
    // These errors mean the file system will not make this link, so a move is used; any other link
    // error fails the step.
    if (err != EPERM && err != EXDEV && err != EMLINK && err != EOPNOTSUPP && err != ENOTSUP) {
        return std::unexpected(files::os_error(err).context(keep_context));
    }
    // The move leaves the current name empty until the install's rename, which is why a failed
    // rename is undone in save_text_to_path.
    if (auto r = files::rename_file(from, to); !r) return std::unexpected(std::move(r.error()).context(keep_context));
    return {};
}

}  // namespace

util::Result<fs::path> config_dir_from(const char* xdg_config_home, const char* home) {
    // An empty or relative XDG_CONFIG_HOME is ignored and HOME is tried, giving
    // $HOME/.config/auralith.
    if (xdg_config_home && *xdg_config_home && fs::path(xdg_config_home).is_absolute()) {
        return fs::path(xdg_config_home) / "auralith";
    }
    if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".config" / "auralith";
    return std::unexpected(util::Error::with_cause(std::make_error_code(std::errc::no_such_file_or_directory),
                                                   "HOME is unavailable"));
}

util::Result<fs::path> config_dir() { return config_dir_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")); }

fs::path backup_path(const fs::path& path) { return with_extra_extension(path, "bak"); }
fs::path corrupt_path(const fs::path& path) { return with_extra_extension(path, "corrupt"); }

// The full read builds every level the strict parser allows.
util::Result<PersistentSettings> read_from_path(const fs::path& path) { return read_settings(path, strict::kMaxNesting); }

std::optional<UnsupportedSettingsVersion> newer_generation(const fs::path& path) {
    auto head = files::read_prefix(path, kVersionScanBytes);
    // A prefix that cannot be read (missing file, a FIFO) is not newer.
    if (!head) return std::nullopt;
    // An old version up front settles it: the whole read could only fail otherwise or agree.
    if (const auto version = strict::leading_version(*head); version && *version <= kSupportedFormatVersion) {
        return std::nullopt;
    }
    // Builds only the top level, enough for from_json to meet format_version, while still checking
    // the whole file.
    auto doc = read_settings(path, 1);
    // A document this build reads is by definition not newer.
    if (doc) return std::nullopt;
    if (const auto* newer = unsupported_version(doc.error())) return *newer;
    return std::nullopt;
}

std::vector<std::string> remove_stale_temporaries(const fs::path& dir) {
    std::vector<std::string> removed;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return removed;
    const int dfd = ::dirfd(listing);
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        // ".<name>.json.<pid>.tmp", the pid in plain decimal.
        const std::string_view name = entry->d_name;
        // 11 is the shortest match, ".json.1.tmp"; the trailing ".tmp" is then cut off and the pid
        // taken after the last dot.
        if (name.size() < 11 || name.front() != '.' || !name.ends_with(".tmp")) continue;
        const std::string_view head = name.substr(0, name.size() - 4);
        const size_t dot = head.rfind('.');
        if (dot == std::string_view::npos) continue;
        const std::string_view digits = head.substr(dot + 1);
        // At most nine digits, so the value fits a 32-bit pid_t and std::stol; no leading zero, as
        // pid_text never writes one, which also rules out "0".
        if (!head.substr(0, dot).ends_with(".json") || digits.empty() ||
            digits.size() > 9 || digits.front() == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        // Signal 0 only probes: ESRCH means the process is gone; success or EPERM (alive, another
        // user) keeps the file, and this process's own temporary is always kept.
        if (pid == self || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or cannot tell
        struct stat st;
        // Not following links, a symlink is judged as itself and rejected by the regular-file test
        // below.
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        if (::unlinkat(dfd, entry->d_name, 0) == 0) removed.emplace_back(name);
    }
    ::closedir(listing);
    return removed;
}

util::Result<PersistentSettings> load_from_path(const fs::path& path) {
    const fs::path b = backup_path(path);
    // Both checks lean towards present, so an unclear lookup ends in a read that reports why.
    const bool have_file = files::exists(path);
    const bool have_backup = files::exists(b);

    if (!have_file) {
        // With neither file there is nothing to recover and the defaults are returned.
        if (!have_backup) return PersistentSettings{};
        auto backup = read_from_path(b);
        if (backup) logger()->warn("Settings file {} was missing; recovered {}", q(path), q(b));
        // A failing backup is returned with its own error, there being no primary to report.
        return backup;
    }
    auto current = read_from_path(path);
    // A readable file, a newer one (never replaced by an older backup) or one without a backup is
    // returned as it is.
    if (current || unsupported_version(current.error()) || !have_backup) return current;

    auto backup = read_from_path(b);
    if (backup) {
        logger()->warn("Settings file {} was unreadable ({}); recovered {}", q(path), current.error().full(), q(b));
        return backup;
    }
    // A newer backup is not used; the error keeps its refusal in the chain with the reason for
    // looking at it.
    if (unsupported_version(backup.error())) {
        return std::unexpected(std::move(backup.error())
                                   .context("primary settings " + q(path) +
                                            " were unreadable and the recovery generation is newer"));
    }
    // With both unreadable, the primary's error leads and the backup's full message is added to
    // its context.
    return std::unexpected(std::move(current.error())
                               .context("backup settings " + q(b) + " also failed: " + backup.error().full()));
}

util::Result<void> save_to_path(const fs::path& path, const PersistentSettings& doc) {
    return save_text_to_path(path, to_pretty_text(doc));
}

util::Result<void> save_text_to_path(const fs::path& path, util::Result<std::string> text) {
    const auto dir = containing_dir(path);
    // For example a path ending in "/".
    if (!dir) return util::fail("settings path " + q(path) + " has no containing directory");
    if (auto r = files::create_dirs(*dir); !r) {
        return std::unexpected(std::move(r.error()).context("create settings directory " + q(*dir)));
    }
    // to_pretty_text ends without a newline; the size check below counts the added one.
    if (text) text->push_back('\n');
    if (text) {
        // An oversized text becomes a failure reported under the same "serialize settings"
        // context.
        if (auto r = files::check_size(text->size()); !r) text = std::unexpected(std::move(r.error()));
    }
    if (!text) return std::unexpected(std::move(text.error()).context("serialize settings"));

    // The temporary is always named after settings.json, whatever the target's name, and carries
    // the pid so remove_stale_temporaries can tell a dead save's leftover.
    const fs::path tmp = *dir / ("." + std::string("settings.json") + "." + files::pid_text() + ".tmp");
    // The previous generation gets its companion name as a second link, so the current file keeps
    // its name until the install's rename replaces it.
    const fs::path b = backup_path(path);
    std::optional<fs::path> previous;
    // Runs as replace_file's prepare step, after the temporary is synced and before the rename;
    // `previous` records where the old content was kept, for undoing a failed rename.
    const auto keep_previous = [&]() -> util::Result<void> {
        // No current file means nothing to keep; `previous` stays empty.
        if (!files::exists(path)) return {};
        // Only the verdict is needed: scene blocks are checked, not built.
        auto current = read_settings(path, 2);
        if (current) {
            // A backup from a newer build is kept; the current file is then replaced directly.
            if (!(files::exists(b) && newer_generation(b))) {
                if (auto r = keep_as(path, b, "replace settings backup " + q(b),
                                     "move previous settings " + q(path) + " to " + q(b));
                    !r) {
                    return r;
                }
                previous = b;
            }
        } else if (unsupported_version(current.error())) {
            // The save is refused; replace_file then removes the temporary and the newer file
            // stays.
            return std::unexpected(std::move(current.error())
                                       .context("settings " + q(path) +
                                                " were written by a newer Auralith and are kept as they are"));
        } else {
            const fs::path c = corrupt_path(path);
            if (files::exists(c)) {
                // keep_as would remove this file, so a newer preserved file refuses the save
                // instead.
                if (const auto kept = newer_generation(c)) {
                    return std::unexpected(kept->error().context(
                        "preserved settings " + q(c) + " were written by a newer Auralith and are kept as they are"));
                }
            }
            if (auto r = keep_as(path, c, "replace preserved corrupt settings " + q(c),
                                 "preserve unreadable settings " + q(path) + " as " + q(c));
                !r) {
                return r;
            }
            logger()->warn("Preserved unreadable tuning settings as {}", c.string());
            // The undo of a failed rename restores the backup when one exists, else the preserved
            // unreadable file.
            previous = files::exists(b) ? b : c;
        }
        return {};
    };

    auto replaced = files::replace_file(tmp, path, *text, true, "temporary settings", keep_previous);
    // Only a failed rename can find the current name already moved away by keep_as.
    if (!replaced && replaced.error().step == files::ReplaceStep::Rename) {
        // Only a move left the name empty; the link leaves the current file where it was.
        if (!files::exists(path) && previous && files::exists(*previous)) (void)files::rename_file(*previous, path);
        return std::unexpected(std::move(replaced.error().error)
                                   .context("install temporary settings " + q(tmp) + " as " + q(path)));
    }
    // Write and prepare errors already carry their context from write_file or keep_previous.
    if (!replaced) return std::unexpected(std::move(replaced.error().error));
    return {};
}

util::Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
    // An empty path or a bare root has no folder to put a temporary in.
    if (path.empty() || path == path.root_path()) return util::fail("path " + q(path) + " has no containing directory");
    const std::string name = path.filename().string();
    // "." and ".." name no file, and the name must be valid UTF-8 to build the temporary's name.
    if (name.empty() || name == ".." || name == "." || !util::valid_utf8(name)) {
        return util::fail("path " + q(path) + " has no file name");
    }
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Example: "x.json" gets ".x.json.<pid>.tmp" beside it, the form remove_stale_temporaries
    // recognises.
    const fs::path tmp = dir / ("." + name + "." + files::pid_text() + ".tmp");

    if (auto r = files::create_dirs(dir); !r) return std::unexpected(std::move(r.error()).context("create directory " + q(dir)));
    if (auto r = files::check_size(bytes.size()); !r) return std::unexpected(std::move(r.error()).context("write " + q(path)));
    // No prepare step: the target is overwritten without a backup.
    auto replaced = files::replace_file(tmp, path, bytes, true, "temporary file");
    if (!replaced && replaced.error().step == files::ReplaceStep::Rename) {
        return std::unexpected(std::move(replaced.error().error).context("install " + q(path)));
    }
    if (!replaced) return std::unexpected(std::move(replaced.error().error));
    return {};
}

}  // namespace settings
