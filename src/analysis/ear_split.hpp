#pragma once
// A persistent second thread for stereo model steps: the calling thread runs the left ear's half
// while the worker runs the right ear's half, and run_pair returns when both are done. One job is
// in flight at a time; the job record lives on the caller's stack, so posting allocates nothing.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/fp_control.hpp"
#include "util/panic.hpp"

namespace analysis::ear_split {

inline constexpr const char* kThreadName = "auralith-ear-split";
inline constexpr const char* kLogTarget = "auralith::analysis::ear_split";

// A type-erased job: a plain function called with a pointer to the job's data.
using JobEntry = void (*)(void*);

struct Slot {
    JobEntry job_entry = nullptr;  // job present when non-null
    void* job_data = nullptr;
    std::exception_ptr failure_payload;  // failure raised by the last job on the worker
    bool busy = false;                   // from posting until the worker has finished the job
    // From posting until the caller has collected the job: the worker may finish its half while the
    // caller's half still runs, so `busy` alone would let a re-entered pair through.
    bool in_pair = false;
    bool shutdown = false;
};

struct Shared {
    std::mutex mutex;
    Slot slot;
    std::condition_variable job_ready;  // caller posted a job, or shutdown was requested
    std::condition_variable job_done;   // worker finished a job
};

// The second half's closure on the caller's stack; emptied by the one call that runs it.
template <class F>
struct JobRecord {
    std::optional<F> closure;
};

template <class F>
void call_erased(void* data) {
    auto& record = *static_cast<JobRecord<F>*>(data);
    if (!record.closure) util::panic("ear-split job ran twice");
    F closure = std::move(*record.closure);
    record.closure.reset();
    closure();
}

// Waits for the posted job. finish() hands over the worker's failure by raising it; the destructor
// (reached only when the caller's own half failed) waits the same way and drops the payload, so the
// caller's stack is never unwound past the job's data while the worker may still use it.
class CompletionGuard {
public:
    explicit CompletionGuard(Shared& shared) : shared_(shared) {}
    CompletionGuard(const CompletionGuard&) = delete;
    CompletionGuard& operator=(const CompletionGuard&) = delete;
    ~CompletionGuard();

    void finish();

private:
    std::exception_ptr wait_and_take();

    Shared& shared_;
    bool finished_ = false;
};

class EarSplitWorker {
public:
    // Captures the calling thread's floating-point control state and starts the worker under it.
    EarSplitWorker();
    // Starts the worker under a given floating-point control state.
    explicit EarSplitWorker(platform::FpControl fp_control);
    ~EarSplitWorker();
    EarSplitWorker(const EarSplitWorker&) = delete;
    EarSplitWorker& operator=(const EarSplitWorker&) = delete;

    // Runs `first` here and `second` on the worker; returns when both have finished. A failure of
    // `second` is raised again here (after `first` finished); a failure of `first` wins over it.
    template <class First, class Second>
    void run_pair(First&& first, Second&& second) {
        using Closure = std::decay_t<Second>;
        JobRecord<Closure> record{std::optional<Closure>(std::forward<Second>(second))};
        post(&call_erased<Closure>, &record);
        CompletionGuard guard(*shared_);
        std::forward<First>(first)();
        guard.finish();
    }

private:
    void post(JobEntry entry, void* data);

    std::shared_ptr<Shared> shared_;
    std::optional<std::thread> thread_;
};

}  // namespace analysis::ear_split
