#pragma once
// A non-blocking pipe that carries wake-up bytes from real-time and notification threads to a
// waiting reader. Writing never blocks (a full pipe already holds a wake-up).
#include <chrono>
#include <expected>
#include <optional>
#include <system_error>
#include <utility>

namespace orvex::wake {

class WakePipe {
public:
    // Both ends non-blocking and close-on-exec. A failing call returns its operating-system error
    // and closes both ends.
    static std::expected<WakePipe, std::error_code> create();

    WakePipe(WakePipe&& other) noexcept
        : read_fd_(std::exchange(other.read_fd_, -1)), write_fd_(std::exchange(other.write_fd_, -1)) {}
    WakePipe& operator=(WakePipe&& other) noexcept;
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    ~WakePipe();

    // Writes the byte 0x01; retries on interruption, ignores a full pipe.
    void signal() const noexcept;
    // Reads at most one byte; retries on interruption, ignores an empty pipe.
    void consume() const noexcept;
    // Waits until the read end is readable: no timeout waits without limit. False on timeout or
    // on a failure of poll.
    bool wait_readable(std::optional<std::chrono::nanoseconds> timeout) const noexcept;
    // wait_readable, then consume one byte when readable.
    bool wait(std::optional<std::chrono::nanoseconds> timeout) const noexcept;

    int read_fd() const { return read_fd_; }
    int write_fd() const { return write_fd_; }

private:
    WakePipe(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
    int read_fd_ = -1;
    int write_fd_ = -1;
};

inline constexpr unsigned char kSignalByte = 0x01;

// poll's timeout in milliseconds: -1 without limit, 0 for zero, otherwise the whole milliseconds
// plus one (a partial millisecond never times out early), capped at 2,147,483,647.
int poll_timeout_ms(std::optional<std::chrono::nanoseconds> timeout);

}  // namespace orvex::wake
