// Decoding captured packets to stereo 32-bit float samples.
#include <bit>
#include <cstring>

#include "orvex/capture/reader.hpp"

namespace orvex::capture {
namespace {

using audio_format::SampleFormat;

// The N bytes at p as an unsigned number in the given byte order (this build is little-endian).
template <size_t N, bool BigEndian>
uint64_t load(const uint8_t* p) {
    // The little-endian result is a plain memcpy and the big-endian one is a byte swap of that, so
    // both rely on the host order checked here.
    static_assert(std::endian::native == std::endian::little);
    if constexpr (N == 3) {  // a three-byte copy is not inlined; assemble it
        return BigEndian ? (uint64_t(p[0]) << 16) | (uint64_t(p[1]) << 8) | p[2]
                         : (uint64_t(p[2]) << 16) | (uint64_t(p[1]) << 8) | p[0];
    } else {
        uint64_t v = 0;
        std::memcpy(&v, p, N);
        // Example with N = 2 and bytes 0x12 0x34: memcpy gives 0x3412, the 64-bit swap gives
        // 0x1234000000000000, and the shift by 48 leaves 0x1234.
        if constexpr (BigEndian) v = __builtin_bswap64(v) >> (64 - 8 * N);
        return v;
    }
}

template <SampleFormat F, bool BigEndian>
inline float decode_one(const uint8_t* p) {
    if constexpr (F == SampleFormat::F32) {
        return std::bit_cast<float>(uint32_t(load<4, BigEndian>(p)));
    } else if constexpr (F == SampleFormat::F64) {
        return float(std::bit_cast<double>(load<8, BigEndian>(p)));
    } else if constexpr (F == SampleFormat::I16) {
        // Scaling by 2^-15 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
        return float(int16_t(uint16_t(load<2, BigEndian>(p)))) * 0x1p-15f;
    } else if constexpr (F == SampleFormat::I24) {
        // Example: the bytes load as 0xFFFFFF; shifted left by 8 this is 0xFFFFFF00, which is -256
        // as an int32, and the arithmetic shift right by 8 gives -1.
        int32_t v = int32_t(uint32_t(load<3, BigEndian>(p)) << 8) >> 8;  // sign-extend from bit 23
        return float(v) * 0x1p-23f;
    } else {
        static_assert(F == SampleFormat::I32);
        // A float keeps 24 significant bits, so the low bits of large 32-bit values are rounded
        // away.
        return float(int32_t(uint32_t(load<4, BigEndian>(p)))) * 0x1p-31f;
    }
}

// Decodes `count` samples that lie `stride` bytes apart.
using DecodeRun = void (*)(const uint8_t* src, size_t count, size_t stride, float* out);

template <SampleFormat F, bool BigEndian>
void decode_run(const uint8_t* src, size_t count, size_t stride, float* out) {
    // The stride lets this one loop walk a plane of packed samples or pick one channel out of
    // interleaved frames.
    for (size_t i = 0; i < count; ++i) out[i] = decode_one<F, BigEndian>(src + i * stride);
}

template <bool BigEndian>
DecodeRun run_for(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return decode_run<SampleFormat::F32, BigEndian>;
        case SampleFormat::F64: return decode_run<SampleFormat::F64, BigEndian>;
        case SampleFormat::I16: return decode_run<SampleFormat::I16, BigEndian>;
        case SampleFormat::I24: return decode_run<SampleFormat::I24, BigEndian>;
        case SampleFormat::I32: return decode_run<SampleFormat::I32, BigEndian>;
        // Non-decodable formats get no function, so callers must test is_decodable or the pointer
        // itself.
        default: return nullptr;
    }
}

// Turns the run-time byte-order flag into the compile-time template choice.
DecodeRun run_for(SampleFormat f, bool big_endian) { return big_endian ? run_for<true>(f) : run_for<false>(f); }

}  // namespace

