/*
 * Tests WakePipe and poll_timeout_ms. create() returns an expected-style result holding two
 * non-blocking, close-on-exec descriptors, which are closed when the pipe is destroyed and handed
 * over on move. signal() writes one byte and never blocks, wait() consumes a byte, and
 * wait_readable() only checks for one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "orvex/wake.hpp"

namespace {

using namespace std::chrono_literals;
using orvex::wake::poll_timeout_ms;
using orvex::wake::WakePipe;

TEST(OrvexWakePipe, BothEndsAreNonBlockingAndCloseOnExec) {
    auto pipe = WakePipe::create();
    ASSERT_TRUE(pipe) << pipe.error().message();
    for (int fd : {pipe->read_fd(), pipe->write_fd()}) {
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    int read_fd = pipe->read_fd();
    // After a move the new pipe owns the descriptors and the moved-from one reports -1.
    WakePipe moved = std::move(*pipe);
    EXPECT_EQ(moved.read_fd(), read_fd);
    EXPECT_EQ(pipe->read_fd(), -1);
}

TEST(OrvexWakePipe, ReleaseClosesBothEnds) {
    int fds[2];
    {
        auto pipe = WakePipe::create().value();
        fds[0] = pipe.read_fd();
        fds[1] = pipe.write_fd();
    }
    for (int fd : fds) {
        // errno is cleared first so EBADF can only come from this fcntl on a closed descriptor.
        errno = 0;
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

TEST(OrvexWakePipe, SignalWaitConsumeOneByteEach) {
    auto pipe = WakePipe::create().value();
    EXPECT_FALSE(pipe.wait_readable(0ns));
    pipe.signal();
    pipe.signal();
    EXPECT_TRUE(pipe.wait_readable(0ns));
    EXPECT_TRUE(pipe.wait_readable(0ns));  // waiting does not consume
    // Each successful wait takes one byte, so two signals allow exactly two successes; nullopt
    // waits without limit but returns at once because a byte is still there.
    EXPECT_TRUE(pipe.wait(0ns));
    EXPECT_TRUE(pipe.wait(std::nullopt));
    EXPECT_FALSE(pipe.wait(0ns));
    pipe.consume();  // an empty pipe is fine
    unsigned char byte = 0;
    pipe.signal();
    ASSERT_EQ(read(pipe.read_fd(), &byte, 1), 1);
    EXPECT_EQ(byte, 0x01);
}

TEST(OrvexWakePipe, SignalOnAFullPipeNeverBlocks) {
    auto pipe = WakePipe::create().value();
    // F_GETPIPE_SZ is Linux-only; the 100 writes past capacity must be dropped, and the read loop
    // ends when the drained non-blocking pipe makes read return -1.
    const long capacity = fcntl(pipe.write_fd(), F_GETPIPE_SZ);
    for (long i = 0; i < capacity + 100; ++i) pipe.signal();
    long bytes = 0;
    unsigned char buf[4096];
    for (ssize_t n; (n = read(pipe.read_fd(), buf, sizeof buf)) > 0;) bytes += n;
    EXPECT_EQ(bytes, capacity);
}

TEST(OrvexWakePipe, PollTimeoutRoundsUpAndCaps) {
    EXPECT_EQ(poll_timeout_ms(std::nullopt), -1);
    EXPECT_EQ(poll_timeout_ms(0ns), 0);
    // Any positive duration expects its whole milliseconds plus one, so 1 ms gives 2, capped at
    // INT_MAX.
    EXPECT_EQ(poll_timeout_ms(1ns), 1);
    EXPECT_EQ(poll_timeout_ms(200us), 1);  // 0.2 ms waits up to 1 ms
    EXPECT_EQ(poll_timeout_ms(1ms), 2);
    EXPECT_EQ(poll_timeout_ms(1500us), 2);
    EXPECT_EQ(poll_timeout_ms(250ms), 251);
    EXPECT_EQ(poll_timeout_ms(2s + 999999ns), 2001);
    EXPECT_EQ(poll_timeout_ms(std::chrono::milliseconds(INT_MAX - 2)), INT_MAX - 1);
    EXPECT_EQ(poll_timeout_ms(std::chrono::milliseconds(INT_MAX - 1)), INT_MAX);
    EXPECT_EQ(poll_timeout_ms(std::chrono::hours(24 * 365 * 100)), INT_MAX);
}

// Leaves room for one more descriptor only, then creates a pipe; exits 0 when that failed with EMFILE.
[[noreturn]] void create_without_descriptors() {
    // dup yields the lowest free descriptor; capping the limit at that number plus one after
    // closing it leaves too little room for both ends of a pipe.
    int highest = dup(0);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(highest + 1);
    close(highest);
    setrlimit(RLIMIT_NOFILE, &limit);
    auto pipe = WakePipe::create();
    // _Exit skips destructors and atexit handlers in the child; only the exit code reports the
    // result.
    std::_Exit(!pipe && pipe.error().value() == EMFILE ? 0 : 1);
}

TEST(OrvexWakePipe, CreateReportsTheOperatingSystemError) {
    // EXPECT_EXIT runs the body in a child process, so the lowered limit never reaches other
    // tests.
    EXPECT_EXIT(create_without_descriptors(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
