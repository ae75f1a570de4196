#pragma once
// One capture being built on a thread of its own. Building asks the sound server for its state and
// opens a stream; a slow server, or this process starved of CPU on a loaded machine, must not
// freeze the window, so the frame routine only looks whether the result is there. Every wait of
// the build has its own bound, so the thread always ends. Dropping a start joins its thread and
// drops the capture it built, if nobody took it: the shell retires a start it no longer wants
// (a newer selection won) off the main thread.
#include <atomic>
#include <optional>
#include <thread>

#include "app/audio_ports.hpp"

namespace app {

class CaptureStart {
public:
    // What the build was for: the run's first capture, a switch to the selection, or a rebuild
    // of a failed capture.
    enum class Purpose : uint8_t { First, Switch, Rebuild };

    // Starts building a capture of `source` (none: all system audio). `selection` is the panel's
    // selection when the build was asked for: a different one later is a newer request.
    CaptureStart(const CaptureFactory& factory, std::optional<SourceInfo> source, size_t ring, Purpose purpose,
                 std::optional<SourceInfo> selection);
    ~CaptureStart();
    CaptureStart(const CaptureStart&) = delete;
    CaptureStart& operator=(const CaptureStart&) = delete;

    Purpose purpose() const { return purpose_; }
    const std::optional<SourceInfo>& selection() const { return selection_; }
    // The build has ended; take() may be called. Never waits.
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Waits until the build has ended.
    void wait() const;
    // The result, once done(): the capture or why it could not be built.
    util::Result<std::unique_ptr<CaptureHandle>> take();

private:
    Purpose purpose_;
    std::optional<SourceInfo> selection_;
    std::optional<util::Result<std::unique_ptr<CaptureHandle>>> result_;  // written by the thread before done_
    std::atomic<bool> done_{false};
    std::thread thread_;  // last: started once everything it writes exists
};

}  // namespace app
