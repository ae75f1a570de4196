#include "platform/thread.hpp"

#include <pthread.h>

#include <atomic>

namespace platform {
namespace {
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
    qos_scripted.store(error.has_value(), std::memory_order_release);
}

}  // namespace platform
