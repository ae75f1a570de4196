#pragma once
// Drops replaced captures and analyzers on a thread of its own: stopping one joins its worker, and
// a worker that is stuck must not freeze the window. Objects are dropped in the order they were
// handed over; the destructor waits until all of them are gone, so nothing outlives the
// application (and the single-instance lock is released only after them). An object that can be
// told to stop without waiting (request_stop) is told so when handed over.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace app {

class Retirer {
public:
    Retirer();
    ~Retirer();
    Retirer(const Retirer&) = delete;
    Retirer& operator=(const Retirer&) = delete;

    template <class T>
    void retire(std::unique_ptr<T> object) {
        if (!object) return;
        // Waiting its turn, a replaced analyzer would go on analysing: quick switches on a busy
        // machine would line up a dozen of them, each holding its tens of megabytes at once.
        if constexpr (requires { object->request_stop(); }) object->request_stop();
        hand_over(std::shared_ptr<void>(std::move(object)));
    }
    // Waits until everything handed over so far is dropped.
    void drain();

private:
    void hand_over(std::shared_ptr<void> object);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<void>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace app
