#pragma once
// The live analysis service: one thread, "auralith-analysis", reads the capture's two sample rings,
// runs the fixed-hop engine over them and publishes each hop's feature-store snapshot into a
// one-slot store that the main thread reads once per frame. A restart of analysis is a new
// analyzer (new thread, new engine, new generation); dropping one stops and joins its thread.
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/metrics.hpp"
#include "analysis/store/snapshot.hpp"
#include "audio/sample_rings.hpp"
#include "feature.hpp"

namespace analysis {

namespace engine {
class AnalysisProcessor;
}

inline constexpr const char* kAnalysisThreadName = "auralith-analysis";
inline constexpr const char* kAnalysisLogTarget = "auralith::analysis";
// The anchor used when the requested one fails validation.
inline constexpr float kDefaultFullScaleSineSplDb = 96.0f;

// The newest published snapshot; never empty (the silent store until the first publication).
struct SharedState {
    std::mutex mutex;
    std::shared_ptr<const store::FeatureStoreSnapshot> latest;
};

// Live controls written by the main thread, read by the analysis thread once per block or turn.
struct AnalysisConfig {
    std::atomic<uint32_t> gain{std::bit_cast<uint32_t>(1.0f)};  // bits of the linear input gain
    std::atomic<bool> enabled{true};                             // false: the thread neither reads nor analyses
};

// Drawn once per analyzer start and stamped on every snapshot it publishes; the silent store has 0.
extern std::atomic<uint64_t> next_analysis_generation;

// Snapshots published by all analyzers of this process so far: the analysis rate of a whole
// program run, as benchmarks measure it next to the frame rate.
uint64_t published_stores_in_process();

struct RealtimeAnalyzerOptions {
    float sample_rate = 48000.0f;  // the capture's integer rate
    float gain = 1.0f;
    bool enabled = true;           // false while the window is occluded
    feature::FeatureRequestSet requests;  // the active scene's
    uint8_t scene_analyzer_flag = 0;
    float full_scale_sine_spl_db = kDefaultFullScaleSineSplDb;  // virtual SPL anchor, checked on the thread
};

class RealtimeAnalyzer {
public:
    // Starts the analysis thread over `buffer`. Validates nothing here; the thread checks the anchor
    // and the engine checks the rate. Failing to start the thread stops the program.
    static RealtimeAnalyzer with_requests(std::shared_ptr<audio::StereoAudioBuffer> buffer,
                                          RealtimeAnalyzerOptions options);

    RealtimeAnalyzer(RealtimeAnalyzer&&) noexcept = default;
    // Stops this analyzer's thread before taking over the other's.
    RealtimeAnalyzer& operator=(RealtimeAnalyzer&& other) noexcept;
    RealtimeAnalyzer(const RealtimeAnalyzer&) = delete;
    RealtimeAnalyzer& operator=(const RealtimeAnalyzer&) = delete;
    ~RealtimeAnalyzer() { stop(); }

    // The newest published snapshot, or the silent store before the first one.
    std::shared_ptr<const store::FeatureStoreSnapshot> latest_store() const;
    AnalysisMetricsSnapshot metrics_snapshot() const;

    void set_gain(float gain);
    void set_enabled(bool enabled);

    // Tells the thread to stop; it leaves the engine at its next cancel check and publishes nothing
    // more. Does not wait.
    void request_stop();
    // Stops the thread and waits for it. The last snapshot stays readable until the analyzer is dropped.
    void stop();

private:
    RealtimeAnalyzer() = default;

    std::shared_ptr<SharedState> shared_;
    std::shared_ptr<AnalysisConfig> config_;
    std::shared_ptr<AnalysisMetrics> metrics_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::thread thread_;
};

// Everything the analysis thread holds.
struct AnalysisThreadArgs {
    feature::FeatureRequestSet requests;
    std::shared_ptr<audio::StereoAudioBuffer> buffer;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<AnalysisConfig> config;
    std::shared_ptr<AnalysisMetrics> metrics;
    std::shared_ptr<SharedState> shared;
    uint64_t generation = 0;
    float sample_rate = 0.0f;
    float full_scale_sine_spl_db = kDefaultFullScaleSineSplDb;
    uint8_t scene_analyzer_flag = 0;
};

// The analysis thread's body: start-up (name, QoS, flush-to-zero, engine and publisher), the loop of
// turns while `running` holds, then the stop. A broken invariant (an engine that cannot be built)
// ends the thread with an error log line instead of passing unnoticed.
void run_analysis_loop(AnalysisThreadArgs args);

// Once a silence has flushed the longest constant-Q kernel: clears the constant-Q state and the
// constant-Q views the nodes publish from, so nothing of the last sound rings on.
void reset_constant_q(engine::AnalysisProcessor& processor);

// The anchor the thread analyses with: the requested one when the calibration accepts it, else
// 96 with an error log line; a custom valid anchor is logged at info level.
float realtime_anchor(float full_scale_sine_spl_db);

}  // namespace analysis
