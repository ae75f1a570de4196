/*
 * Draws the immediate-mode GUI's per-frame draw data with WebGPU. load_fonts fills the GUI's font
 * atlas from TrueType files, and create builds the shader, bind-group layouts, pipeline, sampler
 * and a 32-byte uniform buffer. upload_font_atlas turns the built atlas into a texture and bind
 * group, and stores that group's handle as the atlas texture id. Each frame, update must run
 * before render with the same draw data. update writes the uniforms and packs every list's
 * vertices and 4-byte-padded indices into shared buffers, and render walks the same lists with the
 * same padding to issue one scissored indexed draw per command.
 */
#include "graphics/gui_painter.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "gpu/device.hpp"
#include "graphics/gui_painter.wgsl.hpp"
#include "graphics/surface_choice.hpp"

namespace graphics::gui {

// The three vertex attributes in create are read at these member offsets with a 20-byte stride:
// two floats of position, two of texture coordinate and four colour bytes.
static_assert(sizeof(ImDrawVert) == 20, "the vertex layout below assumes pos, uv, col");
// Indices are bound as Uint16 in render and padded to 4-byte boundaries in pairs, and both rely on
// 2-byte indices.
static_assert(sizeof(ImDrawIdx) == 2, "16-bit indices");

// Returns a static zero-terminated list of inclusive first/last code point pairs, passed to every
// font that add_font adds; being static, the pointer stays valid after the call returns.
const uint16_t* glyph_ranges() {
    static const uint16_t ranges[] = {
        0x0020, 0x017F,  // Latin-1 and Latin Extended-A (accented letters, ², ×)
        0x03C3, 0x03C3,  // σ
        0x2013, 0x2014,  // – —
        0x201C, 0x201D,  // “ ”
        0x2022, 0x2022,  // •
        0x2026, 0x2026,  // … (texts cut to fit)
        0x2032, 0x2032,  // ′
        0x2081, 0x2082,  // ₁ ₂
        0x2192, 0x2192,  // →
        0x2194, 0x2194,  // ↔
        0x2212, 0x2212,  // −
        0x221A, 0x221A,  // √
        0,
    };
    return ranges;
}

namespace {

// Reads the whole file into memory and hands a heap copy to the atlas. Each failure returns an
// error naming the path and the reason: the file cannot be opened, is empty, or is rejected by the
// atlas.
util::Result<ImFont*> add_font(ImFontAtlas& atlas, const std::string& path, float size_px) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::fail(fmt::format("failed to load font {}: cannot open the file", path));
    // The extra parentheses around the first iterator keep this a vector built from the iterator
    // range rather than a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return util::fail(fmt::format("failed to load font {}: the file is empty", path));
    // The atlas owns and frees the copy.
    void* owned = IM_ALLOC(bytes.size());
    // The copy is allocated with the GUI library's own allocator so that the atlas, given
    // ownership just below, can release it with the matching call.
    std::memcpy(owned, bytes.data(), bytes.size());
    ImFontConfig config;
    config.FontDataOwnedByAtlas = true;
    // The size is narrowed to int, as the atlas API takes it; the glyph ranges are reinterpreted
    // as ImWchar, which load_fonts asserts is 16 bits wide.
    ImFont* font = atlas.AddFontFromMemoryTTF(owned, static_cast<int>(bytes.size()), size_px, &config,
                                              reinterpret_cast<const ImWchar*>(glyph_ranges()));
    if (font == nullptr) return util::fail(fmt::format("failed to load font {}: not a usable TrueType font", path));
    return font;
}

}  // namespace

// Adds four fonts in a fixed order: regular, bold, small (the regular file again at the smaller
// size) and mono. It stops at the first failure and returns its error, leaving any fonts already
// added in the atlas. Only after all four are added is the regular one made the default and the
// atlas built.
util::Result<GuiFonts> load_fonts(ImGuiIO& io, const std::string& font_directory) {
    static_assert(sizeof(ImWchar) == sizeof(uint16_t));
    GuiFonts fonts;
    const std::string regular = font_directory + "/DejaVuSans.ttf";
    const std::string bold = font_directory + "/DejaVuSans-Bold.ttf";
    const std::string mono = font_directory + "/DejaVuSansMono.ttf";
    auto r = add_font(*io.Fonts, regular, REGULAR_SIZE_PX);
    if (!r) return std::unexpected(r.error());
    auto b = add_font(*io.Fonts, bold, REGULAR_SIZE_PX);
    if (!b) return std::unexpected(b.error());
    auto s = add_font(*io.Fonts, regular, SMALL_SIZE_PX);
    if (!s) return std::unexpected(s.error());
    auto m = add_font(*io.Fonts, mono, REGULAR_SIZE_PX);
    if (!m) return std::unexpected(m.error());
    // Assigned by position, so this order must match GuiFonts's member order: regular, bold,
    // small, mono.
    fonts = {*r, *b, *s, *m};
    io.FontDefault = fonts.regular;
    // Building rasterises the glyphs into the atlas pixels that upload_font_atlas later copies to
    // the GPU.
    if (!io.Fonts->Build()) return util::fail("failed to build the GUI font atlas");
    return fonts;
}

