// The Chroma 2 GPU pipeline: the program text, its compilation, the object set `init` builds,
// `render` before `init`, binding sizes, and independence from the clock.
#include <gtest/gtest.h>

#include <string>

#include "render_harness.hpp"
#include "scene/chroma_disk2/pipeline.hpp"
#include "scene/chroma_disk2/shader.hpp"

namespace {

using namespace chroma2_test;
namespace c2 = scene::chroma_disk2;

TEST(Chroma2Shader, TemplateHeadIsTheFiveConstantLines) {
    const std::string& text = c2::shader_template();
    ASSERT_GE(text.size(), c2::kShaderHead.size());
    EXPECT_EQ(text.substr(0, c2::kShaderHead.size()), c2::kShaderHead);
    EXPECT_EQ(std::string(c2::kShaderHead),
              "const FOLD_BINS: u32 = {}u;\n"
              "const OCTAVES: u32 = {}u;\n"
              "const TOTAL_BINS: u32 = {}u;\n"
              "const ROUGHNESS_PROFILE_VECS: u32 = {}u;\n"
              "const ONSET_PROFILE_VECS: u32 = {}u;\n");
    // The program: the full-screen triangle's vertex stage, then the template with its head filled.
    const std::string source = c2::shader_source();
    const std::size_t head_at = source.find("const FOLD_BINS: u32 = ");
    ASSERT_NE(head_at, std::string::npos);
    EXPECT_NE(source.substr(0, head_at).find("fn vs_main("), std::string::npos);
    EXPECT_EQ(source.substr(head_at, 160),
              std::string("const FOLD_BINS: u32 = 144u;\n"
                          "const OCTAVES: u32 = 9u;\n"
                          "const TOTAL_BINS: u32 = 1296u;\n"
                          "const ROUGHNESS_PROFILE_VECS: u32 = 36u;\n"
                          "const ONSET_PROFILE_VECS: u32 = 1152u;\n")
                  .substr(0, 160));
    // Only the head is formatted: the rest of the program is the template's text unchanged.
    const std::size_t head_end = source.find("\n\n", head_at);
    EXPECT_EQ(source.substr(head_end), text.substr(text.find("\n\n")));
}

TEST(Chroma2Shader, FormatHeadFillsOnlyThePlaceholdersItHasValuesFor) {
    EXPECT_EQ(c2::format_head("a {}u; b {}u; fn f() {}", {7, 12}), "a 7u; b 12u; fn f() {}");
    EXPECT_EQ(c2::format_head("{}{}", {1}), "1{}");
    EXPECT_EQ(c2::format_head("no holes", {3}), "no holes");
}

// Every message the WGSL compiler gives about the program (errors, warnings, notes).
std::vector<std::string> compilation_messages(WGPUShaderModule module) {
    auto& gpu = gpu_test::test_gpu();
    struct Answer {
        bool done = false;
        std::vector<std::string> messages;
    } answer;
    WGPUCompilationInfoCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_AllowProcessEvents;
    callback.callback = [](WGPUCompilationInfoRequestStatus, const WGPUCompilationInfo* info, void* user,
                           void*) {
        auto* a = static_cast<Answer*>(user);
        for (size_t i = 0; info != nullptr && i < info->messageCount; ++i) {
            const auto& m = info->messages[i];
            a->messages.push_back(std::to_string(m.lineNum) + ":" + std::to_string(m.linePos) + " " +
                                  wgpu::to_string(m.message));
        }
        a->done = true;
    };
    callback.userdata1 = &answer;
    wgpuShaderModuleGetCompilationInfo(module, callback);
    EXPECT_TRUE(gpu::wait_until(gpu.instance(), answer.done, gpu::READBACK_TIMEOUT));
    return answer.messages;
}

TEST(Chroma2Pipeline, ProgramCompilesWithoutAnyMessage) {
    auto& gpu = gpu_test::test_gpu();
    auto module = gpu.shader(c2::kShaderLabel, c2::shader_source());
    ASSERT_TRUE(module) << module.error().full();
    EXPECT_TRUE(compilation_messages(module->get()).empty());

    // The check sees messages at all: a broken variant reports one.
    auto broken = c2::shader_source();
    broken.replace(broken.find("let uv = frag.uv;"), 17, "let uv = frag.uvw;");
    wgpuDevicePushErrorScope(gpu.device(), WGPUErrorFilter_Validation);
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = wgpu::str(broken);
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &wgsl.chain;
    wgpu::ShaderModule bad(wgpuDeviceCreateShaderModule(gpu.device(), &descriptor));
    EXPECT_FALSE(compilation_messages(bad.get()).empty());
    EXPECT_FALSE(gpu::pop_error_scopes(gpu.instance(), gpu.device(), "broken shader"));
}

TEST(Chroma2Pipeline, InitBuildsEveryObjectWithoutValidationErrors) {
    auto& gpu = gpu_test::test_gpu();
    Chroma2Renderer renderer;  // builds its state through init
    auto built = c2::create_gpu_state(renderer.context());
    ASSERT_TRUE(built) << built.error().full();
    const auto& state = *built;
    EXPECT_TRUE(state.pipeline && state.helix_buffer && state.uniform_buffer && state.bind_group);
    EXPECT_EQ(wgpuBufferGetSize(state.helix_buffer.get()), 5184u);
    // `SceneUniforms` (20,336 bytes), then the fold block (1,728 bytes), the reach block (592
    // bytes) and the bloom block (512 bytes) derived at upload, and the helix again (5,184 bytes).
    EXPECT_EQ(wgpuBufferGetSize(state.uniform_buffer.get()), 28352u);
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

TEST(Chroma2Pipeline, RenderBeforeInitRecordsNothing) {
    auto& gpu = gpu_test::test_gpu();
    Chroma2Renderer renderer;
    renderer.state().reset();  // as before the first init
    // The pass only clears: the target keeps the clear colour (magenta) everywhere.
    const Image image = renderer.render(silent_helix(), resting_uniforms(), 16, 16);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(image.at(x, y, 0), 255);
            ASSERT_EQ(image.at(x, y, 1), 0);
            ASSERT_EQ(image.at(x, y, 2), 255);
        }
    }
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

TEST(Chroma2Pipeline, SecondInitReplacesTheWholeSetAndStartsZeroFilled) {
    auto& gpu = gpu_test::test_gpu();
    const int errors = gpu.errors();
    Chroma2Renderer renderer;
    Helix helix = silent_helix();
    helix[3 * 144 + 36] = 4.0f;
    SceneUniforms u = resting_uniforms();
    u.root.w = 1.0f;
    const Image before = renderer.render(helix, u, 64, 64);

    const WGPUBuffer old_helix = renderer.state()->helix_buffer.get();
    const WGPUBuffer old_uniforms = renderer.state()->uniform_buffer.get();
    const WGPUBindGroup old_group = renderer.state()->bind_group.get();
    auto rebuilt = c2::create_gpu_state(renderer.context());
    ASSERT_TRUE(rebuilt) << rebuilt.error().full();
    renderer.state().reset();
    renderer.state().emplace(std::move(*rebuilt));
    EXPECT_NE(renderer.state()->helix_buffer.get(), old_helix);
    EXPECT_NE(renderer.state()->uniform_buffer.get(), old_uniforms);
    EXPECT_NE(renderer.state()->bind_group.get(), old_group);
    // The new buffers hold zeros until the next update: the frame equals one drawn from zeros.
    const Image fresh = renderer.render_without_update(64, 64);
    const Image zeros = renderer.render(silent_helix(), SceneUniforms{}, 64, 64);
    EXPECT_EQ(fresh.rgba, zeros.rgba);
    // The new set draws the same picture from the same data.
    const Image after = renderer.render(helix, u, 64, 64);
    EXPECT_EQ(before.rgba, after.rgba);
    EXPECT_EQ(gpu.errors(), errors) << gpu.last_error();
}

// A bind group over buffers of the given sizes, used for one draw inside an error scope.
util::Result<void> draw_with_buffer_sizes(uint64_t helix_bytes, uint64_t uniform_bytes) {
    auto& gpu = gpu_test::test_gpu();
    Chroma2Renderer renderer;
    auto layout = c2::create_scene_layout(gpu.device());
    auto helix = gpu.make_buffer(helix_bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    auto uniforms = gpu.make_buffer(uniform_bytes, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    auto target = gpu.make_target(8, 8, WGPUTextureFormat_RGBA8UnormSrgb);
    wgpuDevicePushErrorScope(gpu.device(), WGPUErrorFilter_Validation);
    WGPUBindGroupEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].buffer = helix.get();
    entries[0].size = WGPU_WHOLE_SIZE;
    entries[1].binding = 1;
    entries[1].buffer = uniforms.get();
    entries[1].size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor group{};
    group.layout = layout.get();
    group.entryCount = 2;
    group.entries = entries;
    wgpu::BindGroup bind_group(wgpuDeviceCreateBindGroup(gpu.device(), &group));
    auto encoder = gpu.encoder();
    WGPURenderPassColorAttachment attachment{};
    attachment.view = target.view.get();
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pass{};
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    wgpu::RenderPass render_pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
    wgpuRenderPassEncoderSetPipeline(render_pass.get(), renderer.state()->pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(render_pass.get(), 0, renderer.globals_group(), 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(render_pass.get(), 1, bind_group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(render_pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(render_pass.get());
    render_pass.reset();
    wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    return gpu::pop_error_scopes(gpu.instance(), gpu.device(), "draw");
}

TEST(Chroma2Pipeline, BindingsOfTheWrongSizeFailValidation) {
    EXPECT_TRUE(draw_with_buffer_sizes(5184, 28352));
    struct Case {
        uint64_t helix, uniforms;
    };
    // 20,336 bytes is `SceneUniforms` without the blocks the program reads after it; 22,064 has
    // the fold block but not the reach and bloom blocks; 23,168 lacks the helix copy.
    for (const Case c : {Case{5180, 28352}, Case{5184, 28336}, Case{5184, 23168}, Case{5184, 22656}, Case{5184, 22064},
                         Case{5184, 20336}, Case{1296, 28352}, Case{5184, 16}}) {
        SCOPED_TRACE(std::to_string(c.helix) + " / " + std::to_string(c.uniforms));
        EXPECT_FALSE(draw_with_buffer_sizes(c.helix, c.uniforms));
    }
}

TEST(Chroma2Pipeline, OnlyResolutionOfTheGlobalBlockMatters) {
    auto& gpu = gpu_test::test_gpu();
    const int errors = gpu.errors();
    Chroma2Renderer renderer;
    Helix helix = silent_helix();
    for (int k = 0; k < 144; k += 12) helix[4 * 144 + k] = 1.0f + 0.1f * float(k % 5);
    SceneUniforms u = resting_uniforms();
    u.root = {500.0f, 0.6f, 1.0f, 1.0f};
    u.air = {0.8f, 0.6f, 0.1f, 0.3f};
    u.air_bands = {0.3f, 0.4f, 0.3f, 17.25f};
    u.air_texture = {0.2f, 0.0f, 1.0f, 0.0f};
    u.fx = {1.0f, 1.0f, 1.0f, 1.0f};
    const Image a = renderer.render(helix, u, 96, 64, 0.0f);
    const Image b = renderer.render(helix, u, 96, 64, 1234.5f);
    EXPECT_EQ(a.rgba, b.rgba);
    EXPECT_EQ(gpu.errors(), errors) << gpu.last_error();
}

}  // namespace
