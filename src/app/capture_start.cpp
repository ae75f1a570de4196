/*
 * Runs a capture factory once on a thread of its own and hands over its result: the thread writes
 * result_, then sets done_ with release order and wakes waiters, so a reader that sees done_
 * through acquire also sees the result.
 */
#include "app/capture_start.hpp"

#include <system_error>

#include "platform/thread.hpp"

namespace app {

CaptureStart::CaptureStart(const CaptureFactory& factory, std::optional<SourceInfo> source, size_t ring,
                           Purpose purpose, std::optional<SourceInfo> selection)
    : purpose_(purpose), selection_(std::move(selection)) {
    try {
        thread_ = std::thread([this, factory, source = std::move(source), ring] {
            platform::set_current_thread_name("capture-start");
            result_.emplace(factory(source, ring));
            done_.store(true, std::memory_order_release);
            done_.notify_all();
        });
    } catch (const std::system_error& e) {
        // When the thread cannot start, the failure is the result and done_ is set here, so wait()
        // and take() return at once.
        result_.emplace(util::fail("Could not start the audio capture thread: " + e.code().message()));
        done_.store(true, std::memory_order_release);
    }
}

CaptureStart::~CaptureStart() {
    if (thread_.joinable()) thread_.join();
}

void CaptureStart::wait() const { done_.wait(false, std::memory_order_acquire); }

util::Result<std::unique_ptr<CaptureHandle>> CaptureStart::take() {
    wait();
    if (!result_) return util::fail("The audio capture start's result was already taken");
    auto out = std::move(*result_);
    result_.reset();
    return out;
}

}  // namespace app
