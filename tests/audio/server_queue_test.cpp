// A stopped or starved sound server stops taking connections once its queue of ones not yet
// accepted is full; the system then refuses each new one. That is told apart from a socket
// nobody listens on by connecting once more, at every address the library would try.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/queued_connections.hpp"
#include "platform/pulse/client.hpp"

namespace {

// Creates a fresh directory with mkdtemp and binds a Unix stream socket at `relative` inside it,
// listening with a backlog of 8; nothing here ever accepts, so every connection made to it stays
// queued. The destructor releases the queued connections before closing the listening socket, then
// deletes the directory with the socket file in it.
struct Listener {
    std::filesystem::path dir;
    std::string path;
    int fd = -1;
    QueuedConnections queued;
    explicit Listener(const char* relative = "native") {
        // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/auralith-queue-XXXXXX";
        dir = mkdtemp(pattern);
        path = (dir / relative).string();
        // A nested relative path such as "pulse/native" needs its subdirectory to exist before
        // bind can create the socket file there.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(fd, 8);
    }
    bool fill() { return queued.fill(path); }
    ~Listener() {
        queued.release();
        close(fd);
        std::filesystem::remove_all(dir);
    }
};

// Saves one environment variable and restores it on destruction; `had` separates "unset" from "set
// to empty", so a variable that was unset is unset again rather than left empty.
struct Env {
    const char* name;
    std::string saved;
    bool had;
    explicit Env(const char* n) : name(n), had(std::getenv(n) != nullptr) {
        if (had) saved = std::getenv(n);
    }
    ~Env() {
        if (had) setenv(name, saved.c_str(), 1);
        else unsetenv(name);
    }
};

}  // namespace

TEST(ServerQueue, AFullQueueIsToldApartFromNoServer) {
    // These guards put back the three variables every case below overwrites, once the test ends.
    Env server("PULSE_SERVER"), runtime("PULSE_RUNTIME_PATH"), xdg("XDG_RUNTIME_DIR");
    Listener full;
    ASSERT_TRUE(full.fill());
    Listener open;  // listens, room in its queue: not the case asked about
    // Placed under "pulse/native" in its own directory, so that directory can stand in for
    // XDG_RUNTIME_DIR in the "user runtime directory" case.
    Listener user("pulse/native");  // the per-user default place
    ASSERT_TRUE(user.fill());
    const std::string missing = (full.dir / "nothing-here").string();
    struct Case {
        const char* what;
        std::string pulse_server, pulse_runtime, xdg_runtime;
        bool full;
    };
    // Each case sets all three variables, and an empty value means unset. In "runtime directory
    // before the user's" the user's socket is full, yet the expected answer is false because the
    // runtime path points at the listener with room. In "second of a list", a TCP entry and a
    // missing socket come before the full one.
    const Case cases[] = {
        {"unix: address", "unix:" + full.path, "", "", true},
        {"bare path", full.path, "", "", true},
        {"machine tag", "{0123abcd}unix:" + full.path, "", "", true},
        {"second of a list", "tcp:localhost:4713 unix:" + missing + " " + full.path, "", "", true},
        {"runtime directory", "", full.dir.string(), "", true},
        {"user runtime directory", "", "", user.dir.string(), true},
        {"runtime directory before the user's", "", open.dir.string(), user.dir.string(), false},
        {"listening with room", "unix:" + open.path, "", "", false},
        {"no socket", "unix:" + missing, "", "", false},
        {"network only", "tcp:localhost:4713", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto set = [](const char* name, const std::string& value) {
            // An empty value removes the variable instead of leaving it set to an empty string.
            if (value.empty()) unsetenv(name);
            else setenv(name, value.c_str(), 1);
        };
        set("PULSE_SERVER", c.pulse_server);
        set("PULSE_RUNTIME_PATH", c.pulse_runtime);
        set("XDG_RUNTIME_DIR", c.xdg_runtime);
        EXPECT_EQ(pulse::server_queue_full(), c.full);
    }
}

// The same refused connect is reported as kNoNewConnections when a full queue lies behind it, and
// as the no-server message when the socket file does not exist.
TEST(ServerQueue, ARefusalIsNamedByWhatIsBehindIt) {
    Env server("PULSE_SERVER");
    Listener full;
    ASSERT_TRUE(full.fill());
    setenv("PULSE_SERVER", ("unix:" + full.path).c_str(), 1);
    EXPECT_EQ(pulse::read_snapshot().error(), pulse::kNoNewConnections);
    setenv("PULSE_SERVER", ("unix:" + (full.dir / "nothing-here").string()).c_str(), 1);
    EXPECT_TRUE(pulse::read_snapshot().error().starts_with("No sound server is running (PulseAudio or PipeWire): "));
}
