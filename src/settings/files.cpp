#include "settings/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings/strict_json.hpp"
#include "util/log.hpp"

namespace settings {
namespace fs = std::filesystem;

namespace files {
namespace {

int sys_open(const char* p, int flags, unsigned mode) { return ::open(p, flags, static_cast<mode_t>(mode)); }
long sys_write(int fd, const void* data, unsigned long n) { return ::write(fd, data, n); }

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

}  // namespace

SystemCalls& system_calls() {
    static SystemCalls calls{sys_open, sys_write, ::fdatasync, ::rename};
    return calls;
}

void reset_system_calls() { system_calls() = SystemCalls{sys_open, sys_write, ::fdatasync, ::rename}; }

util::Error os_error(int err) {
    return util::Error::with_cause(std::error_code(err, std::generic_category()),
                                   std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

bool is_not_found(const util::Error& e) {
    const auto* code = e.cause<std::error_code>();
    return code && *code == std::errc::no_such_file_or_directory;
}

bool exists(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

util::Result<std::string> read_bytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

util::Result<void> create_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);  // 0777 before the mask
    if (ec) return std::unexpected(os_error(ec.value()));
    return {};
}

util::Result<void> write_file(const fs::path& path, std::string_view bytes, bool sync, std::string_view what) {
    const auto ctx = [&](const char* verb, int err) {
        util::Error e = os_error(err);
        if (what.empty()) return e;
        return std::move(e).context(std::string(verb) + " " + std::string(what) + " `" + path.string() + "`");
    };
    const SystemCalls& sys = system_calls();
    const int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(ctx("create", errno));
    size_t done = 0;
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
    if (sync && sys.fdatasync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(ctx("flush", err));
    }
    if (::close(fd) != 0 && sync) return std::unexpected(ctx("flush", errno));
    return {};
}

util::Result<void> rename_file(const fs::path& from, const fs::path& to) {
    if (system_calls().rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
}

util::Result<bool> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(os_error(errno));
}

std::string pid_text() { return std::to_string(static_cast<long>(::getpid())); }

}  // namespace files

namespace {

std::string q(const fs::path& p) {
    std::string s = "`";
    s += p.string();
    s += "`";
    return s;
}

fs::path with_extra_extension(const fs::path& path, const char* extra) {
    const std::string ext = path.extension().string();  // ".json", or empty
    fs::path out = path;
    if (ext.size() > 1 && files::valid_utf8(ext)) out.replace_extension(ext + "." + extra);
    else out.replace_extension(std::string(".") + extra);
    return out;
}

// The folder a target lives in: "." for a bare file name; none for a path without a file name.
std::optional<fs::path> containing_dir(const fs::path& path) {
    if (!path.has_filename()) return std::nullopt;
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

auto logger() { return util::log::get("auralith::settings"); }

bool is_newer(const util::Result<PersistentSettings>& r) { return !r && unsupported_version(r.error()); }

}  // namespace

util::Result<fs::path> config_dir_from(const char* xdg_config_home, const char* home) {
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

util::Result<PersistentSettings> read_from_path(const fs::path& path) {
    auto bytes = files::read_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("read settings file " + q(path)));
    auto parsed = strict::parse(*bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("parse settings file " + q(path)));
    auto doc = from_json(parsed->value, parsed->duplicate);
    if (!doc) {
        if (unsupported_version(doc.error())) return doc;
        return std::unexpected(std::move(doc.error()).context("parse settings file " + q(path)));
    }
    return doc;
}

util::Result<PersistentSettings> load_from_path(const fs::path& path) {
    const fs::path b = backup_path(path);
    const bool have_file = files::exists(path);
    const bool have_backup = files::exists(b);

    if (!have_file) {
        if (!have_backup) return PersistentSettings{};
        auto backup = read_from_path(b);
        if (backup) logger()->warn("Settings file {} was missing; recovered {}", q(path), q(b));
        return backup;
    }
    auto current = read_from_path(path);
    if (current || unsupported_version(current.error()) || !have_backup) return current;

    auto backup = read_from_path(b);
    if (backup) {
        logger()->warn("Settings file {} was unreadable ({}); recovered {}", q(path), current.error().full(), q(b));
        return backup;
    }
    if (unsupported_version(backup.error())) {
        return std::unexpected(std::move(backup.error())
                                   .context("primary settings " + q(path) +
                                            " were unreadable and the recovery generation is newer"));
    }
    return std::unexpected(std::move(current.error())
                               .context("backup settings " + q(b) + " also failed: " + backup.error().full()));
}

util::Result<void> save_to_path(const fs::path& path, const PersistentSettings& doc) {
    const auto dir = containing_dir(path);
    if (!dir) return util::fail("settings path " + q(path) + " has no containing directory");
    if (auto r = files::create_dirs(*dir); !r) {
        return std::unexpected(std::move(r.error()).context("create settings directory " + q(*dir)));
    }
    auto text = to_pretty_text(doc);
    if (!text) return std::unexpected(std::move(text.error()).context("serialize settings"));
    text->push_back('\n');

    const fs::path tmp = *dir / ("." + std::string("settings.json") + "." + files::pid_text() + ".tmp");
    const auto failed = [&](util::Error e) -> util::Result<void> {
        (void)files::remove_file(tmp);
        return std::unexpected(std::move(e));
    };
    if (auto r = files::write_file(tmp, *text, true, "temporary settings"); !r) return failed(std::move(r.error()));

    const fs::path b = backup_path(path);
    std::optional<fs::path> previous;
    if (files::exists(path)) {
        auto current = read_from_path(path);
        if (current) {
            // A backup from a newer build is kept; the current file is then replaced directly.
            const bool keep_backup = files::exists(b) && is_newer(read_from_path(b));
            if (!keep_backup) {
                if (files::exists(b)) {
                    if (auto r = files::remove_file(b); !r) {
                        return failed(std::move(r.error()).context("replace settings backup " + q(b)));
                    }
                }
                if (auto r = files::rename_file(path, b); !r) {
                    return failed(std::move(r.error()).context("move previous settings " + q(path) + " to " + q(b)));
                }
                previous = b;
            }
        } else if (unsupported_version(current.error())) {
            return failed(std::move(current.error())
                              .context("settings " + q(path) + " were written by a newer Auralith and are kept as they are"));
        } else {
            const fs::path c = corrupt_path(path);
            if (files::exists(c)) {
                auto kept = read_from_path(c);
                if (is_newer(kept)) {
                    return failed(std::move(kept.error())
                                      .context("preserved settings " + q(c) +
                                               " were written by a newer Auralith and are kept as they are"));
                }
                if (auto r = files::remove_file(c); !r) {
                    return failed(std::move(r.error()).context("replace preserved corrupt settings " + q(c)));
                }
            }
            if (auto r = files::rename_file(path, c); !r) {
                return failed(std::move(r.error()).context("preserve unreadable settings " + q(path) + " as " + q(c)));
            }
            logger()->warn("Preserved unreadable tuning settings as {}", c.string());
            previous = files::exists(b) ? b : c;
        }
    }

    if (auto r = files::rename_file(tmp, path); !r) {
        if (!files::exists(path) && previous && files::exists(*previous)) (void)files::rename_file(*previous, path);
        return failed(std::move(r.error()).context("install temporary settings " + q(tmp) + " as " + q(path)));
    }
    return {};
}

util::Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
    if (path.empty() || path == path.root_path()) return util::fail("path " + q(path) + " has no containing directory");
    const std::string name = path.filename().string();
    if (name.empty() || name == ".." || name == "." || !files::valid_utf8(name)) {
        return util::fail("path " + q(path) + " has no file name");
    }
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::path tmp = dir / ("." + name + "." + files::pid_text() + ".tmp");

    if (auto r = files::create_dirs(dir); !r) return std::unexpected(std::move(r.error()).context("create directory " + q(dir)));
    const auto failed = [&](util::Error e) -> util::Result<void> {
        (void)files::remove_file(tmp);
        return std::unexpected(std::move(e));
    };
    if (auto r = files::write_file(tmp, bytes, true, "temporary file"); !r) return failed(std::move(r.error()));
    if (auto r = files::rename_file(tmp, path); !r) return failed(std::move(r.error()).context("install " + q(path)));
    return {};
}

}  // namespace settings
