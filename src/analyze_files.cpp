// The output files of the offline command: each written beside its target and renamed into place
// when complete, and the unnamed spools that hold matrix rows until their count is known.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "analyze.hpp"
#include "util/fd_write.hpp"

namespace analyze {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFlushBytes = 1 << 18;
// The target's name in the temporary name is cut here, so that a name the file system accepts
// never gives a temporary name it refuses.
constexpr std::size_t kNameInTemporary = 200;

util::Result<void> write_error(const fs::path& target, int error) {
    return std::unexpected(util::Error(std::strerror(error)).context("failed to write " + target.string()));
}

// Temporary files not yet renamed or removed, in a fixed table a signal handler can read: a run
// ended by Ctrl-C, a closed terminal, a kill or a broken pipe removes them on its way out.
struct PendingSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
constexpr std::size_t kPendingSlots = 8;
PendingSlot g_pending[kPendingSlots];

extern "C" void remove_pending_and_end(int signal_number) {
    for (auto& slot : g_pending) {
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_cleanup_handlers() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = remove_pending_and_end;
        sigemptyset(&action.sa_mask);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            struct sigaction previous {};
            ::sigaction(signal_number, nullptr, &previous);
            if (previous.sa_handler == SIG_IGN) continue;  // ignored on purpose (nohup): stays so
            ::sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// The slot that now lists `path`, or -1 when the table is full or the path too long.
int add_pending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        PendingSlot& slot = g_pending[i];
        if (slot.used.load(std::memory_order_acquire)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void drop_pending(int slot) {
    if (slot >= 0) g_pending[slot].used.store(false, std::memory_order_release);
}

// mkostemp with the new name listed before any cleanup signal can be handled: the signals wait
// while the file exists unlisted. The descriptor (or -1, errno set) and the slot.
int make_listed_temporary(std::string& pattern, int& slot) {
    install_cleanup_handlers();
    sigset_t cleanup{}, previous{};
    sigemptyset(&cleanup);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&cleanup, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &cleanup, &previous);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    const int error = errno;
    slot = fd >= 0 ? add_pending(pattern) : -1;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The target with symbolic links resolved, so that the rename replaces the file a link points
// to and not the link; a dangling link is replaced itself.
fs::path resolved_target(const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    fs::path resolved = fs::canonical(target, ec);
    return ec ? target : resolved;
}

// Targets written as they are: devices and pipes, and the names of the system's device trees
// (/dev/stdout leads to whatever standard output is, which is never to be renamed over).
bool written_in_place(const fs::path& target, const fs::path& resolved) {
    const std::string& given = target.native();
    if (given.starts_with("/dev/") || given.starts_with("/proc/")) return true;
    struct stat st {};
    return ::stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    // Files not created yet: compare the spellings with the existing directories resolved.
    std::error_code ea, eb;
    const fs::path wa = fs::weakly_canonical(a, ea);
    const fs::path wb = fs::weakly_canonical(b, eb);
    return !ea && !eb && wa == wb;
}

}  // namespace

fs::path spool_directory(const fs::path& target) {
    const fs::path resolved = resolved_target(target);
    std::error_code ec;
    if (written_in_place(target, resolved)) return fs::temp_directory_path(ec);
    return resolved.parent_path().empty() ? fs::path(".") : resolved.parent_path();
}

util::Result<void> check_distinct_outputs(const fs::path& input, std::span<const fs::path> outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string context = "failed to write " + outputs[i].string();
        if (same_file(outputs[i], input)) {
            return std::unexpected(util::Error("the output would replace the input file").context(context));
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (same_file(outputs[i], outputs[j])) {
                return std::unexpected(
                    util::Error("the same file is already the output " + outputs[j].string()).context(context));
            }
        }
    }
    return {};
}

// ---- OutputFile

util::Result<OutputFile> OutputFile::create(const fs::path& target) {
    OutputFile file;
    file.target_ = target;
    file.final_ = resolved_target(target);
    const fs::path name = file.final_.filename();
    if (name.empty() || name == "." || name == "..") {
        // No file name: a directory ("out/", "."), or nothing at all.
        std::error_code ec;
        const bool directory = !target.empty() && fs::is_directory(target, ec);
        return std::unexpected(file.failure(directory || !name.empty() ? EISDIR : ENOENT).error());
    }

    struct stat st {};
    const bool exists = ::stat(file.final_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(file.failure(EISDIR).error());
    if (written_in_place(target, file.final_)) {
        file.fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (file.fd_ < 0) return std::unexpected(file.failure(errno).error());
        return file;
    }

    const fs::path directory = file.final_.parent_path().empty() ? fs::path(".") : file.final_.parent_path();
    const long name_max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (name_max > 0 && name.native().size() > static_cast<std::size_t>(name_max)) {
        return std::unexpected(file.failure(ENAMETOOLONG).error());
    }
    std::string temporary_name(".");
    temporary_name.append(name.native(), 0, kNameInTemporary);
    temporary_name.append(".XXXXXX");
    std::string pattern = (directory / temporary_name).native();
    file.fd_ = make_listed_temporary(pattern, file.pending_slot_);
    if (file.fd_ < 0) return std::unexpected(file.failure(errno).error());
    file.temporary_ = pattern;
    // The permissions the file would have had if written directly: those of the file it replaces,
    // else the usual ones for a new file.
    const mode_t mode = exists ? (st.st_mode & 07777) : creation_mode();
    if (::fchmod(file.fd_, mode) != 0) return std::unexpected(file.failure(errno).error());
    return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      final_(std::move(other.final_)),
      fd_(std::exchange(other.fd_, -1)),
      pending_slot_(std::exchange(other.pending_slot_, -1)),
      buffer_(std::move(other.buffer_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
        final_ = std::move(other.final_);
        fd_ = std::exchange(other.fd_, -1);
        pending_slot_ = std::exchange(other.pending_slot_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    drop_pending(std::exchange(pending_slot_, -1));
}

util::Result<void> OutputFile::failure(int error) const { return write_error(target_, error); }

util::Result<void> OutputFile::flush() {
    if (fd_ < 0) return failure(EBADF);
    const int error = util::write_all(fd_, buffer_);
    buffer_.clear();
    if (error != 0) return failure(error);
    return {};
}

util::Result<void> OutputFile::write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kFlushBytes) return flush();
    return {};
}

util::Result<void> OutputFile::append_spool(SpoolFile& spool) {
    if (auto r = flush(); !r) return r;
    if (auto r = spool.flush(); !r) return r;
    if (::lseek(spool.fd_, 0, SEEK_SET) < 0) return write_error(spool.target_, errno);
    std::string chunk(kFlushBytes, '\0');
    for (;;) {
        const ssize_t n = ::read(spool.fd_, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return write_error(spool.target_, errno);
        }
        if (n == 0) return {};
        const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
        if (const int error = util::write_all(fd_, bytes); error != 0) return failure(error);
    }
}

util::Result<void> OutputFile::finish() {
    if (auto r = flush(); !r) return r;
    // Durable before the rename, so that a crash cannot leave an empty file in the old one's place.
    if (!temporary_.empty() && ::fsync(fd_) != 0) return failure(errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return failure(errno);
    return {};
}

util::Result<void> OutputFile::commit() {
    if (temporary_.empty()) return {};
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) return failure(errno);
    temporary_.clear();
    drop_pending(std::exchange(pending_slot_, -1));
    return {};
}

// ---- SpoolFile

util::Result<SpoolFile> SpoolFile::create(const fs::path& directory, const fs::path& target) {
    SpoolFile spool;
    spool.target_ = target;
    spool.fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool.fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string pattern = (directory / ".auralith-spool.XXXXXX").native();
        int slot = -1;
        spool.fd_ = make_listed_temporary(pattern, slot);
        if (spool.fd_ >= 0) ::unlink(pattern.c_str());
        drop_pending(slot);
    }
    if (spool.fd_ < 0) return std::unexpected(write_error(target, errno).error());
    return spool;
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept
    : target_(std::move(other.target_)), fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

SpoolFile& SpoolFile::operator=(SpoolFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        target_ = std::move(other.target_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

SpoolFile::~SpoolFile() {
    if (fd_ >= 0) ::close(fd_);
}

util::Result<void> SpoolFile::flush() {
    const int error = util::write_all(fd_, buffer_);
    buffer_.clear();
    if (error != 0) return write_error(target_, error);
    return {};
}

util::Result<void> SpoolFile::write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kFlushBytes) return flush();
    return {};
}

}  // namespace analyze
