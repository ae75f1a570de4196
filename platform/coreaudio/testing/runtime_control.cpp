// Control of the class runtime and the clock: the message log, missing methods, failing
// messages, running applications and the mach clock.
#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/hal_internal.hpp"
#include "platform/coreaudio/objc_internal.hpp"

namespace coreaudio::control {

std::vector<MessageRecord> messages() { return runtime::message_log(); }

void clear_messages() { runtime::clear_message_log(); }

void set_instance_method_available(const std::string& cls, const std::string& selector, bool available) {
    runtime::set_method_available(cls, selector, available);
}

void fail_message(const std::string& cls, const std::string& selector) { runtime::add_failing_message(cls, selector); }

void add_running_application(int pid, std::optional<std::string> localized_name,
                             std::optional<std::string> bundle_identifier) {
    runtime::add_running_application({pid, std::move(localized_name), std::move(bundle_identifier)});
}

void set_mach_time(std::optional<uint64_t> ticks) { hal::fix_mach_time(ticks); }

void set_mach_timebase(uint32_t numer, uint32_t denom, int kern_return) {
    hal::script_mach_timebase(numer, denom, kern_return);
}

}  // namespace coreaudio::control
