#pragma once
// An owned Core Audio process tap and its UID.
#include <cstdint>
#include <string>
#include <utility>

#include "orvex/error.hpp"
#include "orvex/tap_description.hpp"

namespace orvex::tap {

class ProcessTap {
public:
    // Creates a tap from the description (released afterwards).
    static error::Result<ProcessTap> create(tap_description::TapDescription description);

    ProcessTap(uint32_t id, bool owned) : id_(id), owned_(owned) {}
    ProcessTap(ProcessTap&& other) noexcept : id_(other.id_), owned_(std::exchange(other.owned_, false)) {}
    ProcessTap& operator=(ProcessTap&& other) noexcept;
    ProcessTap(const ProcessTap&) = delete;
    ProcessTap& operator=(const ProcessTap&) = delete;
    // An owned tap is destroyed once (status ignored).
    ~ProcessTap() { release(); }

    uint32_t id() const { return id_; }
    bool owned() const { return owned_; }
    void release();

private:
    uint32_t id_ = 0;
    bool owned_ = false;
};

// The tap's UID ('tuid').
error::Result<std::string> tap_uid(uint32_t tap_id);

}  // namespace orvex::tap
