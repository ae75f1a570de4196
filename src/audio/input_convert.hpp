#pragma once
// Input-device samples to 32-bit float and into the rings: the conversion of each of the twelve
// sample formats, and the chunked writes that keep every publication within the readers' margin.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "audio/input_host.hpp"

namespace audio::input {

// The raw storage type of a format's samples.
template <SampleFormat F> struct Storage;
template <> struct Storage<SampleFormat::I8> { using type = int8_t; };
template <> struct Storage<SampleFormat::I16> { using type = int16_t; };
template <> struct Storage<SampleFormat::I24> { using type = int32_t; };
template <> struct Storage<SampleFormat::I32> { using type = int32_t; };
template <> struct Storage<SampleFormat::I64> { using type = int64_t; };
template <> struct Storage<SampleFormat::U8> { using type = uint8_t; };
template <> struct Storage<SampleFormat::U16> { using type = uint16_t; };
template <> struct Storage<SampleFormat::U24> { using type = uint32_t; };
template <> struct Storage<SampleFormat::U32> { using type = uint32_t; };
template <> struct Storage<SampleFormat::U64> { using type = uint64_t; };
template <> struct Storage<SampleFormat::F32> { using type = float; };
template <> struct Storage<SampleFormat::F64> { using type = double; };

// One sample as written to the rings. Integers become the nearest float first, then scale by a
// power of two in float arithmetic; unsigned samples are re-centred exactly in integers first.
// A 24-bit sample uses the low 24 bits of its word; a signed one is sign-extended from bit 23.
template <SampleFormat F>
inline float convert_sample(typename Storage<F>::type x) {
    using enum SampleFormat;
    if constexpr (F == I8) return float(x) * 0x1p-7f;
    else if constexpr (F == U8) return float(int32_t(x) - 128) * 0x1p-7f;
    else if constexpr (F == I16) return float(x) * 0x1p-15f;
    else if constexpr (F == U16) return float(int32_t(x) - 32768) * 0x1p-15f;
    else if constexpr (F == I24) return float(int32_t(uint32_t(x) << 8) >> 8) * 0x1p-23f;
    else if constexpr (F == U24) return float(int32_t(x & 0xFFFFFFu) - 8388608) * 0x1p-23f;
    else if constexpr (F == I32) return float(x) * 0x1p-31f;
    else if constexpr (F == U32) return float(int64_t(x) - (int64_t(1) << 31)) * 0x1p-31f;
    else if constexpr (F == I64) return float(x) * 0x1p-63f;
    else if constexpr (F == U64) return float(int64_t(x - (uint64_t(1) << 63))) * 0x1p-63f;
    else if constexpr (F == F32) return x;
    else return float(x);
}

// Chunk length of a ring in samples: one eighth of it, at least one.
inline size_t ring_chunk(size_t capacity) { return std::max<size_t>(capacity / 8, 1); }

// Writes one callback's interleaved samples of `channels` channels to the rings. `Rings` has
// `left` and `right` with capacity() and write_chunk(span<const float>); `scratch_left` and
// `scratch_right` hold at least ring_chunk(capacity) floats each (nothing is allocated here).
// Mono: all chunks of the left ring, then all of the right. Several channels: channels 0 and 1,
// whole frames only, each chunk published right ring first.
template <SampleFormat F, class Rings>
void write_interleaved(Rings& rings, uint16_t channels, std::span<const typename Storage<F>::type> samples,
                       std::span<float> scratch_left, std::span<float> scratch_right) {
    const size_t c = channels;
    const size_t s = samples.size();
    if (c == 0 || s == 0) return;
    const size_t nl = rings.left.capacity();
    const size_t nr = rings.right.capacity();
    if (c == 1) {
        auto write_all = [&](auto& ring, size_t capacity, std::span<float> scratch) {
            if (capacity == 0) return;
            const size_t chunk = ring_chunk(capacity);
            for (size_t start = 0; start < s; start += chunk) {
                const size_t n = std::min(chunk, s - start);
                for (size_t i = 0; i < n; ++i) scratch[i] = convert_sample<F>(samples[start + i]);
                ring.write_chunk(scratch.first(n));
            }
        };
        write_all(rings.left, nl, scratch_left);
        write_all(rings.right, nr, scratch_right);
        return;
    }
    if (nl == 0 || nr == 0) return;
    const size_t frames_per_chunk = std::min(ring_chunk(nl), ring_chunk(nr));
    const size_t chunk = c * frames_per_chunk;
    for (size_t start = 0; start < s; start += chunk) {
        const size_t len = std::min(chunk, s - start);
        const size_t frames = len / c;
        if (frames == 0) continue;
        for (size_t f = 0; f < frames; ++f) {
            scratch_left[f] = convert_sample<F>(samples[start + f * c]);
            scratch_right[f] = convert_sample<F>(samples[start + f * c + 1]);
        }
        rings.right.write_chunk(scratch_right.first(frames));
        rings.left.write_chunk(scratch_left.first(frames));
    }
}

// Views raw bytes as `samples` values of format F. The bytes must be aligned for the type, as the
// sound server's fragments are: nothing here copies unaligned data.
template <SampleFormat F>
inline std::span<const typename Storage<F>::type> as_samples(const void* data, size_t samples) {
    return {static_cast<const typename Storage<F>::type*>(data), samples};
}

}  // namespace audio::input
