#pragma once
// The Chroma scene on the headless GPU, driven the way the renderer drives it: the renderer's
// layouts for the global uniforms and the feature rings, two rings filled by hand, a snapshot whose
// newest fold frame is the fold ring's newest row, then the scene's own init, update and render
// into an offscreen target. Shared by the shader tests and the benchmark.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

#include "../../support/gpu_fixture.hpp"
#include "../../support/snapshot_builder.hpp"
#include "chroma_disk_reference.hpp"
#include "scene/analysis.hpp"
#include "scene/chroma_disk/scene.hpp"
#include "scene/gpu.hpp"

namespace chroma_rig {

using scene::chroma_disk::ChromaDiskParams;

inline constexpr uint32_t kCqtBins = 1296;
inline constexpr uint32_t kFoldBins = 144;

// What one ring holds: `capacity` rows of left then right bins (`stored_bins` each), and what its
// uniform block says (`bins`, `channels`), which a test may make disagree with the data.
struct RingData {
    std::vector<float> values;
    uint32_t frame_index = 0;
    uint32_t capacity = 1;
    uint32_t bins = 0;
    uint32_t channels = 2;
    uint32_t stored_bins = 0;
};

inline RingData ring_of(const std::vector<float>& left, const std::vector<float>& right) {
    RingData r;
    r.bins = r.stored_bins = static_cast<uint32_t>(left.size());
    r.values = left;
    r.values.insert(r.values.end(), right.begin(), right.end());
    return r;
}

inline RingData zero_ring(uint32_t bins) { return ring_of(std::vector<float>(bins, 0.0f), std::vector<float>(bins, 0.0f)); }

// Fold bin k lit in both ears, and the same pitch class in every constant-Q octave.
inline std::pair<RingData, RingData> one_pitch_class(uint32_t k, float level) {
    std::vector<float> fold(kFoldBins, 0.0f), cqt(kCqtBins, 0.0f);
    fold[k] = level;
    for (uint32_t o = 0; o < kCqtBins / kFoldBins; ++o) cqt[o * kFoldBins + k] = level;
    return {ring_of(cqt, cqt), ring_of(fold, fold)};
}

class Rig {
public:
    explicit Rig(gpu_test::GpuFixture& gpu, WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm)
        : gpu_(gpu), format_(format) {
        globals_layout_ = layout({{0, WGPUBufferBindingType_Uniform}}, "test globals layout");
        history_layout_ = layout({{0, WGPUBufferBindingType_ReadOnlyStorage}, {1, WGPUBufferBindingType_Uniform}},
                                 "test history layout");
        globals_ = gpu.make_buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, "test globals");
        globals_group_ = group(globals_layout_.get(), {globals_.get()});
    }

    scene::SceneInitContext init_context() const {
        scene::SceneInitContext c;
        c.instance = gpu_.instance();
        c.device = gpu_.device();
        c.queue = gpu_.queue();
        c.globals_layout = globals_layout_.get();
        c.stft_history_layout = history_layout_.get();
        c.cqt_history_layout = history_layout_.get();
        c.fold_history_layout = history_layout_.get();
        c.surface_format = format_;
        return c;
    }

