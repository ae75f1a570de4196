#pragma once
// Per-module loggers named by target ("auralith::analysis", "auralith::analyze", ...). All of them
// write through one shared sink list, which the diagnostics set-up fills (standard error and the
// run's log file); before that, records go to standard error.
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace util::log {

// The logger for a target, created on first use with the current level rules.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The shared sink list every logger writes to.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks();

}  // namespace util::log
