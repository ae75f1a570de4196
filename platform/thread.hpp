#pragma once
// Thread services that differ between macOS and Linux, behind one function each.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Linux limits thread names to 15 bytes (plus the terminator).
inline constexpr size_t kMaxThreadNameBytes = 15;

// The name as it will be set: cut to the platform limit on a character boundary.
std::string thread_name_for_platform(std::string_view name);

// Names the calling thread. Returns false when the platform refused; a thread never fails for it.
bool set_current_thread_name(std::string_view name);

// The calling thread's name as the platform reports it (empty when unknown).
std::string current_thread_name();

// Asks for the user-initiated quality-of-service class. Returns 0 on success or an error number.
// Linux has no such class; this stand-in succeeds unless a test scripted an error.
int request_user_initiated_qos();

// Test hook: the error number the next QoS requests return (nullopt: succeed).
void script_qos_error(std::optional<int> error);

// Kernel ids of this process's threads, ascending.
using ThreadId = int;
std::vector<ThreadId> process_thread_ids();

// The scheduler's nice value of one thread of this process (nullopt when it is gone).
std::optional<int> thread_nice(ThreadId thread);

// Lets the given threads of this process yield the CPU: raises their nice value by `steps`
// (at most to 19). Needs no privilege, and threads they start later inherit it. Returns how
// many threads were changed; a thread that ended meanwhile is skipped.
size_t lower_thread_priority(const std::vector<ThreadId>& threads, int steps);

// The threads that run now and did not run at `before`.
std::vector<ThreadId> threads_started_since(const std::vector<ThreadId>& before);

}  // namespace platform
