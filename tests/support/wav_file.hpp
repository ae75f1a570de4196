#pragma once
// Writes WAV files byte by byte, independently of the reader under test: plain PCM / IEEE-float
// headers, WAVE_FORMAT_EXTENSIBLE headers, and deliberately broken ones. Header-only.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

struct WavFormat {
    uint16_t format_tag = 1;  // 1 PCM, 3 IEEE float, 7 mu-law
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    uint16_t bits = 16;            // container bits per sample
    bool extensible = false;       // write a WAVE_FORMAT_EXTENSIBLE header carrying format_tag
    uint16_t valid_bits = 0;       // extensible only; 0 means `bits`
};

inline void put_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The "fmt " chunk body for a format.
inline std::string fmt_chunk_body(const WavFormat& f) {
    const uint16_t block = static_cast<uint16_t>(f.channels * (f.bits / 8));
    std::string b;
    put_le(b, f.extensible ? 0xFFFE : f.format_tag, 2);
    put_le(b, f.channels, 2);
    put_le(b, f.sample_rate, 4);
    put_le(b, static_cast<uint64_t>(f.sample_rate) * block, 4);
    put_le(b, block, 2);
    put_le(b, f.bits, 2);
    if (f.extensible) {
        put_le(b, 22, 2);
        put_le(b, f.valid_bits ? f.valid_bits : f.bits, 2);
        put_le(b, f.channels == 2 ? 3 : 0, 4);  // speaker mask
        put_le(b, f.format_tag, 2);             // sub-format GUID: tag, then the fixed tail
        b += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    return b;
}

// A complete file image; `declared_data_bytes` overrides the data chunk's size field.
inline std::string wav_image(const WavFormat& f, const std::string& data, int64_t declared_data_bytes = -1) {
    const std::string fmt = fmt_chunk_body(f);
    std::string body = "WAVE";
    body += "fmt ";
    put_le(body, fmt.size(), 4);
    body += fmt;
    body += "data";
    put_le(body, declared_data_bytes >= 0 ? static_cast<uint64_t>(declared_data_bytes) : data.size(), 4);
    body += data;
    if (data.size() % 2) body += '\0';
    std::string file = "RIFF";
    put_le(file, body.size(), 4);
    return file + body;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Sample encoders: interleaved values in the container's little-endian layout.
inline std::string pcm_data(const std::vector<int64_t>& samples, int bytes_per_sample) {
    std::string out;
    for (int64_t s : samples) put_le(out, static_cast<uint64_t>(s), bytes_per_sample);
    return out;
}
inline std::string float32_data(const std::vector<float>& samples) {
    std::string out(samples.size() * 4, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}
inline std::string float64_data(const std::vector<double>& samples) {
    std::string out(samples.size() * 8, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A stereo 32-bit float file from two equally long channels.
inline void write_stereo_f32(const std::filesystem::path& path, const std::vector<float>& left,
                             const std::vector<float>& right, uint32_t sample_rate = 48000) {
    std::vector<float> interleaved;
    interleaved.reserve(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    write_bytes(path, wav_image({.format_tag = 3, .channels = 2, .sample_rate = sample_rate, .bits = 32},
                                float32_data(interleaved)));
}

// n samples of a sine with peak `amplitude`, computed in double precision.
inline std::vector<float> sine(std::size_t n, double frequency_hz, double amplitude, double sample_rate = 48000.0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) /
                                                         sample_rate));
    }
    return out;
}

}  // namespace test_support
