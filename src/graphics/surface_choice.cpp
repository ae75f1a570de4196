/*
 * Picks the surface format, alpha mode and present mode from what the surface reports, and formats
 * the start-up and pacing log lines. choose_config runs the checks in a fixed order: FIFO first,
 * then format, then alpha mode. The first failure is returned as the error, so a surface with no
 * FIFO and no formats reports only the FIFO error. The log helpers are plain string builders; list
 * and the name helpers turn enum lists into bracketed, comma-separated text.
 */
#include "graphics/surface_choice.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "gpu/device.hpp"

namespace graphics::state {

bool is_srgb(WGPUTextureFormat format) {
    const auto v = static_cast<uint32_t>(format);
    switch (format) {
        case WGPUTextureFormat_RGBA8UnormSrgb:
        case WGPUTextureFormat_BGRA8UnormSrgb: return true;
        default: break;
    }
    // Compressed sRGB formats: BC1..BC3 and BC7 sRGB, the three ETC2 sRGB formats, and every ASTC
    // format whose channel kind is sRGB (odd numbers of the ASTC range).
    if (v == 0x2D || v == 0x2F || v == 0x31 || v == 0x39) return true;
    if (v == 0x3B || v == 0x3D || v == 0x3F) return true;
    // The bounds are inclusive and depend on the enum's numbering, which puts the whole ASTC
    // family in one block. Inside the block only the low bit decides, so a format inside the range
    // never reaches the final false.
    if (v >= WGPUTextureFormat_ASTC4x4Unorm && v <= WGPUTextureFormat_ASTC12x12UnormSrgb) return (v & 1u) == 1u;
    return false;
}

util::Result<WGPUTextureFormat> choose_format(std::span<const WGPUTextureFormat> formats) {
    if (formats.empty()) return util::fail("the surface reports no texture format");
    // The search keeps the surface's order, so the first sRGB entry wins over later ones. For
    // example, [BGRA8Unorm, BGRA8UnormSrgb] gives BGRA8UnormSrgb, while [RGBA16Float] falls back
    // to RGBA16Float.
    auto it = std::find_if(formats.begin(), formats.end(), is_srgb);
    return it != formats.end() ? *it : formats.front();
}

util::Result<WGPUCompositeAlphaMode> choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> modes) {
    if (modes.empty()) return util::fail("the surface reports no alpha mode");
    // Opaque is taken wherever it sits in the list; otherwise the surface's first mode is used,
    // even if it blends.
    if (std::find(modes.begin(), modes.end(), WGPUCompositeAlphaMode_Opaque) != modes.end()) {
        return WGPUCompositeAlphaMode_Opaque;
    }
    return modes.front();
}

util::Result<void> require_fifo(std::span<const WGPUPresentMode> modes) {
    if (std::find(modes.begin(), modes.end(), WGPUPresentMode_Fifo) == modes.end()) {
        return util::fail("selected surface does not support required deterministic FIFO presentation");
    }
    return {};
}

util::Result<SurfaceConfig> choose_config(const SurfaceCapabilities& caps, uint32_t width, uint32_t height) {
    // FIFO is checked before anything else, so its error takes precedence over an empty format or
    // alpha list.
    if (auto fifo = require_fifo(caps.present_modes); !fifo) return std::unexpected(fifo.error());
    auto format = choose_format(caps.formats);
    if (!format) return std::unexpected(format.error());
    auto alpha = choose_alpha_mode(caps.alpha_modes);
    if (!alpha) return std::unexpected(alpha.error());
    SurfaceConfig config;
    config.format = *format;
    config.alpha_mode = *alpha;
    // Fixed to FIFO rather than copied from the capabilities, because require_fifo has already
    // proved that FIFO is present.
    config.present_mode = WGPUPresentMode_Fifo;
    // A minimised or not-yet-sized window reports 0, and 0 is clamped to 1. For example, 0x720
    // becomes 1x720.
    config.width = std::max<uint32_t>(width, 1);
    config.height = std::max<uint32_t>(height, 1);
    config.desired_maximum_frame_latency = 2;
    return config;
}