// Builds every long-lived GPU object. Only shader compilation and pipeline creation are checked;
// either failure returns its error and discards the partly built painter. The vertex and index
// buffers and the font bind group start empty and come later from update and upload_font_atlas.
util::Result<std::unique_ptr<GuiPainter>> GuiPainter::create(WGPUInstance instance, WGPUDevice device,
                                                             WGPUQueue queue, WGPUTextureFormat target_format) {
    std::unique_ptr<GuiPainter> p(new GuiPainter());
    p->device_ = device;
    p->queue_ = queue;
    // update passes this to the shader as the fifth uniform float; it is true for an sRGB target
    // format.
    p->linearize_ = state::is_srgb(target_format);
    auto module = gpu::create_shader(instance, device, "gui painter shader", shaders::gui_painter_wgsl);
    if (!module) return std::unexpected(module.error());
    p->module_ = std::move(*module);
    p->uniforms_layout_ = gpu::make_bind_group_layout(
        device, "gui painter uniforms layout",
        {gpu::buffer_entry(0, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
    p->texture_layout_ = gpu::make_bind_group_layout(
        device, "gui painter texture layout",
        {gpu::texture_entry(0, WGPUShaderStage_Fragment), gpu::sampler_entry(1, WGPUShaderStage_Fragment)});
    p->pipeline_layout_ = gpu::make_pipeline_layout(device, "gui painter pipeline layout",
                                                    {p->uniforms_layout_.get(), p->texture_layout_.get()});

    // Shader locations 0, 1 and 2 take position, UV and colour; Unorm8x4 turns the packed colour
    // bytes into floats from 0 to 1.
    WGPUVertexAttribute attributes[3]{};
    attributes[0] = {nullptr, WGPUVertexFormat_Float32x2, offsetof(ImDrawVert, pos), 0};
    attributes[1] = {nullptr, WGPUVertexFormat_Float32x2, offsetof(ImDrawVert, uv), 1};
    attributes[2] = {nullptr, WGPUVertexFormat_Unorm8x4, offsetof(ImDrawVert, col), 2};
    WGPUVertexBufferLayout vertex_buffer{};
    vertex_buffer.stepMode = WGPUVertexStepMode_Vertex;
    vertex_buffer.arrayStride = sizeof(ImDrawVert);
    vertex_buffer.attributeCount = 3;
    vertex_buffer.attributes = attributes;
    // Alpha-over blending composites the GUI onto whatever the pass loads from the target.
    const WGPUColorTargetState target = gpu::color_target(target_format, &gpu::kAlphaOverBlend);
    auto created = gpu::create_checked(instance, device, "render pipeline \"gui painter pipeline\"", [&] {
        return gpu::make_render_pipeline(device, {"gui painter pipeline", p->pipeline_layout_.get(), p->module_.get(),
                                                  {&target, 1}, &vertex_buffer});
    });
    if (!created) return std::unexpected(created.error());
    p->pipeline_ = std::move(*created);

    p->sampler_ = gpu::make_sampler(device, "gui painter sampler", WGPUFilterMode_Linear);
    // The 32 bytes hold the eight floats that update writes: scale and offset for x and y, the
    // linearise flag, and three floats of padding.
    p->uniforms_ = gpu::make_buffer(device, "gui painter uniforms", 32, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    p->uniforms_group_ = gpu::make_bind_group(device, "gui painter uniforms group", p->uniforms_layout_.get(),
                                              {gpu::buffer_binding(0, p->uniforms_.get())});
    return p;
}

// Reads the atlas pixels as RGBA at 4 bytes per texel and writes them into a new texture of the
// same size in one queue write, with rows tightly packed at width × 4 bytes. Calling it again
// replaces both the texture and the bind group. The group's handle becomes the atlas texture id,
// but render binds this group for every command regardless of the id.
void GuiPainter::upload_font_atlas(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    font_texture_ = gpu::make_texture(device_, "gui font atlas", uint32_t(width), uint32_t(height),
                                      WGPUTextureFormat_RGBA8Unorm,
                                      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
    WGPUTexelCopyTextureInfo destination{font_texture_.texture.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    WGPUTexelCopyBufferLayout layout{0, uint32_t(width) * 4, uint32_t(height)};
    WGPUExtent3D extent{uint32_t(width), uint32_t(height), 1};
    wgpuQueueWriteTexture(queue_, &destination, pixels, size_t(width) * height * 4, &layout, &extent);
    font_group_ = gpu::make_bind_group(device_, "gui font atlas group", texture_layout_.get(),
                                       {gpu::texture_binding(0, font_texture_.view.get()),
                                        gpu::sampler_binding(1, sampler_.get())});
    atlas.SetTexID(reinterpret_cast<ImTextureID>(font_group_.get()));
}

// Ensures the buffer exists and holds at least `needed` bytes. A new size starts at the larger of
// the old capacity and 64 KiB and doubles until it fits: with capacity 0 and 200 000 bytes needed,
// it goes 65 536 → 131 072 → 262 144. The old contents are not kept, which works because update
// rewrites the whole range every frame. CopyDst is always added so queue writes can target the
// buffer.
void GuiPainter::grow(wgpu::Buffer& buffer, uint64_t& capacity, uint64_t needed, WGPUFlags usage, const char* label) {
    // A missing buffer is created even when the recorded capacity already covers the need.
    if (needed <= capacity && buffer) return;
    uint64_t size = std::max<uint64_t>(capacity, 64 * 1024);
    while (size < needed) size *= 2;
    buffer = gpu::make_buffer(device_, label, size, usage | WGPUBufferUsage_CopyDst);
    capacity = size;
}

// Writes the uniforms on every call, then returns early when there are no vertices. Otherwise it
// sizes both buffers and packs them through one staging vector. All lists' vertices go back to
// back, each list's indices are padded to 4 bytes, and each buffer is uploaded in a single write
// from offset 0.
void GuiPainter::update(const ImDrawData& draw_data, const ScreenDescriptor& screen) {
    // Points to clip space: x from [DisplayPos, DisplayPos + DisplaySize] to [-1, 1], y flipped.
    const float width = std::max(draw_data.DisplaySize.x, 1.0f);
    const float height = std::max(draw_data.DisplaySize.y, 1.0f);
    // For a 1280 × 720 display at origin (0, 0), x' = x·2/1280 − 1 and y' = −y·2/720 + 1, so the
    // point (1280, 720) maps to (1, −1).
    const float uniforms[8] = {2.0f / width,
                               -2.0f / height,
                               -1.0f - draw_data.DisplayPos.x * 2.0f / width,
                               1.0f + draw_data.DisplayPos.y * 2.0f / height,
                               linearize_ ? 1.0f : 0.0f,
                               0.0f,
                               0.0f,
                               0.0f};
    wgpuQueueWriteBuffer(queue_, uniforms_.get(), 0, uniforms, sizeof uniforms);
    (void)screen;
    if (draw_data.TotalVtxCount <= 0) return;

    // Vertices need no padding, because 20 bytes per vertex is already a multiple of 4.
    const uint64_t vertex_bytes = uint64_t(draw_data.TotalVtxCount) * sizeof(ImDrawVert);
    uint64_t index_bytes = 0;
    // For example, a list of 3 indices takes 6 bytes and is counted as 8; render skips the same
    // padding when it advances its index base.
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        // Each list's indices start 4-byte aligned (queue writes need multiples of 4).
        index_bytes += (uint64_t(draw_data.CmdLists[n]->IdxBuffer.Size) * sizeof(ImDrawIdx) + 3) / 4 * 4;
    }
    grow(vertices_, vertex_capacity_, vertex_bytes, WGPUBufferUsage_Vertex, "gui painter vertices");
    grow(indices_, index_capacity_, index_bytes, WGPUBufferUsage_Index, "gui painter indices");

    // One vector serves both uploads in turn, so it only needs the larger of the two sizes, and
    // its allocation is reused across frames.
    staging_.resize(std::max(vertex_bytes, index_bytes));
    uint64_t offset = 0;
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList* list = draw_data.CmdLists[n];
        const size_t bytes = size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert);
        std::memcpy(staging_.data() + offset, list->VtxBuffer.Data, bytes);
        offset += bytes;
    }
    wgpuQueueWriteBuffer(queue_, vertices_.get(), 0, staging_.data(), vertex_bytes);
    offset = 0;
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList* list = draw_data.CmdLists[n];
        const size_t bytes = size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
        std::memcpy(staging_.data() + offset, list->IdxBuffer.Data, bytes);
        const size_t padded = (bytes + 3) / 4 * 4;
        // The padding bytes are zeroed so the upload carries none of the vertex data left in the
        // staging vector; no draw references them.
        std::memset(staging_.data() + offset + bytes, 0, padded - bytes);
        offset += padded;
    }
    wgpuQueueWriteBuffer(queue_, indices_.get(), 0, staging_.data(), index_bytes);
}

// Always begins and ends a pass that loads the target, so the existing picture is kept even when
// nothing is drawn. Drawing needs vertices, the buffers from update, and the font group from
// upload_font_atlas. Each command draws at its list's base plus the command's own offsets, and the
// bases advance exactly as update packed them.
void GuiPainter::render(WGPUCommandEncoder encoder, WGPUTextureView target, const ImDrawData& draw_data,
                        const ScreenDescriptor& screen) const {
    auto attachment = gpu::color_attachment(target, {0, 0, 0, 0}, /*load=*/true);
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = wgpu::str("dear imgui render pass");
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
    if (draw_data.TotalVtxCount > 0 && vertices_ && indices_ && font_group_) {
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, uniforms_group_.get(), 0, nullptr);
        wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, vertices_.get(), 0, WGPU_WHOLE_SIZE);
        wgpuRenderPassEncoderSetIndexBuffer(pass.get(), indices_.get(), WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
        const float scale = screen.pixels_per_point;
        uint64_t vertex_base = 0;
        uint64_t index_base = 0;  // in indices
        for (int n = 0; n < draw_data.CmdListsCount; ++n) {
            const ImDrawList* list = draw_data.CmdLists[n];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                // Commands with a user callback are skipped rather than invoked, and so are empty
                // ones.
                if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
                // Clip rectangle in pixels, limited to the target.
                const float x0 = std::max((cmd.ClipRect.x - draw_data.DisplayPos.x) * scale, 0.0f);
                const float y0 = std::max((cmd.ClipRect.y - draw_data.DisplayPos.y) * scale, 0.0f);
                const float x1 = std::min((cmd.ClipRect.z - draw_data.DisplayPos.x) * scale, float(screen.width_px));
                const float y1 = std::min((cmd.ClipRect.w - draw_data.DisplayPos.y) * scale, float(screen.height_px));
                // Skips rectangles that are empty, or lie entirely outside the target, after
                // clamping.
                if (x1 <= x0 || y1 <= y0) continue;
                const auto sx = uint32_t(x0);
                const auto sy = uint32_t(y0);
                // The start is truncated and the end rounded, with a size of at least 1 pixel: x0
                // = 20.7 and x1 = 30.2 give sx = 20 and width 30 − 20 = 10. The next call trims
                // the size so the scissor stays inside the target.
                const auto sw = std::max<uint32_t>(uint32_t(x1 + 0.5f) - sx, 1);
                const auto sh = std::max<uint32_t>(uint32_t(y1 + 0.5f) - sy, 1);
                wgpuRenderPassEncoderSetScissorRect(pass.get(), sx, sy, std::min(sw, screen.width_px - sx),
                                                    std::min(sh, screen.height_px - sy));
                // Only the font atlas is painted; any other texture id draws with it too.
                wgpuRenderPassEncoderSetBindGroup(pass.get(), 1, font_group_.get(), 0, nullptr);
                // The first index and the base vertex combine the list's position in the shared
                // buffers with the command's offsets; the base vertex is signed because the API
                // takes it that way.
                wgpuRenderPassEncoderDrawIndexed(pass.get(), cmd.ElemCount, 1, uint32_t(index_base + cmd.IdxOffset),
                                                 int32_t(vertex_base + cmd.VtxOffset), 0);
            }
            // Bases advance in elements: vertices unpadded, and indices by the padded byte count
            // divided by 2, matching the layout update wrote.
            vertex_base += list->VtxBuffer.Size;
            index_base += (uint64_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx) + 3) / 4 * 4 / sizeof(ImDrawIdx);
        }
    }
    // The pass is ended on every path, including when nothing was drawn.
    wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace graphics::gui
