/*
 * Implements the FFTW-backed plans. Each concrete constructor first lets the Plan base allocate
 * zeroed FFTW buffers, then takes the process-wide planner lock, builds the plan over those
 * buffers, and panics if FFTW returns none. F32Lib and F64Lib route allocation, release, plan
 * destruction and execution to the single- or double-precision FFTW library. reset() destroys the
 * plan under the same lock before freeing the buffers it points into.
 */
#include "util/fft.hpp"

#include <fftw3.h>

#include <mutex>
#include <new>

#include "util/panic.hpp"

namespace fft {
namespace {

// A function-local static, so the lock exists before the first plan is built, whenever that
// happens.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

// FFTW_ESTIMATE times no trial transforms, so the plan chosen is the same on every run and the
// freshly zeroed buffers are not written during planning.
constexpr unsigned kFlags = FFTW_ESTIMATE;

// FFTW gives a null plan when it cannot plan; that becomes a Panic here rather than a crash at
// execute().
void check_plan(void* plan) { util::ensure(plan != nullptr, "FFT planning failed"); }

}  // namespace

namespace detail {

void* F32Lib::alloc(size_t bytes) { return fftwf_malloc(bytes); }
void F32Lib::release(void* p) { fftwf_free(p); }
void F32Lib::destroy_plan(void* plan) { fftwf_destroy_plan(static_cast<fftwf_plan>(plan)); }
void F32Lib::execute(void* plan) { fftwf_execute(static_cast<fftwf_plan>(plan)); }

void* F64Lib::alloc(size_t bytes) { return fftw_malloc(bytes); }
void F64Lib::release(void* p) { fftw_free(p); }
void F64Lib::destroy_plan(void* plan) { fftw_destroy_plan(static_cast<fftw_plan>(plan)); }
void F64Lib::execute(void* plan) { fftw_execute(static_cast<fftw_plan>(plan)); }

template <class T, class Lib>
static T* alloc_zeroed(size_t count) {
    // A zero count still requests one element, so FFTW gets a real allocation; a null result is
    // turned into std::bad_alloc.
    void* p = Lib::alloc(sizeof(T) * (count ? count : 1));
    if (!p) throw std::bad_alloc();
    T* t = static_cast<T*>(p);
    // Each element is value-initialised, so the input reads as zeros until the caller fills it.
    for (size_t i = 0; i < count; ++i) t[i] = T{};
    return t;
}

template <class In, class Out, class Lib>
Plan<In, Out, Lib>::Plan(size_t n, size_t in_count, size_t out_count)
    : n_(n), in_count_(in_count), out_count_(out_count) {
    // Only buffers are made here; plan_ stays null until the derived constructor plans over them.
    in_ = alloc_zeroed<In, Lib>(in_count);
    out_ = alloc_zeroed<Out, Lib>(out_count);
}

template <class In, class Out, class Lib>
void Plan<In, Out, Lib>::reset() {
    // Destruction takes the planner lock just as planning does, and runs before the buffers the
    // plan refers to are freed.
    if (plan_) {
        std::lock_guard lock(planner_lock());
        Lib::destroy_plan(plan_);
    }
    if (in_) Lib::release(in_);
    if (out_) Lib::release(out_);
    // Nulling every member makes a second reset() a no-op, which the destructor of a moved-from
    // plan relies on.
    plan_ = nullptr;
    in_ = nullptr;
    out_ = nullptr;
}

// Only these four In/Out/Lib combinations are compiled here, so a plan of any other combination
// would not link.
template class Plan<std::complex<float>, std::complex<float>, F32Lib>;
template class Plan<std::complex<double>, std::complex<double>, F64Lib>;
template class Plan<double, std::complex<double>, F64Lib>;
template class Plan<std::complex<double>, double, F64Lib>;

}  // namespace detail

ComplexF32::ComplexF32(size_t n, Direction dir) : Plan(n, n, n) {
    util::ensure(n >= 1, "FFT length must be at least 1");
    std::lock_guard lock(planner_lock());
    plan_ = fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(in_),
                              reinterpret_cast<fftwf_complex*>(out_),
                              dir == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD, kFlags);
    check_plan(plan_);
}

ComplexF64::ComplexF64(size_t n, Direction dir) : Plan(n, n, n) {
    util::ensure(n >= 1, "FFT length must be at least 1");
    std::lock_guard lock(planner_lock());
    plan_ = fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in_),
                             reinterpret_cast<fftw_complex*>(out_),
                             dir == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD, kFlags);
    check_plan(plan_);
}

// For n = 8 the input holds 8 doubles and the output 5 complex bins (8/2+1).
RealForwardF64::RealForwardF64(size_t n) : Plan(n, n, n / 2 + 1) {
    util::ensure(n >= 2, "FFT length must be at least 2");
    std::lock_guard lock(planner_lock());
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), in_, reinterpret_cast<fftw_complex*>(out_), kFlags);
    check_plan(plan_);
}

// The buffer counts are swapped relative to the forward plan: for n = 9, 5 bins go in and 9
// samples come out.
RealInverseF64::RealInverseF64(size_t n) : Plan(n, n / 2 + 1, n) {
    util::ensure(n >= 2, "FFT length must be at least 2");
    std::lock_guard lock(planner_lock());
    plan_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in_), out_, kFlags);
    check_plan(plan_);
}

}  // namespace fft
