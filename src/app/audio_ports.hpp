#pragma once
// What the shell needs of a running audio capture and of a running analyzer, and the factories
// that build them. The program passes the real ones; tests pass fakes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/health.hpp"
#include "analysis/metrics.hpp"
#include "analysis/store/snapshot.hpp"
#include "audio/audio.hpp"
#include "audio/sample_rings.hpp"
#include "audio/sources.hpp"
#include "feature.hpp"
#include "util/error.hpp"

namespace app {

inline constexpr size_t kCaptureRingLength = 65536;

// A selectable source and a capture's status are the capture side's own records.
using SourceInfo = audio::AudioSourceInfo;
using CaptureStatus = audio::AudioCaptureStatus;

inline CaptureStatus capture_failed(std::string why) { return {CaptureStatus::Kind::Failed, std::move(why)}; }

class CaptureHandle {
public:
    virtual ~CaptureHandle() = default;
    virtual CaptureStatus status() const = 0;
    // The backend saw its stream fail.
    virtual bool rebuild_requested() const = 0;
    virtual uint32_t sample_rate() const = 0;
    virtual std::shared_ptr<audio::StereoAudioBuffer> buffer() const = 0;
    virtual SourceInfo source() const = 0;
};

// Builds a capture of a source (none: all system audio) into rings of the given length.
using CaptureFactory =
    std::function<util::Result<std::unique_ptr<CaptureHandle>>(const std::optional<SourceInfo>& source, size_t ring)>;

struct AnalyzerStart {
    std::shared_ptr<audio::StereoAudioBuffer> buffer;
    bool enabled = true;
    feature::FeatureRequestSet requests;
    uint8_t analyzer_flag = 0;
    uint32_t sample_rate = 48000;
    float gain = 1.0f;
    float anchor_db = 96.0f;
};

class AnalyzerHandle {
public:
    virtual ~AnalyzerHandle() = default;  // stops and joins the analysis thread
    // Tells the analysis thread to stop without waiting for it; the destructor still joins it.
    virtual void request_stop() = 0;
    virtual void set_gain(float gain) = 0;
    virtual void set_enabled(bool enabled) = 0;
    virtual std::shared_ptr<const analysis::store::FeatureStoreSnapshot> latest_store() const = 0;
    virtual analysis::AnalysisMetricsSnapshot metrics_snapshot() const = 0;
};

using AnalyzerFactory = std::function<std::unique_ptr<AnalyzerHandle>(AnalyzerStart start)>;

// The realtime analyzer behind the handle.
std::unique_ptr<AnalyzerHandle> start_realtime_analyzer(AnalyzerStart start);

}  // namespace app
