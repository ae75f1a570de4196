#pragma once
// Connections to a Unix socket that its listener has not accepted, held until the system refuses
// one more (the listener's queue is full, as a stopped server's soon is).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

class QueuedConnections {
public:
    QueuedConnections() = default;
    QueuedConnections(const QueuedConnections&) = delete;
    QueuedConnections& operator=(const QueuedConnections&) = delete;
    ~QueuedConnections() { release(); }

    // Connects without blocking until the system answers EAGAIN; false if it never did.
    bool fill(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        for (int i = 0; i < 4096; ++i) {
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s < 0) return false;
            if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                fds_.push_back(s);
                continue;
            }
            const bool full = errno == EAGAIN;
            close(s);
            return full;
        }
        return false;
    }

    void release() {
        for (int s : fds_) close(s);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};
