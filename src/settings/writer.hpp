#pragma once
// The thread that writes the settings file. The main thread hands it a job (one save or reset of
// the file) and goes on drawing, so a large file's write, data sync and checks never freeze the
// window. At most one job waits: a newer one replaces a job not yet started, whose document it
// supersedes, so the hand-off never grows. The outcome of the newest finished job waits for the
// owner to collect it at its next poll. Jobs run one after another, never two on the same file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "util/error.hpp"

namespace settings {

// How long the main thread waits for the writer when it must (the exit save, a reset, the
// destructor): long enough for the largest file on a slow disk, short of a hang.
inline constexpr std::chrono::seconds kWriterWaitBound{20};

enum class WriterMode {
    background,  // a thread of its own
    calling,     // the job runs inside submit, on the caller's thread (tests that step a timeline)
};

class SaveWriter {
public:
    using Job = std::move_only_function<util::Result<void>()>;
    struct Outcome {
        uint64_t ticket = 0;  // as submit returned it
        util::Result<void> result;
    };

    explicit SaveWriter(WriterMode mode);
    // Finishes the job in hand and the one waiting; a writer still busy after kWriterWaitBound is
    // left to the end of the process (its file keeps its previous content).
    ~SaveWriter();
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;

    // Hands over a job, replacing one not yet started; returns its ticket (increasing from 1).
    uint64_t submit(Job job);
    // The outcome of the newest job finished since the last call, if any.
    std::optional<Outcome> take_outcome();
    // Waits until no job waits or runs; false when the bound passed first.
    bool wait_idle(std::chrono::milliseconds bound) const;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;  // the thread holds it too, so a left thread never dangles
    std::thread thread_;
};

}  // namespace settings
