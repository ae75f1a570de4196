#pragma once
// GPU feature rings: the recent history of a stereo magnitude feature in a storage buffer that
// scene shaders read, with its 32-byte AudioUniforms block, one ring per streamable feature the
// merged scene requests ask a GPU history for. The frame routine hands every newest snapshot to
// sync_feature_store, which uploads only the frames that are new. Also the two uniform layouts the
// renderer shares with scene programs: AudioUniforms and GlobalUniforms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/store/snapshot.hpp"
#include "feature.hpp"
#include "gpu/webgpu.hpp"
#include "scene/frame.hpp"
#include "scene/gpu.hpp"

namespace graphics::gpu_features {

// WGSL `AudioUniforms`, binding 1 of a ring's bind group.
struct AudioUniforms {
    uint32_t frame_index = 0;  // ring row of the newest uploaded frame
    uint32_t history_frames = 0;
    uint32_t freq_bins = 0;
    uint32_t channels = 0;
    float sample_rate = 0.0f;
    uint32_t hop_size = 0;
    float frame_period_seconds = 0.0f;
    uint32_t padding = 0;
};
static_assert(sizeof(AudioUniforms) == 32);

// WGSL `GlobalUniforms`, group 0 binding 0 of every scene pipeline.
struct GlobalUniforms {
    float time = 0.0f;
    float delta_time = 0.0f;
    float resolution[2] = {0.0f, 0.0f};
};
static_assert(sizeof(GlobalUniforms) == 16);

// Where queue writes go: the device queue, or a recorder in tests.
class BufferWriter {
public:
    virtual ~BufferWriter() = default;
    virtual void write(WGPUBuffer buffer, uint64_t offset, const void* data, size_t size) = 0;
};
class QueueWriter final : public BufferWriter {
public:
    explicit QueueWriter(WGPUQueue queue) : queue_(queue) {}
    void write(WGPUBuffer buffer, uint64_t offset, const void* data, size_t size) override {
        wgpuQueueWriteBuffer(queue_, buffer, offset, data, size);
    }

private:
    WGPUQueue queue_;
};

struct StreamDescriptor {
    std::string label;
    uint32_t bins = 0;      // per channel
    uint32_t channels = 2;
    feature::FeatureId feature = feature::FeatureId::StftMagnitudeStereo;
};

// The descriptor of a streamable feature; none for any other feature.
std::optional<StreamDescriptor> streamable(feature::FeatureId feature);

// Ring capacity for a GPU history need: none for no need, else at least 1.
std::optional<uint32_t> ring_capacity(const feature::HistoryNeed& need);

struct RingDescriptor {
    std::string label;
    uint32_t capacity = 1;
    uint32_t bins = 0;
    uint32_t channels = 2;
};

class AudioRingBuffer {
public:
    AudioRingBuffer(WGPUDevice device, RingDescriptor descriptor);

    // Zeroes the whole ring and its staging row and writes the reset uniform block.
    void clear(BufferWriter& writer);
    // Writes one frame into the next row and points the uniforms at it; returns the row used.
    uint32_t upload(BufferWriter& writer, std::span<const float> left, std::span<const float> right,
                    float sample_rate, uint64_t hop);

    const RingDescriptor& descriptor() const { return descriptor_; }
    uint32_t write_index() const { return write_index_; }
    WGPUBuffer storage() const { return storage_.get(); }
    WGPUBuffer uniforms() const { return uniforms_.get(); }
    uint64_t storage_bytes() const;

private:
    std::vector<float> row_;
    RingDescriptor descriptor_;
    wgpu::Buffer storage_;
    wgpu::Buffer uniforms_;
    uint32_t write_index_ = 0;
};

class GpuFeatureStream {
public:
    GpuFeatureStream(WGPUDevice device, WGPUBindGroupLayout layout, StreamDescriptor descriptor,
                     uint32_t capacity);

    void reset(BufferWriter& writer);
    // Uploads the frames of `history` newer than the last upload, resetting first on a restart
    // (index going back, hop or rate changed).
    void sync(BufferWriter& writer, const analysis::store::RingHistory<analysis::store::StereoF32Frame>& history,
              uint64_t newest_index, uint64_t hop, float sample_rate);

    scene::GpuFeatureStreamBinding binding() const;
    const std::optional<scene::AnalysisEpoch>& last_upload() const { return last_upload_; }
    uint64_t valid_rows() const { return valid_rows_; }
    const StreamDescriptor& descriptor() const { return descriptor_; }
    const AudioRingBuffer& ring() const { return ring_; }

private:
    std::optional<scene::AnalysisEpoch> last_upload_;
    AudioRingBuffer ring_;
    StreamDescriptor descriptor_;
    wgpu::BindGroup bind_group_;
    uint64_t valid_rows_ = 0;
};

class GpuFeatureStreamRegistry {
public:
    GpuFeatureStreamRegistry(const feature::FeatureRequestSet& requests, WGPUDevice device,
                             WGPUBindGroupLayout feature_history_layout);

    void sync_feature_store(BufferWriter& writer, const analysis::store::FeatureStoreSnapshot& snapshot);
    // Every stream back to "never uploaded" (the shell does this on each analysis restart).
    void reset_all(BufferWriter& writer);

    const std::vector<GpuFeatureStream>& streams() const { return streams_; }
    // The views scene resource assembly reads, one per stream in order.
    std::vector<scene::GpuFeatureStreamBinding> bindings() const;

private:
    std::vector<GpuFeatureStream> streams_;
};

// The renderer's feature-history bind-group layout: 0 read-only storage, 1 uniform; vertex,
// fragment and compute.
wgpu::BindGroupLayout create_feature_history_layout(WGPUDevice device);

}  // namespace graphics::gpu_features
