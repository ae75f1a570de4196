#pragma once
// Our painter for the immediate-mode GUI (Dear ImGui 1.86 draw data) on WebGPU: a font-atlas
// texture, vertex and index buffers that grow as needed, one scissored draw per command. The GUI
// library's own WebGPU backend targets an older API than the Dawn build we ship.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gpu/objects.hpp"
#include "gpu/webgpu.hpp"
#include "util/error.hpp"

struct ImDrawData;
struct ImFontAtlas;
struct ImFont;
struct ImGuiIO;

namespace graphics::gui {

// The faces of the GUI, DejaVu Sans: regular (the default), bold, small and monospace, added to
// the atlas in this order (the panel finds them by it).
struct GuiFonts {
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
    ImFont* small = nullptr;
    ImFont* mono = nullptr;
};

inline constexpr float REGULAR_SIZE_PX = 15.0f;
inline constexpr float SMALL_SIZE_PX = 12.5f;

// Glyph ranges: Latin-1, Latin Extended-A, and the symbols the panel texts use
// (• → — – − √ ² × σ ↔ ′ “ ” ₁ ₂). Zero-terminated pairs.
const uint16_t* glyph_ranges();

// Loads the faces from `font_directory` (DejaVuSans.ttf, DejaVuSans-Bold.ttf, DejaVuSansMono.ttf) into the atlas of
// `io` and builds it. A missing or unreadable file is an error naming it.
util::Result<GuiFonts> load_fonts(ImGuiIO& io, const std::string& font_directory);
inline constexpr const char* DEFAULT_FONT_DIRECTORY = "/usr/share/fonts/truetype/dejavu";

struct ScreenDescriptor {
    uint32_t width_px = 1;
    uint32_t height_px = 1;
    float pixels_per_point = 1.0f;
};

class GuiPainter {
public:
    static util::Result<std::unique_ptr<GuiPainter>> create(WGPUInstance instance, WGPUDevice device,
                                                             WGPUQueue queue, WGPUTextureFormat target_format);

    // (Re)uploads the font atlas and points the atlas's texture id at it.
    void upload_font_atlas(ImFontAtlas& atlas);
    // Writes this frame's vertices, indices and uniforms, growing the buffers when needed.
    void update(const ImDrawData& draw_data, const ScreenDescriptor& screen);
    // Records the GUI pass over the existing content of `target`.
    void render(WGPUCommandEncoder encoder, WGPUTextureView target, const ImDrawData& draw_data,
                const ScreenDescriptor& screen) const;

    uint64_t vertex_capacity_bytes() const { return vertex_capacity_; }
    uint64_t index_capacity_bytes() const { return index_capacity_; }

private:
    GuiPainter() = default;
    void grow(wgpu::Buffer& buffer, uint64_t& capacity, uint64_t needed, WGPUFlags usage, const char* label);

    WGPUDevice device_ = nullptr;
    WGPUQueue queue_ = nullptr;
    bool linearize_ = false;
    wgpu::ShaderModule module_;
    wgpu::BindGroupLayout uniforms_layout_;
    wgpu::BindGroupLayout texture_layout_;
    wgpu::PipelineLayout pipeline_layout_;
    wgpu::RenderPipeline pipeline_;
    wgpu::Sampler sampler_;
    wgpu::Buffer uniforms_;
    wgpu::BindGroup uniforms_group_;
    wgpu::Buffer vertices_;
    wgpu::Buffer indices_;
    uint64_t vertex_capacity_ = 0;
    uint64_t index_capacity_ = 0;
    gpu::TextureWithView font_texture_;
    wgpu::BindGroup font_group_;
    std::vector<uint8_t> staging_;
};

}  // namespace graphics::gui
