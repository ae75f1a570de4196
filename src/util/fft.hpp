#pragma once
// FFT plans over FFTW. Each plan owns aligned input and output buffers: fill input(), call
// execute(), read output(). Plans are made with FFTW_ESTIMATE so results repeat from run to run,
// and planning is serialised behind one process-wide lock (FFTW's planner is not thread safe;
// an analysis restart plans on a new thread while the old engine is being dropped).
// Transforms are unnormalised, as FFTW computes them.
#include <complex>
#include <cstddef>
#include <span>
#include <utility>

namespace fft {

enum class Direction { Forward, Inverse };

namespace detail {

// The precision-specific FFTW calls a plan needs.
struct F32Lib {
    static void* alloc(size_t bytes);
    static void release(void* p);
    static void destroy_plan(void* plan);
    static void execute(void* plan);
};
struct F64Lib {
    static void* alloc(size_t bytes);
    static void release(void* p);
    static void destroy_plan(void* plan);
    static void execute(void* plan);
};

// Owns the aligned buffers and the plan of one transform.
template <class In, class Out, class Lib>
class Plan {
public:
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    Plan(Plan&& o) noexcept { take(o); }
    Plan& operator=(Plan&& o) noexcept {
        if (this != &o) {
            reset();
            take(o);
        }
        return *this;
    }
    ~Plan() { reset(); }

    // Transform length.
    size_t size() const { return n_; }
    std::span<In> input() { return {in_, in_count_}; }
    std::span<const Out> output() const { return {out_, out_count_}; }
    void execute() { Lib::execute(plan_); }

protected:
    Plan(size_t n, size_t in_count, size_t out_count);
    In* in_ = nullptr;
    Out* out_ = nullptr;
    void* plan_ = nullptr;

private:
    void reset();
    void take(Plan& o) {
        n_ = std::exchange(o.n_, 0);
        in_count_ = std::exchange(o.in_count_, 0);
        out_count_ = std::exchange(o.out_count_, 0);
        in_ = std::exchange(o.in_, nullptr);
        out_ = std::exchange(o.out_, nullptr);
        plan_ = std::exchange(o.plan_, nullptr);
    }
    size_t n_ = 0;
    size_t in_count_ = 0;
    size_t out_count_ = 0;
};

}  // namespace detail

// Complex single-precision transform of any length n >= 1.
class ComplexF32 : public detail::Plan<std::complex<float>, std::complex<float>, detail::F32Lib> {
public:
    ComplexF32(size_t n, Direction dir);
};

// Complex double-precision transform of any length n >= 1.
class ComplexF64 : public detail::Plan<std::complex<double>, std::complex<double>, detail::F64Lib> {
public:
    ComplexF64(size_t n, Direction dir);
};

// Real double-precision forward transform: n real samples -> n/2+1 complex bins.
class RealForwardF64 : public detail::Plan<double, std::complex<double>, detail::F64Lib> {
public:
    explicit RealForwardF64(size_t n);
};

// Real double-precision inverse transform: n/2+1 complex bins -> n real samples (unnormalised).
// FFTW's complex-to-real transform overwrites its input; input() is refilled before each call.
class RealInverseF64 : public detail::Plan<std::complex<double>, double, detail::F64Lib> {
public:
    explicit RealInverseF64(size_t n);
};

}  // namespace fft
