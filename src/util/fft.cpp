#include "util/fft.hpp"

#include <fftw3.h>

#include <mutex>
#include <new>
#include <utility>

#include "util/panic.hpp"

namespace fft {
namespace {

std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

template <class T>
T* alloc_f32(size_t count) {
    void* p = fftwf_malloc(sizeof(T) * (count ? count : 1));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

template <class T>
T* alloc_f64(size_t count) {
    void* p = fftw_malloc(sizeof(T) * (count ? count : 1));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

constexpr unsigned kFlags = FFTW_ESTIMATE;

}  // namespace

// ---- ComplexF32 ----
ComplexF32::ComplexF32(size_t n, Direction dir) : n_(n) {
    util::ensure(n >= 1, "FFT length must be at least 1");
    in_ = alloc_f32<std::complex<float>>(n);
    out_ = alloc_f32<std::complex<float>>(n);
    for (size_t i = 0; i < n; ++i) in_[i] = out_[i] = {};
    std::lock_guard lock(planner_lock());
    plan_ = fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(in_),
                              reinterpret_cast<fftwf_complex*>(out_),
                              dir == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD, kFlags);
    util::ensure(plan_ != nullptr, "FFT planning failed");
}
ComplexF32::~ComplexF32() {
    if (plan_) {
        std::lock_guard lock(planner_lock());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    if (in_) fftwf_free(in_);
    if (out_) fftwf_free(out_);
}
ComplexF32::ComplexF32(ComplexF32&& o) noexcept
    : n_(std::exchange(o.n_, 0)), in_(std::exchange(o.in_, nullptr)), out_(std::exchange(o.out_, nullptr)),
      plan_(std::exchange(o.plan_, nullptr)) {}
ComplexF32& ComplexF32::operator=(ComplexF32&& o) noexcept {
    if (this != &o) {
        this->~ComplexF32();
        new (this) ComplexF32(std::move(o));
    }
    return *this;
}
void ComplexF32::execute() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

// ---- ComplexF64 ----
ComplexF64::ComplexF64(size_t n, Direction dir) : n_(n) {
    util::ensure(n >= 1, "FFT length must be at least 1");
    in_ = alloc_f64<std::complex<double>>(n);
    out_ = alloc_f64<std::complex<double>>(n);
    for (size_t i = 0; i < n; ++i) in_[i] = out_[i] = {};
    std::lock_guard lock(planner_lock());
    plan_ = fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in_),
                             reinterpret_cast<fftw_complex*>(out_),
                             dir == Direction::Forward ? FFTW_FORWARD : FFTW_BACKWARD, kFlags);
    util::ensure(plan_ != nullptr, "FFT planning failed");
}
ComplexF64::~ComplexF64() {
    if (plan_) {
        std::lock_guard lock(planner_lock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    if (in_) fftw_free(in_);
    if (out_) fftw_free(out_);
}
ComplexF64::ComplexF64(ComplexF64&& o) noexcept
    : n_(std::exchange(o.n_, 0)), in_(std::exchange(o.in_, nullptr)), out_(std::exchange(o.out_, nullptr)),
      plan_(std::exchange(o.plan_, nullptr)) {}
ComplexF64& ComplexF64::operator=(ComplexF64&& o) noexcept {
    if (this != &o) {
        this->~ComplexF64();
        new (this) ComplexF64(std::move(o));
    }
    return *this;
}
void ComplexF64::execute() { fftw_execute(static_cast<fftw_plan>(plan_)); }

// ---- RealForwardF64 ----
RealForwardF64::RealForwardF64(size_t n) : n_(n) {
    util::ensure(n >= 2, "FFT length must be at least 2");
    in_ = alloc_f64<double>(n);
    out_ = alloc_f64<std::complex<double>>(n / 2 + 1);
    for (size_t i = 0; i < n; ++i) in_[i] = 0.0;
    for (size_t i = 0; i < n / 2 + 1; ++i) out_[i] = {};
    std::lock_guard lock(planner_lock());
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), in_, reinterpret_cast<fftw_complex*>(out_), kFlags);
    util::ensure(plan_ != nullptr, "FFT planning failed");
}
RealForwardF64::~RealForwardF64() {
    if (plan_) {
        std::lock_guard lock(planner_lock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    if (in_) fftw_free(in_);
    if (out_) fftw_free(out_);
}
RealForwardF64::RealForwardF64(RealForwardF64&& o) noexcept
    : n_(std::exchange(o.n_, 0)), in_(std::exchange(o.in_, nullptr)), out_(std::exchange(o.out_, nullptr)),
      plan_(std::exchange(o.plan_, nullptr)) {}
RealForwardF64& RealForwardF64::operator=(RealForwardF64&& o) noexcept {
    if (this != &o) {
        this->~RealForwardF64();
        new (this) RealForwardF64(std::move(o));
    }
    return *this;
}
void RealForwardF64::execute() { fftw_execute(static_cast<fftw_plan>(plan_)); }

// ---- RealInverseF64 ----
RealInverseF64::RealInverseF64(size_t n) : n_(n) {
    util::ensure(n >= 2, "FFT length must be at least 2");
    in_ = alloc_f64<std::complex<double>>(n / 2 + 1);
    out_ = alloc_f64<double>(n);
    for (size_t i = 0; i < n / 2 + 1; ++i) in_[i] = {};
    for (size_t i = 0; i < n; ++i) out_[i] = 0.0;
    std::lock_guard lock(planner_lock());
    plan_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in_), out_, kFlags);
    util::ensure(plan_ != nullptr, "FFT planning failed");
}
RealInverseF64::~RealInverseF64() {
    if (plan_) {
        std::lock_guard lock(planner_lock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    if (in_) fftw_free(in_);
    if (out_) fftw_free(out_);
}
RealInverseF64::RealInverseF64(RealInverseF64&& o) noexcept
    : n_(std::exchange(o.n_, 0)), in_(std::exchange(o.in_, nullptr)), out_(std::exchange(o.out_, nullptr)),
      plan_(std::exchange(o.plan_, nullptr)) {}
RealInverseF64& RealInverseF64::operator=(RealInverseF64&& o) noexcept {
    if (this != &o) {
        this->~RealInverseF64();
        new (this) RealInverseF64(std::move(o));
    }
    return *this;
}
void RealInverseF64::execute() { fftw_execute(static_cast<fftw_plan>(plan_)); }

}  // namespace fft
