// The Chroma 2 scene on the headless GPU, driven through the scene interface as the host drives it:
// the manager's active scene gets the host's init context, a stream of constant-Q frames through
// `update`, the assembled resources in `render`, and draws into an offscreen target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "../../support/snapshot_builder.hpp"
#include "render_harness.hpp"
#include "scene/analysis.hpp"
#include "scene/chroma_disk2/scene.hpp"
#include "scene/gpu.hpp"
#include "scene/manager.hpp"

namespace {

using namespace chroma2_test;
namespace c2 = scene::chroma_disk2;

// The A major triad (pitch classes A, C#, E at fold bins 0, 48, 84) in octaves 1 to 7.
std::vector<float> triad_frame() {
    std::vector<float> cqt(c2::kTotalBins, 0.0f);
    for (int o = 1; o < 8; ++o) {
        for (int k : {0, 48, 84}) cqt[o * 144 + k] = 1.0f;
    }
    return cqt;
}

// The host's side: globals layout and group (borrowed from the render harness), the frame clock,
// the snapshot stream and the pass.
class Host {
public:
    explicit Host(WGPUTextureFormat format) : harness_(format), format_(format) {}

    scene::SceneInitContext init_context() const { return harness_.context(); }

    // `frames` updates, each with the next constant-Q frame (one hop later) of the same content.
    void feed(scene::Scene& s, const std::vector<float>& cqt, int frames) {
        auto& gpu = gpu_test::test_gpu();
        for (int i = 0; i < frames; ++i) {
            SnapshotBuilder b;
            b.cqt_frame(512 * uint64_t(++frame_), cqt, cqt).cqt_complex(cqt.size());
            const auto snapshot = b.build();
            const std::vector<float> scope(8192, 0.0f);
            auto view = scene::SceneAnalysis::assemble(scope, scope, snapshot, s.requirements());
            ASSERT_TRUE(view.has_value()) << view.error().full();
            scene::SceneFrame f{0, 0, 192, 192, 192, 192, frame_ / 60.0f, 1.0f / 60.0f, 60.0f};
            s.update({f, *view, gpu.device(), gpu.queue(), view->epoch()});
            last_view_.emplace(std::move(*view));
        }
    }

    // One pass cleared to magenta in which the scene draws; the target's bytes.
    std::vector<uint8_t> render(scene::Scene& s, uint32_t width, uint32_t height) {
        auto& gpu = gpu_test::test_gpu();
        auto assembled = scene::SceneGpuResources::assemble(last_view_->epoch(), s.requirements(), s.warmup(),
                                                            {harness_.globals_group()}, {});
        EXPECT_TRUE(std::holds_alternative<scene::SceneGpuResources>(assembled));
        const auto& resources = std::get<scene::SceneGpuResources>(assembled);
        harness_.write_globals(1.0f, width, height);
        auto target = gpu.make_target(width, height, format_);
        auto encoder = gpu.encoder();
        WGPURenderPassColorAttachment attachment{};
        attachment.view = target.view.get();
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {1.0, 0.0, 1.0, 1.0};
        WGPURenderPassDescriptor descriptor{};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        {
            wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
            scene::SceneFrame f{0, 0, float(width), float(height), float(width), float(height), 1.0f, 1.0f / 60.0f,
                                60.0f};
            s.render(pass.get(), {f, *last_view_, resources, last_view_->epoch()});
            wgpuRenderPassEncoderEnd(pass.get());
        }
        gpu.submit(std::move(encoder));
        return gpu.read_texture(target);
    }

private:
    Chroma2Renderer harness_;
    WGPUTextureFormat format_;
    uint64_t frame_ = 0;
    std::optional<scene::SceneAnalysis> last_view_;
};

// The gates that wait for hearing and tonality data are opened, as a user can in the panel, so
// the constant-Q frames alone light the disk.
scene::Scene& chroma2_of(scene::SceneManager& manager) {
    scene::Scene& s = manager.active_scene();
    EXPECT_EQ(s.id(), "chroma_disk2");
    EXPECT_TRUE(s.restore_settings(scene::Json::parse(R"({"params": {"audibility_amount": 0, "tonal_gating": 0}})")));
    return s;
}

// Mean linear luminance of the pixels inside the disk whose angle is within `half_width` fold
// bins of `bin`.
float sector_luminance(const Image& image, float bin, float half_width) {
    double sum = 0.0;
    int count = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const auto d = disk_point(image.width, image.height, float(x), float(y));
            if (d.radius < 0.1f || d.radius > 0.35f) continue;
            float off = std::fabs(d.turns * 144.0f - bin);
            off = std::min(off, 144.0f - off);
            if (off > half_width) continue;
            sum += pixel_luminance(image, x, y);
            ++count;
        }
    }
    EXPECT_GT(count, 0);
    return count == 0 ? 0.0f : float(sum / count);
}

