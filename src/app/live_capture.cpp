#include "app/live_capture.hpp"

#include "audio/audio.hpp"

namespace app {

namespace {

const SourceInfo kSystem{"system", "All System Audio", "system"};

CaptureStatus status_of(const audio::AudioCaptureStatus& s) {
    using In = audio::AudioCaptureStatus::Kind;
    using Out = CaptureStatus::Kind;
    switch (s.kind) {
        case In::Starting: return {Out::Starting, {}};
        case In::Active: return {Out::Active, {}};
        case In::NoSignal: return {Out::NoSignal, {}};
        case In::PermissionMayBeRequired: return {Out::PermissionMayBeRequired, {}};
        case In::Reconnecting: return {Out::Reconnecting, {}};
        case In::Failed: return CaptureStatus::failed(s.message);
    }
    return {};
}

class LiveCapture final : public CaptureHandle {
public:
    explicit LiveCapture(std::unique_ptr<audio::AudioCapture> capture) : capture_(std::move(capture)) {}
    CaptureStatus status() const override { return status_of(capture_->status()); }
    bool rebuild_requested() const override { return capture_->rebuild_requested(); }
    uint32_t sample_rate() const override { return capture_->sample_rate(); }
    std::shared_ptr<audio::StereoAudioBuffer> buffer() const override { return capture_->buffer(); }
    SourceInfo source() const override { return {kSystem.identity, capture_->source().name, kSystem.target}; }

private:
    std::unique_ptr<audio::AudioCapture> capture_;
};

}  // namespace

CaptureFactory live_capture_factory() {
    return [](const std::optional<SourceInfo>& source, size_t ring) -> util::Result<std::unique_ptr<CaptureHandle>> {
        if (source && source->identity != kSystem.identity) {
            return util::fail("only all system audio can be captured from the window in this build");
        }
        auto capture = audio::AudioCapture::create(std::nullopt, ring);
        if (!capture) return util::fail(capture.error());
        return std::make_unique<LiveCapture>(std::move(*capture));
    };
}

}  // namespace app
