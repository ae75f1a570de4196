/*
 * Implements the ear-split worker: a thread that waits on the shared slot, runs each posted job
 * outside the lock and reports the job's end and any failure back through the same slot. post
 * fills the slot and raises busy and in_pair; the worker clears the job fields when it takes them
 * and clears busy when done; CompletionGuard waits for busy to drop, then clears in_pair and takes
 * the failure. The destructor sets shutdown and joins, and a worker that sees shutdown returns
 * without running a job still left in the slot.
 */
#include "analysis/ear_split.hpp"

#include <string>
#include <system_error>

#include "platform/thread.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace analysis::ear_split {
namespace {

void run_jobs(Shared& shared) {
    for (;;) {
        JobEntry entry = nullptr;
        void* data = nullptr;
        {
            std::unique_lock lock(shared.mutex);
            for (;;) {
                // Shutdown is checked before the job fields, so a stopping worker returns even
                // when a job is waiting.
                if (shared.slot.shutdown) return;
                if (shared.slot.job_entry != nullptr) {
                    // Clearing the fields here is what lets a later post pass its check once busy
                    // and in_pair have also dropped.
                    entry = std::exchange(shared.slot.job_entry, nullptr);
                    data = std::exchange(shared.slot.job_data, nullptr);
                    break;
                }
                shared.job_ready.wait(lock);
            }
        }
        std::exception_ptr failure;
        // The job runs with the mutex released, so the caller can take the lock to wait meanwhile;
        // an exception is kept for the caller instead of ending the thread.
        try {
            entry(data);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(shared.mutex);
            if (failure) shared.slot.failure_payload = std::move(failure);
            // The failure is stored and busy cleared under one lock, so a waiter that sees busy
            // false also sees the payload.
            shared.slot.busy = false;
        }
        shared.job_done.notify_all();
    }
}

void worker_main(std::shared_ptr<Shared> shared, platform::FpControl fp_control) {
    // Nothing may escape a thread entry; a failure that ends the thread is discarded.
    try {
        platform::set_current_thread_name(kThreadName);
        if (int error = platform::request_user_initiated_qos(); error != 0) {
            util::log::get(kLogTarget)->warn("Could not set user-initiated QoS for DSP thread (error {})", error);
        }
        // The worker computes under the denormal and rounding modes of the thread that built the engine.
        platform::install_fp_control(fp_control);
        run_jobs(*shared);
    } catch (...) {
    }
}

std::string system_error_debug(const std::system_error& e) {
    return "Os { code: " + std::to_string(e.code().value()) + ", message: " + util::debug_string(e.code().message()) +
           " }";
}

}  // namespace

CompletionGuard::~CompletionGuard() {
    if (!finished_) (void)wait_and_take();  // the caller is unwinding from its own failure
}

void CompletionGuard::finish() {
    // Set before waiting, so that if the rethrow below unwinds the caller, the destructor does not
    // wait a second time.
    finished_ = true;
    if (std::exception_ptr failure = wait_and_take()) std::rethrow_exception(failure);
}

std::exception_ptr CompletionGuard::wait_and_take() {
    std::unique_lock lock(shared_.mutex);
    // Waits on busy only; clearing in_pair right after is what ends the pair and admits the next
    // post.
    shared_.job_done.wait(lock, [&] { return !shared_.slot.busy; });
    shared_.slot.in_pair = false;
    return std::exchange(shared_.slot.failure_payload, nullptr);
}

EarSplitWorker::EarSplitWorker() : EarSplitWorker(platform::capture_fp_control()) {}

EarSplitWorker::EarSplitWorker(platform::FpControl fp_control) : shared_(std::make_shared<Shared>()) {
    try {
        thread_.emplace(worker_main, shared_, fp_control);
    } catch (const std::system_error& e) {
        util::panic("failed to spawn ear-split worker thread: " + system_error_debug(e));
    }
}

EarSplitWorker::~EarSplitWorker() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->slot.shutdown = true;
    }
    shared_->job_ready.notify_one();
    if (thread_ && thread_->joinable()) thread_->join();
    thread_.reset();
}

void EarSplitWorker::post(JobEntry entry, void* data) {
    {
        std::lock_guard lock(shared_->mutex);
        // Any of the three marks a pair not yet collected; in_pair catches a worker that has
        // finished while the caller's half still runs.
        if (shared_->slot.in_pair || shared_->slot.busy || shared_->slot.job_entry != nullptr) {
            util::panic("EarSplitWorker::run_pair re-entered while a job is in flight");
        }
        shared_->slot.job_entry = entry;
        shared_->slot.job_data = data;
        shared_->slot.busy = true;
        shared_->slot.in_pair = true;
    }
    // Notified after the lock is released, so the woken worker does not block at once on the
    // mutex.
    shared_->job_ready.notify_one();
}

}  // namespace analysis::ear_split
