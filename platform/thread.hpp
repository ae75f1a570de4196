#pragma once
// Thread services that differ between macOS and Linux, behind one function each.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace platform
