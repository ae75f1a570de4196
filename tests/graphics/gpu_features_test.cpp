// GPU feature rings: which streams exist, what each sync writes (through a recording writer), the
// restart rules, and one readback of the ring on the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "../support/gpu_fixture.hpp"
#include "../support/snapshot_builder.hpp"
#include "graphics/gpu_features.hpp"
#include "gpu/objects.hpp"

namespace {

using feature::FeatureId;
using feature::FeatureRequest;
using feature::FeatureRequestSet;
using feature::HistoryNeed;
using graphics::gpu_features::AudioUniforms;
using graphics::gpu_features::BufferWriter;
using graphics::gpu_features::GlobalUniforms;
using graphics::gpu_features::GpuFeatureStreamRegistry;
using gpu_test::test_gpu;

// One captured call to BufferWriter::write: the target buffer, the byte offset and a copy of the
// bytes, so a test can inspect what a sync would upload without touching a GPU queue.
struct Write {
    WGPUBuffer buffer;
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

class RecordingWriter final : public BufferWriter {
public:
    // Copies the bytes during the call because the caller's data need not outlive it; the writes
    // keep the order in which the sync made them.
    void write(WGPUBuffer buffer, uint64_t offset, const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        writes.push_back({buffer, offset, std::vector<uint8_t>(p, p + size)});
    }
    // Filters the recorded writes down to one buffer, such as the ring storage or the uniforms,
    // and keeps their order.
    std::vector<Write> to(WGPUBuffer buffer) const {
        std::vector<Write> out;
        for (const auto& w : writes) {
            if (w.buffer == buffer) out.push_back(w);
        }
        return out;
    }
    std::vector<Write> writes;
};

// Reads a recorded write as one uniform block and expects the write to be exactly that block's
// size.
AudioUniforms as_uniforms(const Write& w) {
    AudioUniforms u;
    EXPECT_EQ(w.bytes.size(), sizeof u);
    std::memcpy(&u, w.bytes.data(), sizeof u);
    return u;
}

// Reads a write's bytes as floats; for example, a fold row of 144 bins times 2 channels is 1152
// bytes, or 288 floats.
std::vector<float> as_floats(const Write& w) {
    std::vector<float> f(w.bytes.size() / 4);
    std::memcpy(f.data(), w.bytes.data(), w.bytes.size());
    return f;
}

// Holds the bind group layout next to the registry that was built against it, so both live as long
// as the test needs them.
struct Registry {
    wgpu::BindGroupLayout layout;
    GpuFeatureStreamRegistry registry;
};

// The layout is created first because the registry is built with it for its streams' bind groups;
// all tests share one device.
Registry make_registry(std::initializer_list<FeatureRequest> requests) {
    auto& gpu = test_gpu();
    auto layout = graphics::gpu_features::create_feature_history_layout(gpu.device());
    GpuFeatureStreamRegistry registry(FeatureRequestSet::from_requests(std::vector<FeatureRequest>(requests)),
                                      gpu.device(), layout.get());
    return {std::move(layout), std::move(registry)};
}

// The CPU history stays at latest; only the GPU history need given here decides whether a stream
// exists and how deep its ring is.
FeatureRequest gpu_need(FeatureId id, HistoryNeed need) { return {id, HistoryNeed::latest(), need}; }

// These offsets must match the WGSL AudioUniforms in kRingReader below: eight 4-byte fields.
// SUCCEED only gives the test a runtime result.
TEST(GpuFeatureRings, UniformBlocksHaveTheSharedByteLayout) {
    static_assert(offsetof(AudioUniforms, frame_index) == 0);
    static_assert(offsetof(AudioUniforms, history_frames) == 4);
    static_assert(offsetof(AudioUniforms, freq_bins) == 8);
    static_assert(offsetof(AudioUniforms, channels) == 12);
    static_assert(offsetof(AudioUniforms, sample_rate) == 16);
    static_assert(offsetof(AudioUniforms, hop_size) == 20);
    static_assert(offsetof(AudioUniforms, frame_period_seconds) == 24);
    static_assert(offsetof(AudioUniforms, padding) == 28);
    static_assert(offsetof(GlobalUniforms, time) == 0);
    static_assert(offsetof(GlobalUniforms, delta_time) == 4);
    static_assert(offsetof(GlobalUniforms, resolution) == 8);
    SUCCEED();
}

TEST(GpuFeatureRings, StreamsExistOnlyForStreamableFeaturesWithAGpuNeed) {
    auto r = make_registry({
        gpu_need(FeatureId::HpcpStereo, HistoryNeed::frames(8)),        // not streamable
        gpu_need(FeatureId::StftMagnitudeStereo, HistoryNeed::none()),  // no GPU need
        gpu_need(FeatureId::CqtMagnitudeStereo, HistoryNeed::samples(1000)),
        gpu_need(FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(0)),
    });
    const auto& streams = r.registry.streams();
    // Of the four requests, two become streams: HPCP is not streamable, and the STFT request has
    // no GPU need.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].descriptor().feature, FeatureId::CqtMagnitudeStereo);
    EXPECT_EQ(streams[0].descriptor().label, "cqt feature ring buffer");
    EXPECT_EQ(streams[0].ring().descriptor().capacity, 2u);  // ceil(1000 / 512)
    EXPECT_EQ(streams[0].ring().descriptor().bins, 1296u);
    // Storage is capacity times bins times 2 channels times 4-byte floats: 2 × 1296 × 2 × 4 =
    // 20736 bytes.
    EXPECT_EQ(streams[0].ring().storage_bytes(), 2u * 1296u * 2u * 4u);
    EXPECT_EQ(streams[1].descriptor().label, "cqt octave-fold feature ring buffer");
    EXPECT_EQ(streams[1].ring().descriptor().capacity, 1u);  // 0 frames still keeps one
    EXPECT_EQ(streams[1].ring().descriptor().bins, 144u);

    // A sample need of zero behaves like frames(0) above, still giving a one-row ring.
    auto s = make_registry({gpu_need(FeatureId::StftMagnitudeStereo, HistoryNeed::samples(0))});
    ASSERT_EQ(s.registry.streams().size(), 1u);
    EXPECT_EQ(s.registry.streams()[0].descriptor().label, "fft feature ring buffer");
    EXPECT_EQ(s.registry.streams()[0].ring().descriptor().capacity, 1u);
    EXPECT_EQ(s.registry.streams()[0].ring().descriptor().bins, 4096u);
}

TEST(GpuFeatureRings, CapacityOneRingTakesEveryFrameIntoRowZeroAndASecondSyncWritesNothing) {
    auto r = make_registry({gpu_need(FeatureId::CqtOctaveFoldStereo, HistoryNeed::latest())});
    const auto& stream = r.registry.streams().at(0);
    // Eight fold frames end at sample 8 × 512; with a capacity of 1, each frame goes to row 0.
    auto snapshot = SnapshotBuilder().cqt_index(8 * 512).fold_frames(8, 0.25f).build();
    RecordingWriter writer;
    r.registry.sync_feature_store(writer, snapshot);
    auto rows = writer.to(stream.ring().storage());
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& w : rows) {
        EXPECT_EQ(w.offset, 0u);
        // One row is 144 bins × 2 channels × 4 bytes = 1152 bytes.
        EXPECT_EQ(w.bytes.size(), 144u * 2u * 4u);
    }
    auto uniforms = writer.to(stream.ring().uniforms());
    // There is one uniform write per uploaded frame; the last one describes the state after all
    // eight.
    ASSERT_EQ(uniforms.size(), 8u);
    const auto u = as_uniforms(uniforms.back());
    EXPECT_EQ(u.frame_index, 0u);
    EXPECT_EQ(u.history_frames, 1u);
    EXPECT_EQ(u.freq_bins, 144u);
    EXPECT_EQ(u.channels, 2u);
    EXPECT_EQ(u.sample_rate, 48000.0f);
    EXPECT_EQ(u.hop_size, 512u);
    // The frame period is the hop over the rate: 512 / 48000, about 10.67 ms.
    EXPECT_EQ(u.frame_period_seconds, 512.0f / 48000.0f);
    EXPECT_EQ(u.padding, 0u);
    EXPECT_EQ(stream.valid_rows(), 1u);
    ASSERT_TRUE(stream.last_upload().has_value());
    // hop_index is sample_index over the hop: 4096 / 512 = 8.
    EXPECT_EQ(stream.last_upload()->sample_index, 8u * 512u);
    EXPECT_EQ(stream.last_upload()->hop_index, 8u);

