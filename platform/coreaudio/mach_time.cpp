// Mach time: the monotonic clock in nanoseconds with a 1/1 timebase unless a test fixes the clock
// or scripts another timebase.
#include "platform/coreaudio/mach_time.hpp"

#include <atomic>
#include <chrono>

#include "platform/coreaudio/hal_internal.hpp"

namespace coreaudio {
namespace {
std::atomic<bool> fixed_clock{false};
std::atomic<uint64_t> fixed_ticks{0};
std::atomic<uint64_t> timebase{(uint64_t(1) << 32) | 1};  // numer in the high half, denom in the low
std::atomic<int> timebase_status{KERN_SUCCESS};
}  // namespace

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    int status = timebase_status.load(std::memory_order_acquire);
    if (status != KERN_SUCCESS) return status;
    uint64_t tb = timebase.load(std::memory_order_acquire);
    info->numer = uint32_t(tb >> 32);
    info->denom = uint32_t(tb);
    return KERN_SUCCESS;
}

uint64_t mach_absolute_time() {
    if (fixed_clock.load(std::memory_order_acquire)) return fixed_ticks.load(std::memory_order_acquire);
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

namespace hal {

void fix_mach_time(std::optional<uint64_t> ticks) {
    fixed_ticks.store(ticks.value_or(0), std::memory_order_release);
    fixed_clock.store(ticks.has_value(), std::memory_order_release);
}

void script_mach_timebase(uint32_t numer, uint32_t denom, int kern_return) {
    timebase.store((uint64_t(numer) << 32) | denom, std::memory_order_release);
    timebase_status.store(kern_return, std::memory_order_release);
}

}  // namespace hal
}  // namespace coreaudio
