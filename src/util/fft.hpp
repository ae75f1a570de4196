#pragma once
// FFT plans over FFTW. Each plan owns aligned input and output buffers: fill input(), call
// execute(), read output(). Plans are made with FFTW_ESTIMATE so results repeat from run to run,
// and planning is serialised behind one process-wide lock (FFTW's planner is not thread safe;
// an analysis restart plans on a new thread while the old engine is being dropped).
// Transforms are unnormalised, as FFTW computes them.
#include <complex>
#include <cstddef>
#include <span>

namespace fft {

enum class Direction { Forward, Inverse };

// Complex single-precision transform of any length n >= 1.
class ComplexF32 {
public:
    ComplexF32(size_t n, Direction dir);
    ~ComplexF32();
    ComplexF32(const ComplexF32&) = delete;
    ComplexF32& operator=(const ComplexF32&) = delete;
    ComplexF32(ComplexF32&& o) noexcept;
    ComplexF32& operator=(ComplexF32&& o) noexcept;

    size_t size() const { return n_; }
    std::span<std::complex<float>> input() { return {in_, n_}; }
    std::span<const std::complex<float>> output() const { return {out_, n_}; }
    void execute();

private:
    size_t n_ = 0;
    std::complex<float>* in_ = nullptr;
    std::complex<float>* out_ = nullptr;
    void* plan_ = nullptr;
};

// Complex double-precision transform.
class ComplexF64 {
public:
    ComplexF64(size_t n, Direction dir);
    ~ComplexF64();
    ComplexF64(const ComplexF64&) = delete;
    ComplexF64& operator=(const ComplexF64&) = delete;
    ComplexF64(ComplexF64&& o) noexcept;
    ComplexF64& operator=(ComplexF64&& o) noexcept;

    size_t size() const { return n_; }
    std::span<std::complex<double>> input() { return {in_, n_}; }
    std::span<const std::complex<double>> output() const { return {out_, n_}; }
    void execute();

private:
    size_t n_ = 0;
    std::complex<double>* in_ = nullptr;
    std::complex<double>* out_ = nullptr;
    void* plan_ = nullptr;
};

// Real double-precision forward transform: n real samples -> n/2+1 complex bins.
class RealForwardF64 {
public:
    explicit RealForwardF64(size_t n);
    ~RealForwardF64();
    RealForwardF64(const RealForwardF64&) = delete;
    RealForwardF64& operator=(const RealForwardF64&) = delete;
    RealForwardF64(RealForwardF64&& o) noexcept;
    RealForwardF64& operator=(RealForwardF64&& o) noexcept;

    size_t size() const { return n_; }
    std::span<double> input() { return {in_, n_}; }
    std::span<const std::complex<double>> output() const { return {out_, n_ / 2 + 1}; }
    void execute();

private:
    size_t n_ = 0;
    double* in_ = nullptr;
    std::complex<double>* out_ = nullptr;
    void* plan_ = nullptr;
};

// Real double-precision inverse transform: n/2+1 complex bins -> n real samples (unnormalised).
// FFTW's complex-to-real transform overwrites its input; input() is refilled before each call.
class RealInverseF64 {
public:
    explicit RealInverseF64(size_t n);
    ~RealInverseF64();
    RealInverseF64(const RealInverseF64&) = delete;
    RealInverseF64& operator=(const RealInverseF64&) = delete;
    RealInverseF64(RealInverseF64&& o) noexcept;
    RealInverseF64& operator=(RealInverseF64&& o) noexcept;

    size_t size() const { return n_; }
    std::span<std::complex<double>> input() { return {in_, n_ / 2 + 1}; }
    std::span<const double> output() const { return {out_, n_}; }
    void execute();

private:
    size_t n_ = 0;
    std::complex<double>* in_ = nullptr;
    double* out_ = nullptr;
    void* plan_ = nullptr;
};

}  // namespace fft
