/*
 * Wraps the capture front end's AudioCapture behind the shell's CaptureHandle interface and gives
 * out a factory that builds one per request. Every handle call forwards to the wrapped capture,
 * and a failed create hands its error back unchanged.
 */
#include "app/live_capture.hpp"

#include "audio/audio.hpp"

namespace app {

namespace {

// Owns its capture, so the capture lives exactly as long as the handle that wraps it.
class LiveCapture final : public CaptureHandle {
public:
    explicit LiveCapture(std::unique_ptr<audio::AudioCapture> capture) : capture_(std::move(capture)) {}
    CaptureStatus status() const override { return capture_->status(); }
    bool rebuild_requested() const override { return capture_->rebuild_requested(); }
    uint32_t sample_rate() const override { return capture_->sample_rate(); }
    std::shared_ptr<audio::StereoAudioBuffer> buffer() const override { return capture_->buffer(); }
    SourceInfo source() const override { return capture_->source(); }

private:
    std::unique_ptr<audio::AudioCapture> capture_;
};

}  // namespace

CaptureFactory live_capture_factory() {
    // The lambda captures nothing, so each call builds an independent capture.
    return [](const std::optional<SourceInfo>& source, size_t ring) -> util::Result<std::unique_ptr<CaptureHandle>> {
        auto capture = audio::AudioCapture::create(source, ring);
        if (!capture) return util::fail(capture.error());
        return std::make_unique<LiveCapture>(std::move(*capture));
    };
}

}  // namespace app
