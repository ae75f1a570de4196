// Pins the layouts of our WebGPU declarations against the Dawn build we ship: sizes and offsets
// measured on it, and each layout we pass checked by behaviour on the headless device.
#include <gtest/gtest.h>

#include <cstddef>

#include "../support/gpu_fixture.hpp"
#include "gpu/webgpu.hpp"

namespace {

using gpu_test::test_gpu;

// Each assertion stops the build when a declared structure size or field offset differs from the
// value measured on the library build.
static_assert(sizeof(WGPUStringView) == 16);
static_assert(sizeof(WGPULimits) == 152);
static_assert(offsetof(WGPULimits, maxUniformBufferBindingSize) == 64);
static_assert(offsetof(WGPULimits, maxBufferSize) == 96);
static_assert(offsetof(WGPULimits, maxImmediateSize) == 148);
static_assert(sizeof(WGPUCompatibilityModeLimits) == 32);
// The bind-group entry offsets place bindingArraySize between visibility and buffer; a later test
// checks by behaviour that visibility is read where these offsets put it.
static_assert(offsetof(WGPUBindGroupLayoutEntry, visibility) == 16);
static_assert(offsetof(WGPUBindGroupLayoutEntry, bindingArraySize) == 24);
static_assert(offsetof(WGPUBindGroupLayoutEntry, buffer) == 32);
static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
// immediateSize at offset 40 in a 48-byte descriptor makes it the last field.
static_assert(offsetof(WGPUPipelineLayoutDescriptor, immediateSize) == 40);
static_assert(sizeof(WGPUPipelineLayoutDescriptor) == 48);
static_assert(sizeof(WGPURequestAdapterOptions) == 32);
static_assert(sizeof(WGPUDeviceDescriptor) == 144);
static_assert(sizeof(WGPUSurfaceConfiguration) == 64);
static_assert(sizeof(WGPUSurfaceCapabilities) == 64);
static_assert(sizeof(WGPUTextureDescriptor) == 80);
static_assert(sizeof(WGPUTextureViewDescriptor) == 64);
static_assert(sizeof(WGPURenderPassColorAttachment) == 72);
static_assert(sizeof(WGPURenderPipelineDescriptor) == 168);
static_assert(sizeof(WGPUSamplerDescriptor) == 64);
static_assert(sizeof(WGPUAdapterInfo) == 96);
static_assert(sizeof(WGPUBindGroupEntry) == 56);

// Reads adapter info and limits through our declarations and checks that the values are plausible,
// which they would not be if fields were shifted.
TEST(WebGpuLayout, AdapterIsVulkanAtCoreWithItsInfoAndLimitsReadable) {
    auto& gpu = test_gpu();
    WGPUAdapterInfo info{};
    // wgpuAdapterGetInfo fills the struct, including strings that the library allocates.
    ASSERT_EQ(wgpuAdapterGetInfo(gpu.adapter(), &info), WGPUStatus_Success);
    EXPECT_EQ(info.backendType, WGPUBackendType_Vulkan);
    EXPECT_FALSE(wgpu::to_string(info.device).empty());
    // Releases those library-owned strings; it must come after the last use of info.device.
    wgpuAdapterInfoFreeMembers(info);

    // Guard bytes after the struct stay untouched: the library writes exactly 152 bytes.
    struct {
        WGPULimits limits;
        unsigned char guard[64];
    } probe{};
    // probe{} zeroes both the limits and the guard, and the guard is then filled with a fixed
    // pattern. If the library wrote more bytes than our 152-byte WGPULimits, the write would run
    // into the guard and change a byte.
    std::memset(probe.guard, 0xA5, sizeof probe.guard);
    ASSERT_EQ(wgpuAdapterGetLimits(gpu.adapter(), &probe.limits), WGPUStatus_Success);
    for (unsigned char byte : probe.guard) ASSERT_EQ(byte, 0xA5);
    EXPECT_GE(probe.limits.maxTextureDimension2D, 8192u);
    EXPECT_GE(probe.limits.maxBindGroups, 4u);
    EXPECT_GE(probe.limits.maxColorAttachments, 8u);
    // 256u << 20 is 256 MiB and 128u << 20 is 128 MiB.
    EXPECT_GE(probe.limits.maxBufferSize, 256u << 20);
    EXPECT_GE(probe.limits.maxStorageBufferBindingSize, 128u << 20);
    const uint32_t alignment = probe.limits.minUniformBufferOffsetAlignment;
    // The alignment must be a power of two between 4 and 256: x & (x - 1) clears the lowest set
    // bit, so 256 & 255 is 0 while 48 & 47 is 32.
    EXPECT_TRUE(alignment >= 4 && alignment <= 256 && (alignment & (alignment - 1)) == 0) << alignment;
    EXPECT_EQ(probe.limits.maxVertexBuffers, 8u);
    EXPECT_LE(probe.limits.maxImmediateSize, 1024u);
    // Full WebGPU on this adapter: the features the renderer and the scenes rely on.
    EXPECT_TRUE(wgpuAdapterHasFeature(gpu.adapter(), WGPUFeatureName_Float32Filterable));
    EXPECT_TRUE(wgpuAdapterHasFeature(gpu.adapter(), WGPUFeatureName_TimestampQuery));
}

// The clear colour of one pixel in each format comes back with that format's byte order: proves
// the format numbers and the copy layout.
TEST(WebGpuLayout, TextureFormatNumbersMatchTheirByteOrder) {
    // Each case clears a 1 x 1 target of its format to the colour, submits, and reads the single
    // pixel back as raw bytes in memory order.
    auto& gpu = test_gpu();
    struct Case {
        WGPUTextureFormat format;
        WGPUColor color;
        std::vector<uint8_t> bytes;
    };
    // BGRA formats store blue first, so the red clear reads back as 0, 0, 255, 255.
    const std::vector<Case> cases = {
        {WGPUTextureFormat_RGBA8Unorm, {1, 0, 0, 1}, {255, 0, 0, 255}},
        {WGPUTextureFormat_BGRA8Unorm, {1, 0, 0, 1}, {0, 0, 255, 255}},
        // Linear 0.5 is stored as sRGB code 188.
        {WGPUTextureFormat_RGBA8UnormSrgb, {0.5, 0, 1, 1}, {188, 0, 255, 255}},
        {WGPUTextureFormat_BGRA8UnormSrgb, {0.5, 0, 1, 1}, {255, 0, 188, 255}},
        // Half floats 1.0, 0.5, 0, 1.0, little-endian.
        {WGPUTextureFormat_RGBA16Float, {1, 0.5, 0, 1}, {0x00, 0x3C, 0x00, 0x38, 0, 0, 0x00, 0x3C}},
    };
    for (const auto& c : cases) {
        // Names the format in any failure raised during this iteration.
        SCOPED_TRACE(gpu::texture_format_name(c.format));
        auto target = gpu.make_target(1, 1, c.format);
        auto encoder = gpu.encoder();
        gpu.clear(encoder.get(), target.view.get(), c.color);
        gpu.submit(std::move(encoder));
        EXPECT_EQ(gpu.read_texture(target), c.bytes);
    }
    // No error may reach the uncaptured-error count while clearing and reading, or a matching byte
    // check could hide a failed operation.
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

// A bind-group layout entry with bindingArraySize after visibility, and a pipeline layout ending
// with immediateSize, are accepted and match a shader that uses them in both stages.
TEST(WebGpuLayout, BindGroupAndPipelineLayoutsAreReadAsDeclared) {
    auto& gpu = test_gpu();
    // Value-initialised, so every field not set below is zero. Binding 0 is a uniform buffer seen
    // by both stages, and binding 1 is a read-only storage buffer seen by the fragment stage only.
    WGPUBindGroupLayoutEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    entries[0].buffer.type = WGPUBufferBindingType_Uniform;
    entries[1].binding = 1;
    entries[1].visibility = WGPUShaderStage_Fragment;
    entries[1].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    WGPUBindGroupLayoutDescriptor layout_descriptor{};
    layout_descriptor.label = wgpu::str("layout probe");
    layout_descriptor.entryCount = 2;
    layout_descriptor.entries = entries;
    // create_checked gives either the object or an error whose full() text is printed on failure.
    auto layout = gpu::create_checked(gpu.instance(), gpu.device(), "bind group layout", [&] {
        return wgpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(gpu.device(), &layout_descriptor));
    });
    ASSERT_TRUE(layout) << layout.error().full();

    // pipeline_layout_descriptor points into this array, so replacing layouts[0] later changes
    // what the next pipeline layout is built from.
    WGPUBindGroupLayout layouts[] = {layout->get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{};
    pipeline_layout_descriptor.label = wgpu::str("pipeline layout probe");
    pipeline_layout_descriptor.bindGroupLayoutCount = 1;
    pipeline_layout_descriptor.bindGroupLayouts = layouts;
    pipeline_layout_descriptor.immediateSize = 0;
    auto pipeline_layout = gpu::create_checked(gpu.instance(), gpu.device(), "pipeline layout", [&] {
        return wgpu::PipelineLayout(wgpuDeviceCreatePipelineLayout(gpu.device(), &pipeline_layout_descriptor));
    });
    ASSERT_TRUE(pipeline_layout) << pipeline_layout.error().full();

    // The vertex shader draws one triangle that covers the viewport: i = 0, 1, 2 give (-1, -1),
    // (3, -1) and (-1, 3). scale is read in both stages and values only in the fragment stage,
    // matching the declared visibility.
    auto module = gpu.shader("layout probe shader", R"(
        @group(0) @binding(0) var<uniform> scale: vec4<f32>;
        @group(0) @binding(1) var<storage, read> values: array<f32>;
        @vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
            let x = f32(i & 1u) * 4.0 - 1.0;
            let y = f32(i >> 1u) * 4.0 - 1.0;
            return vec4<f32>(x * scale.x, y, 0.0, 1.0);
        }
        @fragment fn fs_main() -> @location(0) vec4<f32> {
            return vec4<f32>(values[0], scale.y, 0.0, 1.0);
        }
    )");
    ASSERT_TRUE(module) << module.error().full();
    WGPUColorTargetState target{};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = module->get();
    fragment.entryPoint = wgpu::str("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor pipeline{};
    pipeline.label = wgpu::str("layout probe pipeline");
    pipeline.layout = pipeline_layout->get();
    pipeline.vertex.module = module->get();
    pipeline.vertex.entryPoint = wgpu::str("vs_main");
    pipeline.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipeline.primitive.frontFace = WGPUFrontFace_CCW;
    pipeline.primitive.cullMode = WGPUCullMode_None;
    pipeline.multisample.count = 1;
    // Enables every sample bit; with a count of 1 only the lowest bit matters.
    pipeline.multisample.mask = 0xFFFFFFFFu;
    pipeline.fragment = &fragment;
    auto created = gpu.render_pipeline(pipeline);
    EXPECT_TRUE(created) << created.error().full();

    // The same pipeline against a layout whose storage binding is hidden from the fragment stage
    // must fail inside the scope: the visibility field is really read where we write it.
    entries[1].visibility = WGPUShaderStage_Vertex;
    // layout_descriptor still points at entries, so this layout is built with the narrowed
    // visibility. Creating it is valid; the mismatch shows only when the pipeline is checked
    // against the shader.
    auto narrow = gpu::create_checked(gpu.instance(), gpu.device(), "bind group layout", [&] {
        return wgpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(gpu.device(), &layout_descriptor));
    });
    ASSERT_TRUE(narrow);
    layouts[0] = narrow->get();
    auto narrow_layout = gpu::create_checked(gpu.instance(), gpu.device(), "pipeline layout", [&] {
        return wgpu::PipelineLayout(wgpuDeviceCreatePipelineLayout(gpu.device(), &pipeline_layout_descriptor));
    });
    ASSERT_TRUE(narrow_layout);
    pipeline.layout = narrow_layout->get();
    auto refused = gpu.render_pipeline(pipeline);
    ASSERT_FALSE(refused);
    // The text must come from the render-pipeline step, so a failure in one of the layout steps
    // would not match.
    EXPECT_NE(refused.error().full().find("render pipeline failed (validation error)"), std::string::npos)
        << refused.error().full();
    // Zero uncaptured errors shows that the validation error was reported through the result and
    // did not escape the scope.
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

TEST(WebGpuLayout, BrokenShaderFailsInsideItsErrorScope) {
    auto& gpu = test_gpu();
    // `final` is a reserved word in WGSL.
    auto module = gpu.shader("reserved word probe", "fn f() -> f32 { let final = 1.0; return final; }");
    ASSERT_FALSE(module);
    EXPECT_NE(module.error().full().find("shader module \"reserved word probe\" failed"), std::string::npos)
        << module.error().full();
    EXPECT_EQ(gpu.errors(), 0) << "the scope caught it, not the uncaptured-error callback";
}

// The work-done callback of this build takes a message before its userdata: the userdata arrive
// where we declare them.
TEST(WebGpuLayout, WorkDoneCallbackReceivesItsUserdata) {
    auto& gpu = test_gpu();
    struct Seen {
        bool done = false;
        WGPUQueueWorkDoneStatus status{};
        void* second = nullptr;
    } seen;
    int marker = 0;
    // Submitting an empty command buffer gives the queue work to complete, so the work-done
    // callback has something to report.
    auto encoder = gpu.encoder();
    gpu.submit(std::move(encoder));
    // The fields in order are no chain, a mode that delivers the callback while the instance
    // processes events, the callback, then userdata1 and userdata2. The callback stores its second
    // userdata so the test can see which pointer arrived where.
    WGPUQueueWorkDoneCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents,
                                           [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* a, void* b) {
                                               auto* s = static_cast<Seen*>(a);
                                               s->status = status;
                                               s->second = b;
                                               s->done = true;
                                           },
                                           &seen, &marker};
    wgpuQueueOnSubmittedWorkDone(gpu.queue(), callback);
    // wait_until is given the instance and the flag, and gives up after ten seconds instead of
    // hanging.
    ASSERT_TRUE(gpu::wait_until(gpu.instance(), seen.done, std::chrono::seconds(10)));
    EXPECT_EQ(seen.status, WGPUQueueWorkDoneStatus_Success);
    // seen.second equal to &marker shows that the second userdata lands in the last parameter; a
    // shifted parameter list would put some other pointer there.
    EXPECT_EQ(seen.second, &marker);
}

}  // namespace