    // The same snapshot again brings nothing past last_upload, so the sync writes neither rows nor
    // uniforms.
    RecordingWriter again;
    r.registry.sync_feature_store(again, snapshot);
    EXPECT_TRUE(again.writes.empty());
}

TEST(GpuFeatureRings, RowsAdvanceAndShortFramesArePaddedWithZeros) {
    auto r = make_registry({gpu_need(FeatureId::CqtMagnitudeStereo, HistoryNeed::frames(3))});
    const auto& stream = r.registry.streams().at(0);
    RecordingWriter writer;
    // Four snapshots one hop apart go into a three-row ring: rows 0, 1 and 2, then row 0 again.
    for (uint64_t i = 1; i <= 4; ++i) {
        auto snapshot = SnapshotBuilder()
                            .cqt_index(i * 512)
                            .cqt_magnitude(std::vector<float>(1000, float(i)), std::vector<float>(2000, -float(i)))
                            .build();
        r.registry.sync_feature_store(writer, snapshot);
    }
    auto rows = writer.to(stream.ring().storage());
    ASSERT_EQ(rows.size(), 4u);
    // 1296 × 2 × 4 = 10368 bytes per row.
    const uint64_t row_bytes = 1296u * 2u * 4u;
    EXPECT_EQ(rows[0].offset, 0u);
    EXPECT_EQ(rows[1].offset, row_bytes);
    EXPECT_EQ(rows[2].offset, 2 * row_bytes);
    EXPECT_EQ(rows[3].offset, 0u);  // wrapped
    auto row = as_floats(rows[3]);
    EXPECT_EQ(row[0], 4.0f);
    EXPECT_EQ(row[999], 4.0f);
    for (size_t b = 1000; b < 1296; ++b) ASSERT_EQ(row[b], 0.0f) << b;  // left padded
    for (size_t b = 1296; b < 2592; ++b) ASSERT_EQ(row[b], -4.0f) << b;  // right cut to 1296
    // frame_index names the newest row, which is row 0 after the wrap.
    EXPECT_EQ(as_uniforms(writer.to(stream.ring().uniforms()).back()).frame_index, 0u);
    EXPECT_EQ(stream.valid_rows(), 3u);
}

TEST(GpuFeatureRings, RestartsResetTheRingBeforeUploading) {
    struct Case {
        const char* what;
        uint64_t index;
        uint64_t hop;
        float rate;
    };
    // Each case breaks continuity with the first sync (sample 10 × 512, hop 512, rate 48000): the
    // index moves back, or the hop or the rate changes.
    const Case cases[] = {
        {"index goes back", 512, 512, 48000.0f},
        {"hop changes", 20 * 512, 256, 48000.0f},
        {"rate changes", 20 * 512, 512, 44100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh registry per case keeps one case's ring state out of the next.
        auto r = make_registry({gpu_need(FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(4))});
        const auto& stream = r.registry.streams().at(0);
        RecordingWriter first;
        r.registry.sync_feature_store(first, SnapshotBuilder().cqt_index(10 * 512).fold_frames(2, 1.0f).build());
        ASSERT_EQ(stream.valid_rows(), 2u);

        RecordingWriter writer;
        auto snapshot = SnapshotBuilder().hop(c.hop).rate(c.rate).cqt_index(c.index).fold(std::vector<float>(144, 2.0f));
        r.registry.sync_feature_store(writer, snapshot.build());
        auto rows = writer.to(stream.ring().storage());
        // Four zero rows (the clear), then the one frame of the new history into row 0.
        ASSERT_EQ(rows.size(), 5u);
        for (int i = 0; i < 4; ++i) {
            auto zeros = as_floats(rows[i]);
            EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float v) { return v == 0.0f; }));
        }
        EXPECT_EQ(rows[4].offset, 0u);
        auto uniforms = writer.to(stream.ring().uniforms());
        // There are two uniform writes: first the reset block, with rate, hop and period zeroed
        // but geometry kept, then the block for the new frame.
        ASSERT_EQ(uniforms.size(), 2u);
        const auto reset = as_uniforms(uniforms[0]);
        EXPECT_EQ(reset.sample_rate, 0.0f);
        EXPECT_EQ(reset.hop_size, 0u);
        EXPECT_EQ(reset.frame_period_seconds, 0.0f);
        EXPECT_EQ(reset.history_frames, 4u);
        EXPECT_EQ(reset.freq_bins, 144u);
        EXPECT_EQ(as_uniforms(uniforms[1]).sample_rate, c.rate);
        // After the reset, only the one new frame counts as valid.
        EXPECT_EQ(stream.valid_rows(), 1u);
        EXPECT_EQ(stream.last_upload()->sample_index, c.index);
    }
}