    // A new scene with these controls, initialised, its rings filled and updated from a snapshot of
    // `fold_frames` fold frames; the target is width x height.
    void prepare(uint32_t width, uint32_t height, const ChromaDiskParams& params, const RingData& cqt,
                 const RingData& fold, std::size_t fold_frames = 8) {
        scene_ = std::make_unique<scene::chroma_disk::ChromaDiskScene>();
        scene_->params() = params;
        if (auto init = scene_->init(init_context()); !init) throw std::runtime_error(init.error().full());
        width_ = width;
        height_ = height;
        const float globals[4] = {1.0f, 1.0f / 60.0f, float(width), float(height)};
        wgpuQueueWriteBuffer(gpu_.queue(), globals_.get(), 0, globals, sizeof globals);
        cqt_ring_ = upload(cqt);
        fold_ring_ = upload(fold);
        cqt_ = cqt;
        fold_ = fold;

        const uint32_t n = fold.stored_bins;
        const uint32_t row = std::min(fold.frame_index, std::max(fold.capacity, 1u) - 1u) * n * 2;
        std::vector<float> left(fold.values.begin() + row, fold.values.begin() + row + n);
        std::vector<float> right(fold.values.begin() + row + n, fold.values.begin() + row + 2 * n);
        SnapshotBuilder builder;
        builder.cqt_index(8 * 512).fold_frames(fold_frames - 1, 0.0f, n);
        builder.cqt_index(8 * 512 + 512).fold(left, right);
        snapshot_ = builder.build();
        requirements_ = scene_->requirements();
        auto view = scene::SceneAnalysis::assemble(scope_, scope_, snapshot_, requirements_);
        if (!view) throw std::runtime_error(view.error().full());
        view_.emplace(std::move(*view));
        frame_ = {0, 0, float(width), float(height), float(width), float(height), 1.0f, 1.0f / 60.0f, 60.0f};
        scene_->update({frame_, *view_, gpu_.device(), gpu_.queue(), view_->epoch()});

        const std::vector<scene::GpuFeatureStreamBinding> streams{
            {feature::FeatureId::CqtMagnitudeStereo, view_->epoch(), 1, cqt_ring_.group.get()},
            {feature::FeatureId::CqtOctaveFoldStereo, view_->epoch(), 1, fold_ring_.group.get()}};
        auto assembled = scene::SceneGpuResources::assemble(view_->epoch(), requirements_, scene_->warmup(),
                                                            {globals_group_.get()}, streams);
        if (!std::holds_alternative<scene::SceneGpuResources>(assembled)) throw std::runtime_error("resources not ready");
        resources_ = std::get<scene::SceneGpuResources>(assembled);
        target_ = gpu_.make_target(width, height, format_);
    }

    // Records one pass that clears the target to green and lets the scene draw, and submits it.
    void render() {
        auto encoder = gpu_.encoder();
        WGPURenderPassColorAttachment attachment{};
        attachment.view = target_.view.get();
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {0.0, 1.0, 0.0, 1.0};  // green shows where nothing was drawn
        WGPURenderPassDescriptor descriptor{};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        {
            wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
            scene_->render(pass.get(), {frame_, *view_, *resources_, view_->epoch()});
            wgpuRenderPassEncoderEnd(pass.get());
        }
        gpu_.submit(std::move(encoder));
    }

    // Blocks until the GPU finished everything submitted so far: one pixel of the target is copied
    // out and the copy waited for.
    void finish() {
        auto staging = gpu_.make_buffer(256, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, "test finish");
        auto encoder = gpu_.encoder();
        WGPUTexelCopyTextureInfo source{target_.texture.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUTexelCopyBufferInfo destination{{0, 256, 1}, staging.get()};
        WGPUExtent3D extent{1, 1, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
        gpu_.submit(std::move(encoder));
        (void)gpu_.map_and_copy(staging.get(), 4);
    }

    // RGBA bytes of the target, top row first.
    std::vector<uint8_t> pixels() { return gpu_.read_texture(target_); }

    std::vector<uint8_t> draw(uint32_t width, uint32_t height, const ChromaDiskParams& params, const RingData& cqt,
                              const RingData& fold, std::size_t fold_frames = 8) {
        prepare(width, height, params, cqt, fold, fold_frames);
        render();
        return pixels();
    }

    float fold_average_drive() const { return scene_->fold_average_drive(); }

    // The reference of what the last prepared frame should show.
    chroma_reference::Shader reference(const ChromaDiskParams& params) const {
        const auto u = scene::chroma_disk::uniform_values(params, scene_->fold_average_drive());
        chroma_reference::Params p;
        std::memcpy(&p, u.data(), sizeof p);
        auto ring = [](const RingData& r) {
            return chroma_reference::Ring{r.values, r.frame_index, r.capacity, r.bins, r.channels};
        };
        return chroma_reference::Shader(ring(cqt_), ring(fold_), p, float(width_), float(height_));
    }

private:
    struct GpuRing {
        wgpu::Buffer storage;
        wgpu::Buffer uniforms;
        wgpu::BindGroup group;
    };

    wgpu::BindGroupLayout layout(std::vector<std::pair<uint32_t, WGPUBufferBindingType>> entries, const char* label) {
        std::vector<WGPUBindGroupLayoutEntry> e(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            e[i].binding = entries[i].first;
            e[i].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
            e[i].buffer.type = entries[i].second;
        }
        WGPUBindGroupLayoutDescriptor d{};
        d.label = wgpu::str(label);
        d.entryCount = e.size();
        d.entries = e.data();
        return wgpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(gpu_.device(), &d));
    }

    wgpu::BindGroup group(WGPUBindGroupLayout l, std::vector<WGPUBuffer> buffers) {
        std::vector<WGPUBindGroupEntry> e(buffers.size());
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            e[i].binding = static_cast<uint32_t>(i);
            e[i].buffer = buffers[i];
            e[i].size = WGPU_WHOLE_SIZE;
        }
        WGPUBindGroupDescriptor d{};
        d.layout = l;
        d.entryCount = e.size();
        d.entries = e.data();
        return wgpu::BindGroup(wgpuDeviceCreateBindGroup(gpu_.device(), &d));
    }

