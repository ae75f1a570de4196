/*
 * Turns the ten controls to and from their JSON settings block, packs them into the shader's
 * uniform block and computes the average fold drive. Reading starts from the defaults, takes
 * values by key or by position, replaces non-finite values with defaults and limits each value to
 * its restore range. Writing emits every key in sorted order. The uniform path limits each value
 * again, to the shader's own ranges, appends the fold drive and a zero pad, and copies the floats
 * out as bytes.
 */
#include "scene/chroma_disk/params.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "util/text.hpp"
#include "util/json_text.hpp"

namespace scene::chroma_disk {

namespace {

// An infinite upper bound lets fmin pass any finite value through unchanged.
constexpr float kNoUpper = std::numeric_limits<float>::infinity();

// A closed interval for limit; if min were above max, the result would always be max.
struct Range {
    float min;
    float max;
};

// What the shader is given of each control, in field order (disk_gain has no upper bound there).
constexpr std::array<Range, kParamCount> kUniformRanges{{
    {0.0f, kNoUpper}, {0.0f, 0.45f}, {0.02f, 0.6f}, {0.0f, 3.0f}, {0.0f, 4.0f},
    {0.0f, 4.0f}, {0.001f, 0.08f}, {0.0f, 4.0f}, {0.0f, 4.0f}, {0.0f, 2.0f},
}};

// Lower bound by maximum, upper by minimum; a NaN takes the lower bound, as fmax drops NaN (and a
// -0 at a lower bound of 0 becomes +0).
float limit(float v, Range r) { return std::fmin(std::fmax(v, r.min), r.max); }

// Accepts the three JSON number kinds and narrows each to float; strings, booleans, null, arrays
// and objects fail with a type error that names f32.
util::Result<float> read_number(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer: return static_cast<float>(v.get<int64_t>());
        case Json::value_t::number_unsigned: return static_cast<float>(v.get<uint64_t>());
        case Json::value_t::number_float: return static_cast<float>(v.get<double>());
        default: return std::unexpected(util::invalid_json_type(v, "f32"));
    }
}

}  // namespace

util::Result<ChromaDiskParams> read_params(const Json& block) {
    // Starts from the defaults, so any key or position the block leaves out keeps its default.
    ChromaDiskParams read;
    if (block.is_object()) {
        for (const auto& f : kParamFields) {
            const auto it = block.find(std::string(f.key));
            if (it == block.end()) continue;
            auto value = read_number(*it);
            // The first value that is not a number aborts the whole read, and the caller gets no
            // record at all.
            if (!value) return std::unexpected(std::move(value.error()));
            read.*f.number = *value;
        }
    } else if (block.is_array()) {
        // More than ten elements is an error; fewer fill the fields in order, so [200, 0.1] sets
        // disk_gain and inner_radius only.
        if (block.size() > kParamCount) {
            return util::fail("invalid length " + std::to_string(block.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < block.size(); ++i) {
            auto value = read_number(block[i]);
            if (!value) return std::unexpected(std::move(value.error()));
            read.*kParamFields[i].number = *value;
        }
    } else {
        return std::unexpected(util::invalid_json_type(block, "struct ChromaDiskParams"));
    }

    const ChromaDiskParams defaults;
    for (const auto& f : kParamFields) {
        float& v = read.*f.number;
        // Non-finite values are replaced before limiting, so an infinity becomes the default
        // rather than a range bound.
        if (!std::isfinite(v)) v = defaults.*f.number;
        // For example, octave_blend -1 becomes 0, and disk_gain 1000 becomes 512.
        v = limit(v, {f.lo, f.hi});
    }
    return read;
}

Json params_json(const ChromaDiskParams& params) {
    std::array<const util::controls::Field<ChromaDiskParams>*, kParamCount> sorted;
    for (std::size_t i = 0; i < kParamCount; ++i) sorted[i] = &kParamFields[i];
    // Keys are compared as string_views (bytewise), so the output order does not depend on the
    // table order.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
    Json block = Json::object();
    for (const auto* f : sorted) block[std::string(f->key)] = static_cast<double>(params.*f->number);
    return block;
}

std::array<float, 12> uniform_values(const ChromaDiskParams& params, float fold_average_drive) {
    std::array<float, 12> values{};
    // Slots 0 to 9 follow the table order and use the uniform ranges, not the restore ranges.
    for (std::size_t i = 0; i < kParamCount; ++i) values[i] = limit(params.*kParamFields[i].number, kUniformRanges[i]);
    values[10] = limit(fold_average_drive, {0.0f, 1.0f});
    // Twelve floats of 4 bytes make the 48 bytes of kUniformBytes; slot 11 is padding.
    values[11] = 0.0f;
    return values;
}

std::array<std::byte, kUniformBytes> uniform_bytes(const ChromaDiskParams& params, float fold_average_drive) {
    // memcpy copies the native representation, so the byte layout is only little-endian because of
    // this assertion.
    static_assert(std::endian::native == std::endian::little, "uniform blocks are written little-endian");
    const auto values = uniform_values(params, fold_average_drive);
    std::array<std::byte, kUniformBytes> bytes;
    std::memcpy(bytes.data(), values.data(), kUniformBytes);
    return bytes;
}

float fold_average_drive(std::span<const float> left, std::span<const float> right, float disk_gain) {
    if (left.empty() || left.size() != right.size()) return 0.0f;
    const float g = std::fmax(disk_gain, 0.0f);
    float sum = 0.0f;
    for (std::size_t k = 0; k < left.size(); ++k) {
        // Each term lies in [0, 1) when the gain is finite, and a negative or NaN mean adds 0
        // because fmax drops it. For example, with gain 130 and L = R = 0.01 the term is 1 -
        // exp(-1.3), about 0.73.
        sum += 1.0f - std::exp(-std::fmax((left[k] + right[k]) / 2.0f, 0.0f) * g);
    }
    return sum / static_cast<float>(left.size());
}

}  // namespace scene::chroma_disk
