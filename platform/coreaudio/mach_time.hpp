#pragma once
// Mach absolute time and its timebase (ticks × numer / denom = nanoseconds).
#include <cstdint>

namespace coreaudio {

using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;

struct mach_timebase_info_data_t {
    uint32_t numer;
    uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;

kern_return_t mach_timebase_info(mach_timebase_info_t info);
uint64_t mach_absolute_time();

}  // namespace coreaudio
