/*
 * Runs save jobs either inside submit or on one background thread, with all hand-off state kept in
 * a Shared block that the owner and the thread both hold through a shared pointer. submit stores
 * the newest job and its ticket under the mutex and wakes the thread; run takes the job out, runs
 * it with the mutex released, and records its outcome for take_outcome. wait_idle and the
 * destructor wait on the idle condition, which run signals when nothing waits and again when it
 * ends.
 */
#include "settings/writer.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/thread.hpp"
#include "util/log.hpp"

namespace settings {

struct SaveWriter::Shared {
    const WriterMode mode;
    std::mutex mutex;
    std::condition_variable wake;   // a job waits, or the owner stops
    std::condition_variable idle;   // nothing waits or runs, or the thread ended
    std::optional<Job> waiting;
    // The ticket of `waiting`, read by run as it takes the job out.
    uint64_t waiting_ticket = 0;
    // The last ticket handed out; pre-incremented in submit, so the first ticket is 1.
    uint64_t last_ticket = 0;
    // True while run executes a job unlocked; wait_idle needs it because `waiting` is already
    // empty then.
    bool busy = false;
    bool stopping = false;
    // Set once run leaves its loop, so waiters stop even if a job was never finished.
    bool ended = false;
    std::optional<Outcome> outcome;

    explicit Shared(WriterMode m) : mode(m) {}
};

namespace {

// A job that throws (memory running out for a large text) fails instead of ending the program.
util::Result<void> run_job(SaveWriter::Job& job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return util::fail(std::string("the settings writer failed: ") + e.what());
    }
}

}  // namespace

SaveWriter::SaveWriter(WriterMode mode) : shared_(std::make_shared<Shared>(mode)) {
    if (mode == WriterMode::background) thread_ = std::thread(run, shared_);
}

SaveWriter::~SaveWriter() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_one();
    // run breaks only once nothing waits, so a waiting job is still written before `ended` is set.
    if (shared_->idle.wait_for(lock, kWriterWaitBound, [&] { return shared_->ended; })) {
        lock.unlock();
        thread_.join();
        return;
    }
    lock.unlock();
    util::log::get("auralith::settings")
        ->warn("The settings writer did not finish within {} s; its file keeps its previous content",
               kWriterWaitBound.count());
    // Detaching is possible because the thread owns its own reference to Shared.
    thread_.detach();
}

uint64_t SaveWriter::submit(Job job) {
    std::unique_lock lock(shared_->mutex);
    const uint64_t ticket = ++shared_->last_ticket;
    if (shared_->mode == WriterMode::calling) {
        lock.unlock();
        // The job runs with the mutex released, as on the thread, and its outcome replaces any
        // earlier one.
        auto result = run_job(job);
        lock.lock();
        shared_->outcome = Outcome{ticket, std::move(result)};
        return ticket;
    }
    shared_->waiting = std::move(job);  // a job not yet started is superseded
    shared_->waiting_ticket = ticket;
    shared_->wake.notify_one();
    return ticket;
}

std::optional<SaveWriter::Outcome> SaveWriter::take_outcome() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->outcome, std::nullopt);
}

bool SaveWriter::wait_idle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, bound, [&] { return shared_->ended || (!shared_->waiting && !shared_->busy); });
}

void SaveWriter::run(std::shared_ptr<Shared> shared) {
    platform::set_current_thread_name("auralith-save");
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stopping || shared->waiting; });
        if (!shared->waiting) break;  // stopping, and the last job is done
        Job job = std::move(*shared->waiting);
        shared->waiting.reset();
        const uint64_t ticket = shared->waiting_ticket;
        shared->busy = true;
        lock.unlock();
        auto result = run_job(job);
        job = nullptr;  // what the job held goes before the owner hears of it
        lock.lock();
        shared->busy = false;
        shared->outcome = Outcome{ticket, std::move(result)};
        // Idle is signalled only when no newer job arrived during this run; otherwise the loop
        // takes that job first.
        if (!shared->waiting) shared->idle.notify_all();
    }
    shared->ended = true;
    shared->idle.notify_all();
}

}  // namespace settings
