#pragma once
// The calling thread's floating-point control word: MXCSR on x86-64, FPCR on arm64. Other
// processors have nothing here that the analysis sets; there the functions do nothing.
#include <cstdint>

namespace platform {

#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr bool kFpControlSupported = true;
#else
inline constexpr bool kFpControlSupported = false;
#endif

// The control bits (rounding, flush-to-zero, exception masks), without the sticky status flags.
struct FpControl {
    uint64_t word = 0;
    friend bool operator==(FpControl, FpControl) = default;
};

FpControl capture_fp_control();
void install_fp_control(FpControl state);

// Denormal results (and, on x86-64, denormal operands) read as zero: MXCSR's flush-to-zero and
// denormals-are-zero, FPCR's FZ.
bool flushes_to_zero(FpControl state);
FpControl with_flush_to_zero(FpControl state, bool on);

// Sets flush-to-zero on the calling thread.
void enable_flush_to_zero();

// Installs a state for a scope and puts the thread's own back at its end, also when the scope
// is left by an exception: a task on a pool thread computes under its caller's state.
class ScopedFpControl {
public:
    explicit ScopedFpControl(FpControl state) : own_(capture_fp_control()) { install_fp_control(state); }
    ~ScopedFpControl() { install_fp_control(own_); }
    ScopedFpControl(const ScopedFpControl&) = delete;
    ScopedFpControl& operator=(const ScopedFpControl&) = delete;

private:
    FpControl own_;
};

}  // namespace platform
