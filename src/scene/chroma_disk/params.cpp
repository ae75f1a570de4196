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

constexpr float kNoUpper = std::numeric_limits<float>::infinity();

const std::array<ParamInfo, kParamCount> kTable{{
    {"disk_gain", &ChromaDiskParams::disk_gain, {1.0f, 512.0f}, {0.0f, kNoUpper}},
    {"inner_radius", &ChromaDiskParams::inner_radius, {0.0f, 0.3f}, {0.0f, 0.45f}},
    {"base_radius", &ChromaDiskParams::base_radius, {0.04f, 0.5f}, {0.02f, 0.6f}},
    {"octave_blend", &ChromaDiskParams::octave_blend, {0.0f, 3.0f}, {0.0f, 3.0f}},
    {"peak_narrowing", &ChromaDiskParams::peak_narrowing, {0.0f, 4.0f}, {0.0f, 4.0f}},
    {"spoke_concavity", &ChromaDiskParams::spoke_concavity, {0.0f, 4.0f}, {0.0f, 4.0f}},
    {"edge_softness", &ChromaDiskParams::edge_softness, {0.002f, 0.05f}, {0.001f, 0.08f}},
    {"glow_strength", &ChromaDiskParams::glow_strength, {0.0f, 3.0f}, {0.0f, 4.0f}},
    {"bloom_strength", &ChromaDiskParams::bloom_strength, {0.0f, 3.0f}, {0.0f, 4.0f}},
    {"palette_curve", &ChromaDiskParams::palette_curve, {0.0f, 2.0f}, {0.0f, 2.0f}},
}};

// Lower bound by maximum, upper by minimum; a NaN takes the lower bound, as fmax drops NaN.
float limit(float v, Range r) { return std::fmin(std::fmax(v, r.min), r.max); }

util::Result<float> read_number(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer: return static_cast<float>(v.get<int64_t>());
        case Json::value_t::number_unsigned: return static_cast<float>(v.get<uint64_t>());
        case Json::value_t::number_float: return static_cast<float>(v.get<double>());
        default: return std::unexpected(util::invalid_json_type(v, "f32"));
    }
}

}  // namespace

const std::array<ParamInfo, kParamCount>& param_table() { return kTable; }

util::Result<ChromaDiskParams> read_params(const Json& block) {
    ChromaDiskParams read;
    if (block.is_object()) {
        for (const auto& info : kTable) {
            const auto it = block.find(std::string(info.key));
            if (it == block.end()) continue;
            auto value = read_number(*it);
            if (!value) return std::unexpected(std::move(value.error()));
            read.*info.field = *value;
        }
    } else if (block.is_array()) {
        if (block.size() > kParamCount) {
            return util::fail("invalid length " + std::to_string(block.size()) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < block.size(); ++i) {
            auto value = read_number(block[i]);
            if (!value) return std::unexpected(std::move(value.error()));
            read.*kTable[i].field = *value;
        }
    } else {
        return std::unexpected(util::invalid_json_type(block, "struct ChromaDiskParams"));
    }

    const ChromaDiskParams defaults;
    for (const auto& info : kTable) {
        float& v = read.*info.field;
        if (!std::isfinite(v)) v = defaults.*info.field;
        v = limit(v, info.restore);
    }
    return read;
}

Json params_json(const ChromaDiskParams& params) {
    std::array<const ParamInfo*, kParamCount> sorted;
    for (std::size_t i = 0; i < kParamCount; ++i) sorted[i] = &kTable[i];
    std::sort(sorted.begin(), sorted.end(), [](const ParamInfo* a, const ParamInfo* b) { return a->key < b->key; });
    Json block = Json::object();
    for (const ParamInfo* info : sorted) block[std::string(info->key)] = static_cast<double>(params.*info->field);
    return block;
}

std::array<float, 12> uniform_values(const ChromaDiskParams& params, float fold_average_drive) {
    std::array<float, 12> values{};
    for (std::size_t i = 0; i < kParamCount; ++i) values[i] = limit(params.*kTable[i].field, kTable[i].uniform);
    values[10] = limit(fold_average_drive, {0.0f, 1.0f});
    values[11] = 0.0f;
    return values;
}

std::array<std::byte, kUniformBytes> uniform_bytes(const ChromaDiskParams& params, float fold_average_drive) {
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
        sum += 1.0f - std::exp(-std::fmax((left[k] + right[k]) / 2.0f, 0.0f) * g);
    }
    return sum / static_cast<float>(left.size());
}

}  // namespace scene::chroma_disk
