/*
 * Wakes a blocked thread through a pipe. signal() writes one byte, and wait() blocks in poll() on
 * the read end until a byte is there or the timeout passes, then reads one byte. Both ends are
 * made non-blocking and close-on-exec when the pipe is created. WakePipe owns the two descriptors
 * and closes them when it is destroyed or move-assigned over.
 */
#include "orvex/wake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orvex::wake {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Adds O_NONBLOCK and FD_CLOEXEC to one end; returns 0 or the errno of the failing call.
int configure(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return errno;
    int fd_flags = fcntl(fd, F_GETFD);
    if (fd_flags == -1 || fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) == -1) return errno;
    return 0;
}

}  // namespace

std::expected<WakePipe, std::error_code> WakePipe::create() {
    int fds[2];
    if (pipe(fds) == -1) return std::unexpected(last_error());
    for (int fd : fds) {
        if (int err = configure(fd)) {
            close(fds[0]);
            close(fds[1]);
            return std::unexpected(std::error_code(err, std::system_category()));
        }
    }
    return WakePipe(fds[0], fds[1]);
}

WakePipe& WakePipe::operator=(WakePipe&& other) noexcept {
    if (this != &other) {
        // The destructor closes this object's descriptors and sets them to -1 before the other's
        // are taken. The source is left holding -1 in both.
        this->~WakePipe();
        read_fd_ = std::exchange(other.read_fd_, -1);
        write_fd_ = std::exchange(other.write_fd_, -1);
    }
    return *this;
}

WakePipe::~WakePipe() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
    read_fd_ = write_fd_ = -1;
}

void WakePipe::signal() const noexcept {
    const unsigned char byte = kSignalByte;
    // Only EINTR is retried. With the write end non-blocking, a full pipe fails the write, and the
    // bytes already in it keep the read end readable.
    while (write(write_fd_, &byte, 1) == -1 && errno == EINTR) {
    }
}

void WakePipe::consume() const noexcept {
    unsigned char byte;
    // Takes at most one byte, so bytes left from earlier signals keep the next wait from blocking.
    while (read(read_fd_, &byte, 1) == -1 && errno == EINTR) {
    }
}

int poll_timeout_ms(std::optional<std::chrono::nanoseconds> timeout) {
    if (!timeout) return -1;
    const int64_t ns = timeout->count();
    if (ns <= 0) return 0;
    // Whole milliseconds rounded down, with one more added below so the poll timeout is never
    // shorter than the request: 1,500,000 ns gives 1 here and 2 in the end, and 2,000,000 ns gives
    // 3.
    const uint64_t whole_ms = uint64_t(ns / 1'000'000'000) * 1000 + uint64_t(ns % 1'000'000'000) / 1'000'000;
    // Large timeouts saturate at INT_MAX instead of overflowing the int.
    if (whole_ms > uint64_t(INT_MAX) - 1) return INT_MAX;
    return int(whole_ms + 1);
}

bool WakePipe::wait_readable(std::optional<std::chrono::nanoseconds> timeout) const noexcept {
    pollfd p{read_fd_, POLLIN, 0};
    const int ms = poll_timeout_ms(timeout);
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == -1 && errno == EINTR) continue;
        return false;
    }
}

bool WakePipe::wait(std::optional<std::chrono::nanoseconds> timeout) const noexcept {
    if (!wait_readable(timeout)) return false;
    consume();
    return true;
}

}  // namespace orvex::wake
