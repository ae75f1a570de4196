#pragma once
// A fake capture factory and analyzer factory for the shell's capture management. Header-only.
//
//   test_support::FakeAudioWorld world;
//   app::AppServices services{world.capture_factory(), world.analyzer_factory()};
//   world.fail_with["system"] = "device unplugged";   // the next builds of that source fail
//   world.captures.back()->fail("stream died");       // a running capture reports a dead stream
//   world.build_gate = opened.get_future().share();    // builds wait until the test opens the gate
//
// Sources are named by a key ("system", "input:<id>", "app:<bundle id>", ...; `source_key`), and
// every build and drop is recorded in `events` in order ("capture+ <key>", "capture- ...",
// "analyzer+ <n>", "analyzer- <n>", n counting analyzers from 1), so a test can see what was
// built before what was dropped. The shell drops replaced objects on another thread: read the
// world only after `CaptureSupervisor::drain_retired`. An analyzer built while `stuck_until` is set blocks in its
// destructor until that future is ready, as a stuck analysis thread would.
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/audio_ports.hpp"
#include "app/capture_supervisor.hpp"
#include "fake_scene.hpp"

namespace test_support {

inline std::string source_key(const app::SourceInfo& s) {
    using namespace audio::identity;
    return std::visit(
        [](const auto& id) -> std::string {
            using T = std::decay_t<decltype(id)>;
            if constexpr (std::is_same_v<T, System>) return "system";
            if constexpr (std::is_same_v<T, InputDevice>) return "input:" + id.id;
            if constexpr (std::is_same_v<T, InputDeviceName>) return "input-name:" + id.reported_name;
            if constexpr (std::is_same_v<T, ApplicationBundle>) return "app:" + id.bundle_id;
            if constexpr (std::is_same_v<T, ApplicationPid>) return "pid:" + std::to_string(id.pid);
            if constexpr (std::is_same_v<T, OutputDeviceStream>) {
                return "stream:" + id.device_uid + "/" + std::to_string(id.stream_index);
            }
        },
        s.identity);
}
inline app::SourceInfo input_source(std::string id, std::string name) {
    return {std::move(name), audio::kind::InputDevice{}, audio::identity::InputDevice{std::move(id)}, true};
}
inline app::SourceInfo app_source(std::string bundle_id, std::string name, std::vector<uint32_t> process_objects) {
    return {std::move(name), audio::kind::Application{std::move(process_objects), bundle_id},
            audio::identity::ApplicationBundle{bundle_id}, true};
}

struct FakeAudioWorld;

class FakeCapture final : public app::CaptureHandle {
public:
    FakeCapture(FakeAudioWorld& world, app::SourceInfo source, size_t ring);
    ~FakeCapture() override;
    app::CaptureStatus status() const override { return status_; }
    bool rebuild_requested() const override { return rebuild_; }
    uint32_t sample_rate() const override { return 48000; }
    std::shared_ptr<audio::StereoAudioBuffer> buffer() const override { return buffer_; }
    app::SourceInfo source() const override { return source_; }

    // The backend saw its stream fail with this text.
    void fail(std::string why) {
        status_ = app::capture_failed(std::move(why));
        rebuild_ = true;
    }
    void set_status(app::CaptureStatus s) { status_ = std::move(s); }

private:
    FakeAudioWorld& world_;
    app::SourceInfo source_;
    std::shared_ptr<audio::StereoAudioBuffer> buffer_;
    app::CaptureStatus status_{app::CaptureStatus::Kind::Active, {}};
    bool rebuild_ = false;
};

class FakeAnalyzer final : public app::AnalyzerHandle {
public:
    FakeAnalyzer(FakeAudioWorld& world, app::AnalyzerStart start, int number);
    ~FakeAnalyzer() override;
    void set_gain(float gain) override { gain_ = gain; }
    void set_enabled(bool enabled) override { enabled_ = enabled; }
    void request_stop() override { stop_requested_ = true; }
    std::shared_ptr<const analysis::store::FeatureStoreSnapshot> latest_store() const override { return store_; }
    analysis::AnalysisMetricsSnapshot metrics_snapshot() const override { return {}; }