namespace {

std::string feature_name(WGPUFeatureName feature) {
    switch (static_cast<uint32_t>(feature)) {
        case 0x01: return "DepthClipControl";
        case 0x02: return "Depth32FloatStencil8";
        case 0x03: return "TimestampQuery";
        case 0x04: return "TextureCompressionBC";
        case 0x05: return "TextureCompressionBCSliced3D";
        case 0x06: return "TextureCompressionETC2";
        case 0x07: return "TextureCompressionASTC";
        case 0x08: return "TextureCompressionASTCSliced3D";
        case 0x09: return "IndirectFirstInstance";
        case 0x0A: return "ShaderF16";
        case 0x0B: return "RG11B10UfloatRenderable";
        case 0x0C: return "BGRA8UnormStorage";
        case 0x0D: return "Float32Filterable";
        case 0x0E: return "Float32Blendable";
        case 0x0F: return "ClipDistances";
        case 0x10: return "DualSourceBlending";
        case 0x11: return "Subgroups";
        case 0x12: return "CoreFeaturesAndLimits";
        // The implementation's own range is numbered differently in every build: named by number.
        default: return fmt::format("Feature({:#x})", static_cast<uint32_t>(feature));
    }
}

std::string usage_names(WGPUFlags usages) {
    static const std::pair<WGPUFlags, const char*> names[] = {
        {WGPUTextureUsage_CopySrc, "COPY_SRC"},
        {WGPUTextureUsage_CopyDst, "COPY_DST"},
        {WGPUTextureUsage_TextureBinding, "TEXTURE_BINDING"},
        {WGPUTextureUsage_StorageBinding, "STORAGE_BINDING"},
        {WGPUTextureUsage_RenderAttachment, "RENDER_ATTACHMENT"},
    };
    std::string out;
    // Names come out in table order, not in bit order. Bits missing from the table are dropped.
    // For example, CopyDst|RenderAttachment gives "TextureUsages(COPY_DST | RENDER_ATTACHMENT)",
    // and 0 gives "TextureUsages()".
    for (const auto& [bit, name] : names) {
        if ((usages & bit) == 0) continue;
        if (!out.empty()) out += " | ";
        out += name;
    }
    return fmt::format("TextureUsages({})", out);
}

template <class T, class Name>
std::string list(std::span<const T> values, Name&& name) {
    std::string out = "[";
    // The separator goes before every element except the first, so an empty span gives "[]" and
    // one value gives "[x]".
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += name(values[i]);
    }
    return out + "]";
}

}  // namespace

std::string adapter_line(std::string_view name, WGPUBackendType backend, WGPUAdapterType type,
                         std::string_view driver, std::string_view driver_info) {
    return fmt::format("Using adapter: {} ({}, {}); driver={} {}", name, gpu::backend_name(backend),
                       gpu::adapter_type_name(type), driver, driver_info);
}

std::string features_line(std::span<const WGPUFeatureName> features) {
    return fmt::format("Adapter features: {}", list(features, feature_name));
}

std::string limits_line(const WGPULimits& l) {
    return fmt::format(
        "Adapter limits: max_texture_2d={}, max_buffer={} bytes, max_storage_binding={} bytes, max_bind_groups={}, "
        "max_color_attachments={}",
        l.maxTextureDimension2D, l.maxBufferSize, l.maxStorageBufferBindingSize, l.maxBindGroups,
        l.maxColorAttachments);
}

std::string capabilities_line(const SurfaceCapabilities& caps) {
    return fmt::format("Surface capabilities: usages={}, formats={}, present_modes={}, alpha_modes={}",
                       usage_names(caps.usages),
                       list(std::span<const WGPUTextureFormat>(caps.formats), gpu::texture_format_name),
                       list(std::span<const WGPUPresentMode>(caps.present_modes), gpu::present_mode_name),
                       list(std::span<const WGPUCompositeAlphaMode>(caps.alpha_modes), gpu::alpha_mode_name));
}

std::string configured_line(const SurfaceConfig& c) {
    return fmt::format("Surface configured: {}x{} {} {}, present_mode={}, max_frame_latency={}", c.width, c.height,
                       gpu::texture_format_name(c.format), gpu::alpha_mode_name(c.alpha_mode),
                       gpu::present_mode_name(c.present_mode), c.desired_maximum_frame_latency);
}

std::string pacing_line(double window_seconds, uint64_t samples, std::chrono::nanoseconds total_acquire,
                        std::chrono::nanoseconds max_acquire, bool fullscreen, uint32_t width, uint32_t height) {
    using Ms = std::chrono::duration<double, std::milli>;
    const double count = static_cast<double>(samples);
    // The guard keeps a window with no samples from dividing by zero. For example, 3 samples
    // totalling 0.219 ms give a mean of 0.073 ms, and over 10 s a rate of 0.30/s.
    const double mean_ms = samples > 0 ? Ms(total_acquire).count() / count : 0.0;
    return fmt::format(
        "Surface acquire pacing over {:.3f}s: samples={}, rate={:.2f}/s, mean={:.3f}ms, max={:.3f}ms, "
        "fullscreen={}, drawable={}x{}",
        window_seconds, samples, count / window_seconds, mean_ms, Ms(max_acquire).count(), fullscreen, width,
        height);
}

}  // namespace graphics::state
