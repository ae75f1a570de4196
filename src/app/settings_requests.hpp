#pragma once
// The lines a settings request leaves in the panel's preset status, by request and outcome.
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace app {

// Reset: every control back to its default, naming the scenes that refused.
std::string reset_status(std::span<const std::string> refused_scene_ids);
std::string save_status(std::string_view stored_name);
// Load: naming the entries this build could not apply.
std::string load_status(std::string_view label, std::span<const std::string> not_applied);
std::string delete_status(std::string_view label, bool file_existed);
// Any failed request: its outermost message.
std::string failed_status(const util::Error& error);

}  // namespace app