    const app::AnalyzerStart& start() const { return start_; }
    float gain() const { return gain_; }
    bool enabled() const { return enabled_; }
    bool stop_requested() const { return stop_requested_; }

private:
    FakeAudioWorld& world_;
    app::AnalyzerStart start_;
    int number_;
    float gain_;
    bool enabled_;
    std::atomic<bool> stop_requested_{false};
    std::shared_ptr<const analysis::store::FeatureStoreSnapshot> store_;
    std::optional<std::shared_future<void>> stuck_until_;
};

struct FakeAudioWorld {
    // Builds happen on the shell's capture-start threads, drops on its retiring thread.
    std::mutex mutex;
    std::vector<std::string> events;
    std::map<std::string, std::string> fail_with;  // source key -> error
    // Set (under `mutex`): capture builds wait until it is ready, as on a server slow to answer.
    std::optional<std::shared_future<void>> build_gate;
    std::vector<FakeCapture*> captures;           // alive ones, newest last
    std::vector<FakeAnalyzer*> analyzers;
    int analyzers_built = 0;
    std::optional<std::shared_future<void>> stuck_until;

    app::CaptureFactory capture_factory() {
        return [this](const std::optional<app::SourceInfo>& source,
                      size_t ring) -> util::Result<std::unique_ptr<app::CaptureHandle>> {
            const app::SourceInfo s = source.value_or(audio::system_source());
            std::optional<std::shared_future<void>> gate;
            std::optional<std::string> failure;
            {
                std::lock_guard lock(mutex);
                gate = build_gate;
                if (auto it = fail_with.find(source_key(s)); it != fail_with.end()) failure = it->second;
            }
            if (gate) gate->wait();
            if (failure) return std::unexpected(util::Error(*failure).context("failed to open " + s.name));
            return std::make_unique<FakeCapture>(*this, s, ring);
        };
    }
    app::AnalyzerFactory analyzer_factory() {
        return [this](app::AnalyzerStart start) -> std::unique_ptr<app::AnalyzerHandle> {
            return std::make_unique<FakeAnalyzer>(*this, std::move(start), ++analyzers_built);
        };
    }
    FakeCapture* capture() {
        std::lock_guard lock(mutex);
        return captures.empty() ? nullptr : captures.back();
    }
    FakeAnalyzer* analyzer() {
        std::lock_guard lock(mutex);
        return analyzers.empty() ? nullptr : analyzers.back();
    }
};

// What a capture supervisor shares with the shell, on the fakes: the panel's parameters with
// system audio listed, the calibration, the fake scene, and a count of GPU feature-ring resets.
struct FakeCaptureShell {
    gui::GuiParams gui{{audio::system_source()}};
    app::ListeningCalibration calibration;
    std::unique_ptr<scene::SceneManager> scenes = fake_scene_manager();
    int feature_resets = 0;

    app::CaptureShell shared() { return {gui, calibration, *scenes, [this] { ++feature_resets; }}; }
};

inline FakeCapture::FakeCapture(FakeAudioWorld& world, app::SourceInfo source, size_t ring)
    : world_(world), source_(std::move(source)), buffer_(audio::StereoAudioBuffer::create(ring)) {
    std::lock_guard lock(world_.mutex);
    world_.events.push_back("capture+ " + source_key(source_));
    world_.captures.push_back(this);
}
inline FakeCapture::~FakeCapture() {
    std::lock_guard lock(world_.mutex);
    world_.events.push_back("capture- " + source_key(source_));
    std::erase(world_.captures, this);
}
inline FakeAnalyzer::FakeAnalyzer(FakeAudioWorld& world, app::AnalyzerStart start, int number)
    : world_(world),
      start_(std::move(start)),
      number_(number),
      gain_(start_.gain),
      enabled_(start_.enabled),
      store_(std::make_shared<const analysis::store::FeatureStoreSnapshot>(
          analysis::store::FeatureStoreSnapshot::silent(static_cast<float>(start_.sample_rate)))),
      stuck_until_(world.stuck_until) {
    std::lock_guard lock(world_.mutex);
    world_.events.push_back("analyzer+ " + std::to_string(number_));
    world_.analyzers.push_back(this);
}
inline FakeAnalyzer::~FakeAnalyzer() {
    if (stuck_until_) stuck_until_->wait();
    std::lock_guard lock(world_.mutex);
    world_.events.push_back("analyzer- " + std::to_string(number_));
    std::erase(world_.analyzers, this);
}

}  // namespace test_support
