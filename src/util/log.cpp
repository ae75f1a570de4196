/*
 * Keeps one process-wide LevelRules behind a mutex and creates named spdlog loggers on demand,
 * each writing to the shared distributing sink and levelled by the rules in force when it is
 * created. get() and set_level_rules() hold the same mutex. Because of this, a logger cannot be
 * created under the old rules while they are being replaced and then miss the re-levelling. Rule
 * matching is by module-path prefix on "::" boundaries, with the longest match winning.
 */
#include "util/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>

#include "util/text.hpp"

namespace util::log {

namespace {

std::mutex& rules_mutex() {
    static std::mutex m;
    return m;
}

LevelRules& current_rules() {
    // Starts from program_defaults() on first use, so loggers created before any configuration
    // still get warn, or info for the program's modules.
    static LevelRules rules = LevelRules::program_defaults();
    return rules;
}

// "auralith" covers "auralith" and "auralith::...", not "auralithx".
bool covers(std::string_view rule, std::string_view target) {
    if (target.substr(0, rule.size()) != rule) return false;
    // For rule "auralith", target "auralith::audio" matches because the next two characters are
    // "::". For "auralithx" they are "x", so it does not match.
    return target.size() == rule.size() || target.substr(rule.size(), 2) == "::";
}

}  // namespace

LevelRules LevelRules::program_defaults() {
    LevelRules r;
    r.default_level = spdlog::level::warn;
    r.set("auralith", spdlog::level::info);
    return r;
}

spdlog::level::level_enum LevelRules::level_for(std::string_view target) const {
    spdlog::level::level_enum level = default_level;
    size_t best = 0;
    bool found = false;
    for (const auto& [name, l] : targets) {
        // With rules "auralith"=info and "auralith::audio"=debug, target "auralith::audio::mix"
        // takes debug, because 15 characters beat 8. Under >=, a later entry with an equally long
        // name wins.
        if (covers(name, target) && (!found || name.size() >= best)) {
            level = l;
            best = name.size();
            found = true;
        }
    }
    return level;
}

void LevelRules::set(std::string target, spdlog::level::level_enum level) {
    // An existing identical name is updated in place, so repeated calls keep one entry per name.
    for (auto& [name, l] : targets) {
        if (name == target) {
            l = level;
            return;
        }
    }
    targets.emplace_back(std::move(target), level);
}

void LevelRules::apply_filter(std::string_view filter) {
    // An empty filter, or one over 512 bytes, leaves the rules untouched.
    if (filter.empty() || filter.size() > 512) return;
    std::optional<spdlog::level::level_enum> global;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> named;
    while (!filter.empty()) {
        const size_t comma = filter.find(',');
        const std::string_view entry = filter.substr(0, comma);
        // An empty entry, as in "info,,debug", yields an empty level name, which is then dropped
        // as unknown.
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);

        const size_t eq = entry.find('=');
        // With no '=' the entry is a bare level, marked by an empty target. "=debug" also has an
        // empty target and counts as bare.
        const std::string_view target = eq == std::string_view::npos ? std::string_view{} : util::trim_white_space(entry.substr(0, eq));
        std::string level_name(util::trim_white_space(eq == std::string_view::npos ? entry : entry.substr(eq + 1)));
        std::transform(level_name.begin(), level_name.end(), level_name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto level = spdlog::level::from_str(level_name);
        // spdlog's from_str reports unknown names as off, so off is accepted only when it is
        // spelled out.
        if (level == spdlog::level::off && level_name != "off") continue;  // unknown level name
        if (target.empty()) {
            // A later bare level overwrites an earlier one: "info,debug" ends at debug.
            global = level;
        } else {
            named.emplace_back(target, level);
        }
    }
    // A bare level replaces the built-in rules as a whole; named entries refine whatever remains.
    if (global) {
        default_level = *global;
        targets.clear();
    }
    // Named entries are applied after the clear, so "debug,auralith=trace" keeps the auralith
    // rule.
    for (auto& [target, level] : named) set(std::move(target), level);
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
    // The list is built once, holding a stderr sink. Sinks added to it later reach every logger,
    // because all of them share this one pointer.
    static auto sinks = [] {
        auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
        d->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        return d;
    }();
    return sinks;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(rules_mutex());
    std::string name(target);
    // A logger already registered under this name is returned as it is, keeping its current level.
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
    // initialize_logger applies the registry's defaults and, under spdlog's default automatic
    // registration, registers the logger. The level is set afterwards, so the rules override the
    // registry's global level.
    spdlog::initialize_logger(logger);
    logger->set_level(current_rules().level_for(name));
    return logger;
}

void set_level_rules(LevelRules rules) {
    std::lock_guard lock(rules_mutex());
    current_rules() = std::move(rules);
    // Each registered logger's level is recomputed while the mutex still blocks get().
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) {
        l->set_level(current_rules().level_for(l->name()));
    });
}

}  // namespace util::log
