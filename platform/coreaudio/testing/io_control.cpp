// Control of the stand-in's device IO threads: gated cycles, cycle counts and buffer faults.
#include <thread>

#include "platform/coreaudio/hal_internal.hpp"

namespace coreaudio::control {

// A device without IO is ignored. Budgets add up under the op lock: allowing 2 cycles and then 3
// leaves 5.
void allow_io_cycles(AudioObjectID device, uint64_t cycles) {
    auto io = hal::device_io(device);
    if (!io) return;
    hal::OpLock l(*io);
    io->budget += cycles;
}

// Returns 0 when the device has no IO.
uint64_t io_cycles(AudioObjectID device) {
    auto io = hal::device_io(device);
    if (!io) return 0;
    hal::OpLock l(*io);
    return io->cycles;
}

bool wait_io_cycles(AudioObjectID device, uint64_t cycles, std::chrono::milliseconds deadline) {
    auto io = hal::device_io(device);
    if (!io) return false;
    hal::OpLock l(*io);
    // Waits on cycle_done until the count reaches the target or the deadline passes. It returns
    // the predicate's final value, so a timeout returns false.
    return io->cycle_done.wait_for(l.lock, deadline, [&] { return io->cycles >= cycles; });
}

bool io_thread_running(AudioObjectID device) {
    auto io = hal::device_io(device);
    if (!io) return false;
    std::lock_guard op(io->op_mutex);
    return io->thread.joinable();
}

void inject_buffer_fault(AudioObjectID device, BufferFault fault) {
    auto io = hal::device_io(device);
    if (!io) return;
    hal::OpLock l(*io);
    io->fault = fault;
}

// The op lock is held while sleeping, so anything else that takes it waits for the whole duration.
void stall_io(AudioObjectID device, std::chrono::milliseconds duration) {
    auto io = hal::device_io(device);
    if (!io) return;
    hal::OpLock l(*io);
    std::this_thread::sleep_for(duration);
}

}  // namespace coreaudio::control
