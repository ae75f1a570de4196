/*
 * Keeps a ring of the newest samples per channel and turns them into windowed FFT frames on
 * request. Samples go into two SampleQueues of capacity N; snapshot_into copies each queue's two
 * runs into the shared FFT's input behind leading zeros, windows them, and keeps the lower half of
 * the output. When a channel's peak could overflow the float range, it also computes a copy scaled
 * down by a power of two.
 */
#include "stft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "util/panic.hpp"

namespace stft {

SampleQueue::SampleQueue(uint64_t capacity) : ring_(capacity, 0.0f) {}

void SampleQueue::push(float x) {
    const uint64_t cap = ring_.size();
    // When full, the new sample overwrites the oldest at head_ and head_ moves on: capacity 4,
    // full, head 0, pushing writes slot 0 and head becomes 1.
    if (count_ == cap) {
        ring_[head_] = x;
        head_ = head_ + 1 == cap ? 0 : head_ + 1;
    } else {
        ring_[count_++] = x;  // the oldest stays at 0 until the queue is full
    }
}

void SampleQueue::push(std::span<const float> samples) {
    for (const float x : samples) push(x);
}

std::span<const float> SampleQueue::older_run() const {
    // From head_ to the ring's end, at most count_: capacity 4, head 1, count 4 gives slots 1..3
    // here and slot 0 in newer_run. Before the queue fills head_ is 0, so all samples are here.
    const uint64_t n = std::min<uint64_t>(count_, ring_.size() - head_);
    return std::span<const float>(ring_).subspan(head_, n);
}

std::span<const float> SampleQueue::newer_run() const {
    const uint64_t n = count_ - std::min<uint64_t>(count_, ring_.size() - head_);
    return std::span<const float>(ring_).first(n);
}

namespace {

// Called in the initializer of window_, the first member built, so a bad size stops the program
// before anything is allocated.
uint64_t checked_size(uint64_t size, uint64_t hop) {
    if (!std::has_single_bit(size)) util::panic("STFT size must be a power of two");
    if (hop == 0) util::panic("STFT hop size must be positive");
    return size;
}

// Divides by n rather than n - 1 (periodic): n = 4 gives 0, 0.5, 1, 0.5.
std::vector<float> periodic_hann(uint64_t n) {
    std::vector<float> w(n);
    const float len = static_cast<float>(n);
    for (uint64_t i = 0; i < n; ++i) {
        const float s = std::sin(static_cast<float>(i) * std::numbers::pi_v<float> / len);
        w[i] = s * s;
    }
    return w;
}

}  // namespace

StereoStftProcessor::StereoStftProcessor(uint64_t size, uint64_t hop)
    : window_(periodic_hann(checked_size(size, hop))),
      left_samples_(size),
      right_samples_(size),
      fft_(size, fft::Direction::Forward),
      size_(size),
      hop_(hop) {}

void StereoStftProcessor::push_sample(float left, float right) {
    left_samples_.push(left);
    right_samples_.push(right);
}

void StereoStftProcessor::push_samples(std::span<const float> left, std::span<const float> right) {
    const std::size_t n = std::min(left.size(), right.size());
    left_samples_.push(left.first(n));
    right_samples_.push(right.first(n));
}

void StereoStftProcessor::transform_channel(const SampleQueue& samples, int exponent,
                                            std::vector<std::complex<float>>& bins) {
    const auto work = fft_.input();
    const uint64_t n = size_;
    const uint64_t c = samples.len();
    // The c samples end at slot n - 1; slots before them are zeroed, and window_ is indexed by
    // slot, so a partial fill meets the tail of the Hann curve.
    std::fill(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(n - c), std::complex<float>{});
    uint64_t p = n - c;
    if (exponent == 0) {
        for (const auto run : {samples.older_run(), samples.newer_run()}) {
            for (const float x : run) {
                work[p] = {window_[p] * x, 0.0f};
                ++p;
            }
        }
    } else {
        for (const auto run : {samples.older_run(), samples.newer_run()}) {
            for (const float x : run) {
                // Multiplying by a power of two is exact for normal floats, so the scaled
                // transform differs from the plain one only by the factor.
                work[p] = {window_[p] * std::ldexp(x, -exponent), 0.0f};
                ++p;
            }
        }
    }
    fft_.execute();
    const auto out = fft_.output();
    // Only bins 0 .. n/2 - 1 are kept.
    bins.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n / 2));
}

namespace {

// The power of two that brings a channel's peak sample to about 2^40 when its transform could
// leave the float range (a bin is at most N/2 times the peak); 0 when it cannot.
int overflow_exponent(const SampleQueue& samples, uint64_t size) {
    float peak = 0.0f;
    for (const auto run : {samples.older_run(), samples.newer_run()}) {
        for (const float x : run) peak = std::max(peak, std::fabs(x));
    }
    // A zero or non-finite peak gets no scaling, since no factor would change it.
    if (!std::isfinite(peak) || peak == 0.0f) return 0;
    // top bounds log2 of a bin: peak 2^100 with size 2048 (bit width 12) gives 112, so the
    // exponent is 60 and the peak becomes 2^40.
    const int top = std::ilogb(peak) + std::bit_width(size);
    return top < 110 ? 0 : std::ilogb(peak) - 40;
}

}  // namespace

void StereoStftProcessor::transform_channel(const SampleQueue& samples, std::vector<std::complex<float>>& bins,
                                            std::vector<std::complex<float>>& scaled, int& exponent) {
    transform_channel(samples, 0, bins);
    exponent = overflow_exponent(samples, size_);
    if (exponent == 0) {
        // Cleared so a reused frame does not keep a previous scaled transform.
        scaled.clear();
        return;
    }
    transform_channel(samples, exponent, scaled);
}

std::optional<ComplexStftFrame> StereoStftProcessor::snapshot(uint64_t sample_index, float sample_rate) {
    ComplexStftFrame frame;
    frame.left.reserve(size_ / 2);
    frame.right.reserve(size_ / 2);
    if (!snapshot_into(frame, sample_index, sample_rate)) return std::nullopt;
    return frame;
}

bool StereoStftProcessor::snapshot_into(ComplexStftFrame& frame, uint64_t sample_index, float sample_rate) {
    // Returns before touching the frame, as snapshot_into's contract requires.
    if (left_samples_.len() == 0 || right_samples_.len() == 0) return false;
    transform_channel(left_samples_, frame.left, frame.left_scaled, frame.left_exponent);
    transform_channel(right_samples_, frame.right, frame.right_scaled, frame.right_exponent);
    frame.sample_index = sample_index;
    frame.size = size_;
    frame.hop = hop_;
    frame.sample_rate = sample_rate;
    return true;
}

}  // namespace stft