// Decodes a run of length one; for an undecodable format the result stays 0.0.
float SampleDecoder::decode(SampleFormat format, bool big_endian, const uint8_t* sample) {
    float out = 0.0f;
    if (DecodeRun run = run_for(format, big_endian)) run(sample, 1, 0, &out);
    return out;
}

// Both outputs are cleared first. An error found after a plane has been decoded can leave them
// partly filled. On success it returns the number of frames.
error::Result<size_t> CapturedAudioChunk::decode_stereo_f32(std::vector<float>& left, std::vector<float>& right) const {
    left.clear();
    right.clear();
    const uint32_t flags = format_.mFormatFlags;
    const uint32_t bits = format_.mBitsPerChannel;
    const SampleFormat sf = audio_format::sample_format_of(format_);
    // Each sample must be whole bytes, and a format that passes is_decodable always has a run
    // function, so run is never null below.
    if (bits == 0 || bits % 8 != 0 || !audio_format::is_decodable(sf))
        return error::fail(error::UnsupportedAudioFormat{format_.mFormatID, bits, flags});
    const size_t ss = bits / 8;
    const DecodeRun run = run_for(sf, flags & coreaudio::kAudioFormatFlagIsBigEndian);
    const auto& bytes = buffer_->bytes;
    const auto& planes = buffer_->planes;
    // Checks that a plane lies inside the shared byte buffer and holds whole units. The length is
    // compared with bytes.size() - offset only after offset is known to fit, so the test cannot
    // overflow.
    auto plane_data = [&](const PlaneDescriptor& p, size_t unit) -> error::Result<const uint8_t*> {
        if (p.len % unit != 0 || p.offset > bytes.size() || p.len > bytes.size() - p.offset)
            return error::fail(error::InvalidAudioDataLength{p.len, unit});
        return bytes.data() + p.offset;
    };

    // Non-interleaved: the first plane is left and the second is right, with samples packed one
    // after another; any further planes are ignored. Example: I16 planes of 400 and 396 bytes give
    // 200 and 198 samples, and both sides are trimmed to 198.
    if (flags & coreaudio::kAudioFormatFlagIsNonInterleaved) {
        // No planes gives zero frames with both outputs empty.
        if (planes.empty()) return size_t(0);
        auto first = plane_data(planes[0], ss);
        if (!first) return std::unexpected(first.error());
        left.resize(planes[0].len / ss);
        run(*first, left.size(), ss, left.data());
        if (planes.size() >= 2) {
            auto second = plane_data(planes[1], ss);
            if (!second) return std::unexpected(second.error());
            right.resize(planes[1].len / ss);
            run(*second, right.size(), ss, right.data());
            const size_t n = std::min(left.size(), right.size());
            left.resize(n);
            right.resize(n);
        } else {
            // A single plane is treated as mono and copied to both sides.
            right.assign(left.begin(), left.end());
        }
    } else {
        // Interleaved: each plane's frames are appended in turn. Left is the plane's first channel
        // and right its second, and the frame stride skips any later channels. Example: I16 stereo
        // frames are 4 bytes, so left reads offsets 0, 4, 8 and right reads offsets 2, 6, 10.
        for (const PlaneDescriptor& p : planes) {
            // A channel count of zero counts as one, so frame_size is never zero.
            const size_t c = p.channels ? p.channels : 1;
            const size_t frame_size = ss * c;
            auto data = plane_data(p, frame_size);
            if (!data) return std::unexpected(data.error());
            const size_t n = p.len / frame_size;
            const size_t at = left.size();
            left.resize(at + n);
            right.resize(at + n);
            run(*data, n, frame_size, left.data() + at);
            // A one-channel plane supplies the same samples to both sides.
            if (c == 1) std::memcpy(right.data() + at, left.data() + at, n * sizeof(float));
            else run(*data + ss, n, frame_size, right.data() + at);
        }
    }
    return std::min(left.size(), right.size());
}

}  // namespace orvex::capture
