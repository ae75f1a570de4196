/*
 * Reads and writes the calling thread's floating-point control register, MXCSR on x86-64 or FPCR
 * on arm64, keeping only the control bits. Flush-to-zero is tested and toggled through a
 * per-architecture mask. On other processors capture returns a zero word and install does nothing.
 */
#include "platform/fp_control.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace platform {
namespace {
#if defined(__x86_64__)
// Bits 15 and 6, mask 0x8040.
constexpr uint64_t kFlushBits = (1u << 15) | (1u << 6);  // flush-to-zero, denormals-are-zero
// MXCSR's low six bits record exceptions raised.
constexpr uint64_t kStatusBits = 0x3F;                   // sticky exception flags
#elif defined(__aarch64__)
constexpr uint64_t kFlushBits = uint64_t{1} << 24;  // FZ
constexpr uint64_t kStatusBits = 0;                 // FPCR holds no status; FPSR does
#else
constexpr uint64_t kFlushBits = 0;
constexpr uint64_t kStatusBits = 0;
#endif
}  // namespace

FpControl capture_fp_control() {
#if defined(__x86_64__)
    // Status bits are masked so two captures compare equal regardless of exceptions raised in
    // between.
    return FpControl{_mm_getcsr() & ~kStatusBits};
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return FpControl{fpcr & ~kStatusBits};
#else
    return FpControl{};
#endif
}

void install_fp_control(FpControl state) {
#if defined(__x86_64__)
    // Masking here also clears any sticky flags on install.
    _mm_setcsr(static_cast<unsigned>(state.word & ~kStatusBits));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(state.word));
#else
    (void)state;
#endif
}

// Returns false wherever the mask is zero.
bool flushes_to_zero(FpControl state) { return kFlushBits != 0 && (state.word & kFlushBits) == kFlushBits; }

FpControl with_flush_to_zero(FpControl state, bool on) {
    return FpControl{on ? state.word | kFlushBits : state.word & ~kFlushBits};
}

void enable_flush_to_zero() { install_fp_control(with_flush_to_zero(capture_fp_control(), true)); }

}  // namespace platform
