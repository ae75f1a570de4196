/*
 * Linux versions of the thread helpers. Threads are named through pthread, and the QoS request
 * returns a scripted error or 0. Threads are listed from /proc/self/task, and nice values are read
 * and set per thread id with getpriority and setpriority.
 */
#include "platform/thread.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>

namespace platform {
namespace {
// The scripted error number, read only while qos_scripted is true.
std::atomic<int> scripted_qos_error{0};
std::atomic<bool> qos_scripted{false};
}  // namespace

std::string thread_name_for_platform(std::string_view name) {
    if (name.size() <= kMaxThreadNameBytes) return std::string(name);
    size_t n = kMaxThreadNameBytes;
    // Do not cut a UTF-8 sequence in half.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return std::string(name.substr(0, n));
}

bool set_current_thread_name(std::string_view name) {
    std::string n = thread_name_for_platform(name);
    return pthread_setname_np(pthread_self(), n.c_str()) == 0;
}

std::string current_thread_name() {
    // The buffer is larger than the 16 bytes Linux stores, so any name fits.
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

int request_user_initiated_qos() {
    if (qos_scripted.load(std::memory_order_acquire)) return scripted_qos_error.load(std::memory_order_relaxed);
    return 0;
}

void script_qos_error(std::optional<int> error) {
    scripted_qos_error.store(error.value_or(0), std::memory_order_relaxed);
    // The release store pairs with the acquire load, so a reader that sees qos_scripted also sees
    // the error stored before it.
    qos_scripted.store(error.has_value(), std::memory_order_release);
}

std::vector<ThreadId> process_thread_ids() {
    std::vector<ThreadId> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return ids;
    while (const dirent* entry = readdir(dir)) {
        ThreadId id = 0;
        const char* end = entry->d_name + std::strlen(entry->d_name);
        // "." and ".." and any other entry that is not wholly a number fail the full-parse check
        // and are skipped.
        if (auto [p, ec] = std::from_chars(entry->d_name, end, id); ec == std::errc() && p == end) ids.push_back(id);
    }
    closedir(dir);
    // Sorted, because threads_started_since needs sorted input for set_difference.
    std::ranges::sort(ids);
    return ids;
}

std::optional<int> thread_nice(ThreadId thread) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(thread));  // per thread on Linux
    // -1 is also a valid nice value; clearing errno beforehand tells it apart from a failure.
    if (nice == -1 && errno != 0) return std::nullopt;
    return nice;
}

size_t lower_thread_priority(const std::vector<ThreadId>& threads, int steps) {
    size_t changed = 0;
    for (ThreadId t : threads) {
        const auto nice = thread_nice(t);
        if (!nice) continue;
        // Negative steps count as 0, and the result is capped at 19: nice 15 with 10 steps gives
        // 19, while a thread already at 19 is left as is and not counted.
        const int target = std::min(*nice + std::max(steps, 0), 19);
        if (target != *nice && setpriority(PRIO_PROCESS, id_t(t), target) == 0) ++changed;
    }
    return changed;
}

std::vector<ThreadId> threads_started_since(const std::vector<ThreadId>& before) {
    std::vector<ThreadId> now = process_thread_ids(), started;
    // An id in `before` that the kernel reused for a new thread is not reported.
    std::ranges::set_difference(now, before, std::back_inserter(started));
    return started;
}

}  // namespace platform
