/*
 * Streams recent stereo feature frames from analysis snapshots into GPU ring buffers that shaders
 * read. The registry keeps one stream for each request whose feature is streamable and whose GPU
 * history need is not none. Each stream owns a ring, made of a storage buffer and a uniform block,
 * plus one bind group over the two. On every snapshot, sync_feature_store sends each stream its
 * matching history, and the stream uploads only frames newer than its last upload. It resets first
 * when the analysis appears restarted. All buffer writes go through a BufferWriter, so tests can
 * record them.
 */
#include "graphics/gpu_features.hpp"

#include <algorithm>
#include <cstring>

#include "gpu/objects.hpp"
#include "util/panic.hpp"

namespace graphics::gpu_features {

using feature::FeatureId;

std::optional<StreamDescriptor> streamable(FeatureId feature) {
    switch (feature) {
        case FeatureId::StftMagnitudeStereo: return StreamDescriptor{"fft feature ring buffer", 4096, 2, feature};
        case FeatureId::CqtMagnitudeStereo: return StreamDescriptor{"cqt feature ring buffer", 1296, 2, feature};
        case FeatureId::CqtOctaveFoldStereo:
            return StreamDescriptor{"cqt octave-fold feature ring buffer", 144, 2, feature};
        default: return std::nullopt;
    }
}

// frames_kept is clamped to the range 1..UINT32_MAX, so a need that keeps 0 frames still yields a
// capacity of 1.
std::optional<uint32_t> ring_capacity(const feature::HistoryNeed& need) {
    if (need.is_none()) return std::nullopt;
    const uint64_t frames = std::max<uint64_t>(feature::frames_kept(need), 1);
    return static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
}

// The staging row holds bins * channels floats, with the left channel first and then the right.
// Capacity is raised to at least 1, so the storage buffer is never empty and the modulo in upload
// never divides by zero.
AudioRingBuffer::AudioRingBuffer(WGPUDevice device, RingDescriptor descriptor)
    : row_(size_t(descriptor.bins) * descriptor.channels, 0.0f), descriptor_(std::move(descriptor)) {
    descriptor_.capacity = std::max<uint32_t>(descriptor_.capacity, 1);
    storage_ = gpu::make_buffer(device, descriptor_.label, storage_bytes(),
                                WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    uniforms_ = gpu::make_buffer(device, "audio uniforms buffer", sizeof(AudioUniforms),
                                 WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
}

// The size is computed in 64 bits. For example, capacity 64 with 4096 bins and 2 channels gives 64
// * 4096 * 2 * 4 = 2,097,152 bytes.
uint64_t AudioRingBuffer::storage_bytes() const {
    return uint64_t(descriptor_.capacity) * descriptor_.bins * descriptor_.channels * sizeof(float);
}

// The zeroed row is written once per ring row instead of in one large write. The reset uniforms
// keep frame_index 0, and write_index_ returns to 0, so the next upload lands in row 0.
void AudioRingBuffer::clear(BufferWriter& writer) {
    std::fill(row_.begin(), row_.end(), 0.0f);
    const size_t row_bytes = row_.size() * sizeof(float);
    for (uint32_t r = 0; r < descriptor_.capacity; ++r) {
        writer.write(storage_.get(), uint64_t(r) * row_bytes, row_.data(), row_bytes);
    }
    AudioUniforms reset{};
    reset.history_frames = descriptor_.capacity;
    reset.freq_bins = descriptor_.bins;
    reset.channels = descriptor_.channels;
    writer.write(uniforms_.get(), 0, &reset, sizeof reset);
    write_index_ = 0;
}

// Longer inputs are truncated to bins and shorter ones are zero-padded. With 4 bins, a 6-value
// left span copies 4 values, and a 2-value right span copies 2 values followed by 2 zeros. The
// right half is filled only when channels > 1.
uint32_t AudioRingBuffer::upload(BufferWriter& writer, std::span<const float> left, std::span<const float> right,
                                 float sample_rate, uint64_t hop) {
    const size_t bins = descriptor_.bins;
    const size_t n_left = std::min(left.size(), bins);
    std::copy_n(left.begin(), n_left, row_.begin());
    std::fill(row_.begin() + n_left, row_.begin() + bins, 0.0f);
    if (descriptor_.channels > 1) {
        const size_t n_right = std::min(right.size(), bins);
        std::copy_n(right.begin(), n_right, row_.begin() + bins);
        std::fill(row_.begin() + bins + n_right, row_.end(), 0.0f);
    }
    const size_t row_bytes = row_.size() * sizeof(float);
    const uint32_t row = write_index_;
    writer.write(storage_.get(), uint64_t(row) * row_bytes, row_.data(), row_bytes);

    AudioUniforms uniforms{};
    uniforms.frame_index = row;
    uniforms.history_frames = descriptor_.capacity;
    uniforms.freq_bins = descriptor_.bins;
    uniforms.channels = descriptor_.channels;
    uniforms.sample_rate = sample_rate;
    uniforms.hop_size = static_cast<uint32_t>(hop);
    // The rate is raised to at least 1.0, which avoids dividing by a zero rate. For example, hop
    // 512 at 48000 Hz gives about 0.01067 seconds.
    uniforms.frame_period_seconds = static_cast<float>(hop) / std::max(sample_rate, 1.0f);
    writer.write(uniforms_.get(), 0, &uniforms, sizeof uniforms);

    // With capacity 3, successive uploads use rows 0, 1, 2, 0, and so on.
    write_index_ = (write_index_ + 1) % descriptor_.capacity;
    return row;
}

GpuFeatureStream::GpuFeatureStream(WGPUDevice device, WGPUBindGroupLayout layout, StreamDescriptor descriptor,
                                   uint32_t capacity)
    : ring_(device, RingDescriptor{descriptor.label, std::max<uint32_t>(capacity, 1), descriptor.bins,
                                   descriptor.channels}),
      descriptor_(std::move(descriptor)) {
    bind_group_ = gpu::make_bind_group(
        device, descriptor_.label, layout,
        {gpu::buffer_binding(0, ring_.storage()), gpu::buffer_binding(1, ring_.uniforms())});
}

void GpuFeatureStream::reset(BufferWriter& writer) {
    ring_.clear(writer);
    last_upload_.reset();
    valid_rows_ = 0;
}

void GpuFeatureStream::sync(BufferWriter& writer,
                            const analysis::store::RingHistory<analysis::store::StereoF32Frame>& history,
                            uint64_t newest_index, uint64_t hop, float sample_rate) {
    // newest_index is used only for this restart check. The rates are compared by their bit
    // patterns, not with ==.
    if (last_upload_) {
        const bool restarted = newest_index < last_upload_->sample_index || hop != last_upload_->hop_size ||
                               std::memcmp(&sample_rate, &last_upload_->sample_rate_hz, sizeof(float)) != 0;
        if (restarted) reset(writer);
    }
    for (const auto& frame : history) {
        // Frames whose index is not above the last upload are skipped, so syncing the same
        // snapshot twice writes nothing.
        if (last_upload_ && frame.frame_index <= last_upload_->sample_index) continue;
        static const std::vector<float> empty;
        // A frame with no left or right data uploads a row of zeros for that channel.
        const auto& left = frame.left ? *frame.left : empty;
        const auto& right = frame.right ? *frame.right : empty;
        ring_.upload(writer, left, right, frame.sample_rate, frame.hop);
        last_upload_ = scene::AnalysisEpoch::at(frame.frame_index, frame.hop, frame.sample_rate);
        // valid_rows_ counts filled rows and stops at the ring capacity once the ring has wrapped.
        valid_rows_ = std::min<uint64_t>(ring_.descriptor().capacity, valid_rows_ + 1);
    }
}

scene::GpuFeatureStreamBinding GpuFeatureStream::binding() const {
    scene::GpuFeatureStreamBinding b;
    b.feature = descriptor_.feature;
    b.last_upload = last_upload_;
    b.valid_rows = valid_rows_;
    b.bind_group = bind_group_.get();
    return b;
}

GpuFeatureStreamRegistry::GpuFeatureStreamRegistry(const feature::FeatureRequestSet& requests, WGPUDevice device,
                                                   WGPUBindGroupLayout feature_history_layout) {
    for (const auto& request : requests) {
        auto descriptor = streamable(request.feature);
        auto capacity = ring_capacity(request.gpu_history);
        if (!descriptor || !capacity) continue;
        streams_.emplace_back(device, feature_history_layout, std::move(*descriptor), *capacity);
    }
}

// Both CQT streams share cqt_frame_index. The default branch cannot be reached from
// constructor-built streams, because the constructor admits only features that streamable accepts,
// and those are exactly the three cases here.
void GpuFeatureStreamRegistry::sync_feature_store(BufferWriter& writer,
                                                  const analysis::store::FeatureStoreSnapshot& snapshot) {
    for (auto& stream : streams_) {
        switch (stream.descriptor().feature) {
            case FeatureId::StftMagnitudeStereo:
                stream.sync(writer, snapshot.stft_magnitude, snapshot.stft_frame_index, snapshot.hop,
                            snapshot.sample_rate);
                break;
            case FeatureId::CqtMagnitudeStereo:
                stream.sync(writer, snapshot.cqt_magnitude, snapshot.cqt_frame_index, snapshot.hop,
                            snapshot.sample_rate);
                break;
            case FeatureId::CqtOctaveFoldStereo:
                stream.sync(writer, snapshot.cqt_octave_fold, snapshot.cqt_frame_index, snapshot.hop,
                            snapshot.sample_rate);
                break;
            default:
                util::panic("internal error: entered unreachable code: unsupported GPU feature: " +
                            std::string(feature::name(stream.descriptor().feature)));
        }
    }
}

// Every ring is zeroed, and each stream forgets its last upload, so the next sync uploads its
// whole history again.
void GpuFeatureStreamRegistry::reset_all(BufferWriter& writer) {
    for (auto& stream : streams_) stream.reset(writer);
}

std::vector<scene::GpuFeatureStreamBinding> GpuFeatureStreamRegistry::bindings() const {
    std::vector<scene::GpuFeatureStreamBinding> out;
    out.reserve(streams_.size());
    for (const auto& stream : streams_) out.push_back(stream.binding());
    return out;
}

// Bindings 0 and 1 must match the buffer_binding order used for the stream bind groups in the
// GpuFeatureStream constructor.
wgpu::BindGroupLayout create_feature_history_layout(WGPUDevice device) {
    const WGPUFlags stages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
    return gpu::make_bind_group_layout(device, "feature history bind group layout",
                                       {gpu::buffer_entry(0, stages, WGPUBufferBindingType_ReadOnlyStorage),
                                        gpu::buffer_entry(1, stages, WGPUBufferBindingType_Uniform)});
}

}  // namespace graphics::gpu_features