// A compute shader reads the ring through the stream's own bind group, as a scene does, and copies
// what it sees (the newest row by the uniforms' frame_index, then the uniforms) into a buffer.
const char* kRingReader = R"(
    struct AudioUniforms {
        frame_index: u32, history_frames: u32, freq_bins: u32, channels: u32,
        sample_rate: f32, hop_size: u32, frame_period_seconds: f32, _padding: u32,
    };
    @group(0) @binding(0) var<storage, read> ring: array<f32>;
    @group(0) @binding(1) var<uniform> audio: AudioUniforms;
    @group(1) @binding(0) var<storage, read_write> seen: array<f32>;
    @compute @workgroup_size(64)
    fn main(@builtin(global_invocation_id) id: vec3<u32>) {
        let row = audio.freq_bins * audio.channels;
        if (id.x < row) {
            seen[id.x] = ring[audio.frame_index * row + id.x];
        }
        if (id.x == 0u) {
            seen[row] = f32(audio.frame_index);
            seen[row + 1u] = f32(audio.history_frames);
            seen[row + 2u] = audio.sample_rate;
            seen[row + 3u] = f32(audio.hop_size);
        }
    }
)";

TEST(GpuFeatureRings, AShaderReadsTheUploadedRowsThroughTheStreamBindGroup) {
    auto& gpu = test_gpu();
    // A two-row ring: the first upload (all 9.0) goes to row 0 and the second to row 1, so the
    // shader must pick row 1 through frame_index.
    auto r = make_registry({gpu_need(FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(2))});
    const auto& stream = r.registry.streams().at(0);
    // QueueWriter sends the writes to the real device queue, so the GPU sees the rows.
    graphics::gpu_features::QueueWriter writer(gpu.queue());
    std::vector<float> left(144), right(144);
    for (size_t i = 0; i < 144; ++i) {
        left[i] = float(i);
        right[i] = -float(i) * 0.5f;
    }
    r.registry.sync_feature_store(writer, SnapshotBuilder().cqt_index(512).fold(std::vector<float>(144, 9.0f)).build());
    r.registry.sync_feature_store(writer, SnapshotBuilder().cqt_index(1024).fold(left, right).build());

    namespace g = ::gpu;
    auto output_layout = g::make_bind_group_layout(
        gpu.device(), "seen layout", {g::buffer_entry(0, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)});
    // The 288 floats of one row (144 bins × 2 channels) plus the four uniform values that the
    // shader appends after them.
    const uint64_t seen_bytes = (288 + 4) * 4;
    auto seen = gpu.make_buffer(seen_bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    auto seen_group = g::make_bind_group(gpu.device(), "seen group", output_layout.get(), {g::buffer_binding(0, seen.get())});
    auto module = gpu.shader("ring reader", kRingReader);
    ASSERT_TRUE(module) << module.error().full();
    // Group 0 is the feature-history layout that the stream's bind group was made with; group 1 is
    // the output buffer.
    WGPUBindGroupLayout layouts[] = {r.layout.get(), output_layout.get()};
    WGPUPipelineLayoutDescriptor layout_descriptor{};
    layout_descriptor.bindGroupLayoutCount = 2;
    layout_descriptor.bindGroupLayouts = layouts;
    wgpu::PipelineLayout layout(wgpuDeviceCreatePipelineLayout(gpu.device(), &layout_descriptor));
    WGPUComputePipelineDescriptor pipeline_descriptor{};
    pipeline_descriptor.label = wgpu::str("ring reader");
    pipeline_descriptor.layout = layout.get();
    pipeline_descriptor.compute.module = module->get();
    pipeline_descriptor.compute.entryPoint = wgpu::str("main");
    auto pipeline = g::create_checked(gpu.instance(), gpu.device(), "compute pipeline", [&] {
        return wgpu::ComputePipeline(wgpuDeviceCreateComputePipeline(gpu.device(), &pipeline_descriptor));
    });
    ASSERT_TRUE(pipeline) << pipeline.error().full();

    auto encoder = gpu.encoder();
    wgpu::ComputePass pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline->get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, stream.binding().bind_group, 0, nullptr);
    wgpuComputePassEncoderSetBindGroup(pass.get(), 1, seen_group.get(), 0, nullptr);
    // 5 workgroups of 64 give 320 invocations, which cover the 288 row floats; the shader's bounds
    // check skips the rest.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 5, 1, 1);
    wgpuComputePassEncoderEnd(pass.get());
    // The pass is ended and released before its encoder is submitted.
    pass.reset();
    gpu.submit(std::move(encoder));
    // read_buffer returns after the submitted work, so the copy holds what the shader wrote.
    auto bytes = gpu.read_buffer(seen.get(), 0, seen_bytes);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    // The row holds the left channel's 144 bins first, then the right channel's.
    for (size_t i = 0; i < 144; ++i) {
        ASSERT_EQ(values[i], left[i]) << i;
        ASSERT_EQ(values[144 + i], right[i]) << i;
    }
    EXPECT_EQ(values[288], 1.0f);  // the second upload went to row 1
    // history_frames reports the ring capacity, 2.
    EXPECT_EQ(values[289], 2.0f);
    EXPECT_EQ(values[290], 48000.0f);
    EXPECT_EQ(values[291], 512.0f);
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

}  // namespace
