#pragma once
// Per-module loggers named by target ("auralith::analysis", "auralith::analyze", ...). All of them
// write through one shared sink list, which the diagnostics set-up fills (standard error and the
// run's log file); before that, records go to standard error.
//
// Levels are chosen per target by module path: a rule for "auralith" covers "auralith" and every
// target below it ("auralith::audio", ...), the longest matching rule wins, and targets no rule
// covers take the default level.
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util::log {

struct LevelRules {
    spdlog::level::level_enum default_level = spdlog::level::warn;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    // Everything at warn, the program's own modules at info.
    static LevelRules program_defaults();

    // The level of one target.
    spdlog::level::level_enum level_for(std::string_view target) const;

    // Applies a filter in the logger's standard syntax (the SPDLOG_LEVEL form): comma-separated
    // entries, each "level" (sets the default and drops every target rule, so "debug" means
    // everything at debug) or "target=level" (that target and everything below it). Level names
    // are case-insensitive; entries with an unknown level are ignored, as is a text over 512 bytes.
    void apply_filter(std::string_view filter);

    void set(std::string target, spdlog::level::level_enum level);
};

// The logger for a target, created on first use with the current level rules.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Replaces the level rules and re-levels every logger created so far.
void set_level_rules(LevelRules rules);

// The shared sink list every logger writes to.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks();

}  // namespace util::log
