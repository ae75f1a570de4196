#include "util/log.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>

namespace util::log {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
    static auto sinks = [] {
        auto d = std::make_shared<spdlog::sinks::dist_sink_mt>();
        d->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        return d;
    }();
    return sinks;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
    spdlog::initialize_logger(logger);
    // Our own modules log at info, everything else at warn, until diagnostics applies its rules.
    logger->set_level(name.rfind("auralith", 0) == 0 ? spdlog::level::info : spdlog::level::warn);
    return logger;
}

}  // namespace util::log