TEST(Chroma2SceneGpu, ManagerDrivenSceneDrawsTheChordAtItsPitchClasses) {
    auto& gpu = gpu_test::test_gpu();
    const int errors_before = gpu.errors();
    Host host(WGPUTextureFormat_RGBA8UnormSrgb);
    scene::SceneManager manager;
    scene::Scene& s = chroma2_of(manager);
    auto init = s.init(host.init_context());
    ASSERT_TRUE(init.has_value()) << init.error().full();
    host.feed(s, triad_frame(), 30);
    const Image image{192, 192, host.render(s, 192, 192)};
    save_png(image, "chroma2_scene_triad");
    EXPECT_EQ(gpu.errors(), errors_before) << gpu.last_error();

    // Every pixel drawn (no magenta clear colour left), and the three spokes (about 4% of the frame)
    // stand off the background.
    int lit = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            ASSERT_FALSE(image.at(x, y, 0) == 255 && image.at(x, y, 1) == 0 && image.at(x, y, 2) == 255) << x << "," << y;
            const auto d = disk_point(image.width, image.height, float(x), float(y));
            if (srgb_distance(image, x, y, background_gradient(d.radius, 0.0f)) > 12.0f) ++lit;
        }
    }
    EXPECT_GT(lit, int(image.width * image.height / 50));

    // The three pitch classes are brighter than the angles between them.
    for (float chord : {0.0f, 48.0f, 84.0f}) {
        for (float gap : {24.0f, 66.0f, 114.0f}) {
            EXPECT_GT(sector_luminance(image, chord, 3.0f), 1.5f * sector_luminance(image, gap, 3.0f))
                << "chord bin " << chord << " against " << gap;
        }
    }
}

TEST(Chroma2SceneGpu, FloatTargetHoldsNoNanOrInfinity) {
    Host host(WGPUTextureFormat_RGBA16Float);
    scene::SceneManager manager;
    scene::Scene& s = chroma2_of(manager);
    ASSERT_TRUE(s.init(host.init_context()).has_value());
    // A loud, dense frame as well as silence after it.
    host.feed(s, std::vector<float>(c2::kTotalBins, 1e6f), 10);
    for (auto [width, height] : {std::pair{320u, 180u}, std::pair{180u, 320u}}) {
        const auto bytes = host.render(s, width, height);
        std::vector<uint16_t> halves(bytes.size() / 2);
        std::memcpy(halves.data(), bytes.data(), halves.size() * 2);
        int bad = 0;
        for (uint16_t h : halves) bad += (h & 0x7C00u) == 0x7C00u;
        EXPECT_EQ(bad, 0) << width << "x" << height;
    }
}

TEST(Chroma2SceneGpu, FailedInitLeavesNoStateAndALaterInitRecovers) {
    auto& gpu = gpu_test::test_gpu();
    Host host(WGPUTextureFormat_RGBA8UnormSrgb);
    scene::SceneManager manager;
    scene::Scene& s = chroma2_of(manager);
    auto& chroma2 = dynamic_cast<c2::ChromaDisk2Scene&>(s);
    ASSERT_TRUE(s.init(host.init_context()).has_value());
    ASSERT_TRUE(chroma2.has_gpu());

    // A colour target the pipeline cannot blend into (32-bit float) fails validation.
    const int errors_before = gpu.errors();
    auto context = host.init_context();
    context.surface_format = WGPUTextureFormat_RGBA32Float;
    auto failed = s.init(context);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().full().find("render pipeline \"chroma disk 2 render pipeline\" failed"), std::string::npos)
        << failed.error().full();
    EXPECT_FALSE(chroma2.has_gpu());
    EXPECT_EQ(gpu.errors(), errors_before) << "the error stayed inside the scopes";

    // Without a state, update and render do nothing: the clear colour stays everywhere.
    host.feed(s, triad_frame(), 2);
    const Image blank{64, 64, host.render(s, 64, 64)};
    for (std::size_t i = 0; i < blank.rgba.size(); i += 4) {
        ASSERT_EQ(blank.rgba[i], 255);
        ASSERT_EQ(blank.rgba[i + 1], 0);
    }

    ASSERT_TRUE(s.init(host.init_context()).has_value());
    EXPECT_TRUE(chroma2.has_gpu());
    host.feed(s, triad_frame(), 2);
    const Image drawn{64, 64, host.render(s, 64, 64)};
    EXPECT_NE(drawn.rgba[0], 255);
}

}  // namespace
