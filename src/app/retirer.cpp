#include "app/retirer.hpp"

#include "platform/memory.hpp"
#include "platform/thread.hpp"

namespace app {

Retirer::Retirer() : thread_([this] { run(); }) {}

Retirer::~Retirer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Retirer::hand_over(std::shared_ptr<void> object) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(object));
    }
    wake_.notify_one();
}

void Retirer::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Retirer::run() {
    platform::set_current_thread_name("auralith-retire");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping, and everything is dropped
        std::shared_ptr<void> next = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        next.reset();
        lock.lock();
        if (queue_.empty()) {
            // What the dropped threads freed stays resident in the allocator's arenas until given
            // back; a source switch would otherwise keep megabytes of it for good.
            lock.unlock();
            platform::release_free_heap_memory();
            lock.lock();
        }
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}

}  // namespace app
