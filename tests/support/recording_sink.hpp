#pragma once
// A log sink for tests: records "target|level|text" of each record, whatever pattern the shared
// sinks use, and attaches itself to the shared sink list for its lifetime.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.hpp"

class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + "|" +
                           std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                           std::string(msg.payload.begin(), msg.payload.end()));
    }
    void flush_() override {}

private:
    std::vector<std::string> records_;
};

// Adds a recording sink to the shared sinks on construction and removes it on destruction.
class ScopedLogRecorder {
public:
    ScopedLogRecorder() : sink_(std::make_shared<RecordingSink>()) { util::log::shared_sinks()->add_sink(sink_); }
    ~ScopedLogRecorder() { util::log::shared_sinks()->remove_sink(sink_); }
    ScopedLogRecorder(const ScopedLogRecorder&) = delete;
    ScopedLogRecorder& operator=(const ScopedLogRecorder&) = delete;

    std::vector<std::string> records() { return sink_->records(); }

private:
    std::shared_ptr<RecordingSink> sink_;
};