    GpuRing upload(const RingData& r) {
        GpuRing g;
        const uint64_t size = std::max<uint64_t>(r.values.size() * 4, 16);
        g.storage = gpu_.make_buffer(size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "test ring");
        if (!r.values.empty()) wgpuQueueWriteBuffer(gpu_.queue(), g.storage.get(), 0, r.values.data(), r.values.size() * 4);
        g.uniforms = gpu_.make_buffer(32, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, "test audio uniforms");
        const uint32_t block[8] = {r.frame_index, r.capacity, r.bins, r.channels, std::bit_cast<uint32_t>(48000.0f), 512,
                                   std::bit_cast<uint32_t>(512.0f / 48000.0f), 0};
        wgpuQueueWriteBuffer(gpu_.queue(), g.uniforms.get(), 0, block, sizeof block);
        g.group = group(history_layout_.get(), {g.storage.get(), g.uniforms.get()});
        return g;
    }

    gpu_test::GpuFixture& gpu_;
    WGPUTextureFormat format_;
    wgpu::BindGroupLayout globals_layout_, history_layout_;
    wgpu::Buffer globals_;
    wgpu::BindGroup globals_group_;
    std::unique_ptr<scene::chroma_disk::ChromaDiskScene> scene_;
    GpuRing cqt_ring_, fold_ring_;
    RingData cqt_, fold_;
    analysis::store::FeatureStoreSnapshot snapshot_;
    scene::SceneRequirements requirements_;
    std::vector<float> scope_ = std::vector<float>(16, 0.0f);
    std::optional<scene::SceneAnalysis> view_;
    std::optional<scene::SceneGpuResources> resources_;
    scene::SceneFrame frame_;
    gpu_test::Target target_;
    uint32_t width_ = 0, height_ = 0;
};

// Largest channel difference between an RGBA image and the reference, in 1/255 steps. The reference
// is sampled at the pixel's centre and an eighth of a pixel around it, and a channel counts as equal
// anywhere within the range of those samples: where a sharp edge crosses a pixel the two
// rasterisations may put it a hair apart; elsewhere the range is a single value.
inline int worst_difference(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                            const chroma_reference::Shader& ref) {
    int worst = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* px = &rgba[(std::size_t(y) * width + x) * 4];
            std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
            for (float jx : {-0.125f, 0.0f, 0.125f}) {
                for (float jy : {-0.125f, 0.0f, 0.125f}) {
                    const auto e = chroma_reference::to_unorm8(
                        ref.shade_uv((float(x) + 0.5f + jx) / float(width), 1.0f - (float(y) + 0.5f + jy) / float(height)));
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], int(e[c]));
                        hi[c] = std::max(hi[c], int(e[c]));
                    }
                }
            }
            for (int c = 0; c < 3; ++c) worst = std::max({worst, lo[c] - int(px[c]), int(px[c]) - hi[c]});
            worst = std::max(worst, std::abs(int(px[3]) - 255));
        }
    }
    return worst;
}

}  // namespace chroma_rig
