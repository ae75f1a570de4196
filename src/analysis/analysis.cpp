#include "analysis/analysis.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "analysis/ear_split.hpp"
#include "analysis/engine/options.hpp"
#include "analysis/engine/processor.hpp"
#include "analysis/input.hpp"
#include "analysis/store/publisher.hpp"
#include "calibration.hpp"
#include "platform/fp_control.hpp"
#include "platform/thread.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/text.hpp"

namespace analysis {

std::atomic<uint64_t> next_analysis_generation{1};

namespace {
std::atomic<uint64_t> published_in_process{0};
}  // namespace

uint64_t published_stores_in_process() { return published_in_process.load(std::memory_order_relaxed); }

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(2);
constexpr auto kPausedSleep = std::chrono::milliseconds(50);
// Both ears are presented the signal.
constexpr uint8_t kBinauralPresentation = 1;

// Fixed notation with `decimals` digits; NaN and infinities in their debug form.
std::string fixed_text(float x, int decimals) {
    return std::isfinite(x) ? fmt::format("{:.{}f}", x, decimals) : util::debug_float(x);
}

void add(std::atomic<uint64_t>& counter, uint64_t n) {
    if (n != 0) counter.fetch_add(n, std::memory_order_relaxed);
}

void publish_all(std::vector<AnalysisSnapshot>& snapshots, store::FeatureStorePublisher& publisher,
                 SharedState& shared, AnalysisMetrics& metrics) {
    for (const AnalysisSnapshot& snapshot : snapshots) {
        // Built before the lock; the slot only swaps handles. The old snapshot is released after the
        // unlock and lives on while a reader holds it.
        std::shared_ptr<const store::FeatureStoreSnapshot> store =
            std::make_shared<const store::FeatureStoreSnapshot>(publisher.publish(snapshot));
        {
            std::lock_guard lock(shared.mutex);
            shared.latest.swap(store);
        }
        metrics.published_stores.fetch_add(1, std::memory_order_relaxed);
        published_in_process.fetch_add(1, std::memory_order_relaxed);
    }
}

void turns(AnalysisThreadArgs& args, engine::AnalysisProcessor& processor, store::FeatureStorePublisher& publisher) {
    std::atomic<bool>& running = *args.running;
    AnalysisConfig& config = *args.config;
    AnalysisMetrics& metrics = *args.metrics;
    const audio::StereoAudioBuffer& rings = *args.buffer;

    StereoReader reader(rings, StereoReader::initial_cursor(rings));
    SilenceSynthesis silence;
    const auto cancel = [&running] { return !running.load(std::memory_order_relaxed); };

    do {
        if (!config.enabled.load(std::memory_order_relaxed)) {
            // The cursor stays: what arrives meanwhile is counted as overrun and backlog afterwards.
            metrics.paused_polls.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(kPausedSleep);
            silence.reset();
            continue;
        }

        const StereoReader::Counts counts = reader.read(rings);
        add(metrics.overrun_samples, counts.overrun);
        add(metrics.backlog_samples, counts.backlog);
        if (counts.samples > 0) {
            silence.reset();
        } else {
            metrics.idle_polls.fetch_add(1, std::memory_order_relaxed);
            // Samples that arrive meanwhile are analysed at once; only a quiet poll counts as idle.
            // Writers publish the left ring last, so its samples mean both rings have them.
            if (rings.left.wait_written_past(reader.cursor(), kIdleSleep)) continue;
            const uint64_t owed = silence.idle_poll(args.sample_rate);
            if (owed == 0) continue;
            reader.fill_silence(owed);
            add(metrics.synthetic_samples, owed);
            if (silence.take_cqt_reset(processor.transforms.cqt_longest_window)) reset_constant_q(processor);
        }

        const float gain = std::bit_cast<float>(config.gain.load(std::memory_order_relaxed));
        // A hop at a time: a sound is published as soon as its own hop is analysed, not after
        // every hop read with it (several after a stall).
        std::span<const float> left = reader.left();
        std::span<const float> right = reader.right();
        const uint64_t hop = std::max<uint64_t>(processor.hop, 1);
        bool published = false;
        while (!left.empty()) {
            const size_t run = size_t(std::min<uint64_t>(left.size(), hop - processor.samples_seen % hop));
            engine::ProcessorOutput output =
                processor.process_samples_cancellable(left.first(run), right.first(run), gain, cancel);
            if (output.cancelled || cancel()) return;  // a stopping analyzer publishes nothing more
            left = left.subspan(run);
            right = right.subspan(run);
            if (output.snapshots.empty()) continue;
            publish_all(output.snapshots, publisher, *args.shared, metrics);
            published = true;
        }
        // The rest of a hop is on its way: wake when it arrives rather than after a fixed time.
        if (!published) rings.left.wait_written_past(reader.cursor(), kIdleSleep);
    } while (!cancel());
}

}  // namespace

void reset_constant_q(engine::AnalysisProcessor& processor) {
    if (processor.transforms.cqt) processor.transforms.cqt->reset_state();
    for (engine::StereoF32Buffer* views : {&processor.views.cqt_magnitude, &processor.views.cqt_octave_fold}) {
        std::ranges::fill(views->left, 0.0f);
        std::ranges::fill(views->right, 0.0f);
    }
}

float realtime_anchor(float full_scale_sine_spl_db) {
    const calibration::PsychoacousticCalibration calibration{-20.0f, 120.0f, full_scale_sine_spl_db};
    const auto log = util::log::get(kAnalysisLogTarget);
    if (const auto problem = calibration.validation_error()) {
        log->error("Invalid realtime virtual-SPL anchor {} ({}); using the deterministic default",
                   util::debug_float(full_scale_sine_spl_db), *problem);
        return kDefaultFullScaleSineSplDb;
    }
    if (full_scale_sine_spl_db != kDefaultFullScaleSineSplDb) {
        log->info("Analysis using custom virtual-SPL anchor: {} dB SPL at full-scale sine", fixed_text(full_scale_sine_spl_db, 1));
    }
    return full_scale_sine_spl_db;
}

void run_analysis_loop(AnalysisThreadArgs args) {
    const auto log = util::log::get(kAnalysisLogTarget);
    // A failure must not leave the thread (that would end the program), nor vanish: the main
    // thread would show a silent store with no hint why.
    try {
        platform::set_current_thread_name(kAnalysisThreadName);
        if (const int error = platform::request_user_initiated_qos(); error != 0) {
            util::log::get(ear_split::kLogTarget)->warn("Could not set user-initiated QoS for DSP thread (error {})", error);
        }
        // Recursive filters and sliding transforms keep a steady cost while they decay into
        // silence; the ear-split worker built below adopts this state.
        platform::enable_flush_to_zero();
        log->info("Starting fixed-hop analysis thread (sample_rate={} Hz, hop={})", fixed_text(args.sample_rate, 0),
                  kAnalysisHop);

        engine::AnalysisOptions options;
        options.calibration = {-20.0f, 120.0f, realtime_anchor(args.full_scale_sine_spl_db)};
        options.presentation = kBinauralPresentation;
        options.scene_analyzer_flag = args.scene_analyzer_flag;
        options.sound_field = 0;  // free field

        engine::AnalysisProcessor processor = engine::AnalysisProcessor::with_options(
            kAnalysisHop, args.requests, options, args.metrics->instrumentation, args.sample_rate);
        store::FeatureStorePublisher publisher = store::FeatureStorePublisher::with_generation(
            args.requests, args.generation, kBinauralPresentation, args.sample_rate);

        if (args.running->load(std::memory_order_relaxed)) turns(args, processor, publisher);
        log->info("Stopped fixed-hop analysis thread");
    } catch (const util::Panic& failure) {
        log->error("Fixed-hop analysis thread failed: {}", failure.what());
    }
}

RealtimeAnalyzer RealtimeAnalyzer::with_requests(std::shared_ptr<audio::StereoAudioBuffer> buffer,
                                                 RealtimeAnalyzerOptions options) {
    RealtimeAnalyzer analyzer;
    analyzer.shared_ = std::make_shared<SharedState>();
    analyzer.shared_->latest =
        std::make_shared<const store::FeatureStoreSnapshot>(store::FeatureStoreSnapshot::silent(options.sample_rate));
    analyzer.config_ = std::make_shared<AnalysisConfig>();
    analyzer.config_->gain.store(std::bit_cast<uint32_t>(options.gain));
    analyzer.config_->enabled.store(options.enabled);
    analyzer.metrics_ = std::make_shared<AnalysisMetrics>();
    analyzer.metrics_->instrumentation = std::make_shared<engine::AnalysisInstrumentation>();
    analyzer.running_ = std::make_shared<std::atomic<bool>>(true);

    AnalysisThreadArgs args{
        .requests = std::move(options.requests),
        .buffer = std::move(buffer),
        .running = analyzer.running_,
        .config = analyzer.config_,
        .metrics = analyzer.metrics_,
        .shared = analyzer.shared_,
        .generation = next_analysis_generation.fetch_add(1),
        .sample_rate = options.sample_rate,
        .full_scale_sine_spl_db = options.full_scale_sine_spl_db,
        .scene_analyzer_flag = options.scene_analyzer_flag,
    };
    try {
        analyzer.thread_ = std::thread(run_analysis_loop, std::move(args));
    } catch (const std::system_error& e) {
        util::panic(std::string("failed to spawn analysis thread: ") + e.what());
    }
    return analyzer;
}

RealtimeAnalyzer& RealtimeAnalyzer::operator=(RealtimeAnalyzer&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        config_ = std::move(other.config_);
        metrics_ = std::move(other.metrics_);
        running_ = std::move(other.running_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

std::shared_ptr<const store::FeatureStoreSnapshot> RealtimeAnalyzer::latest_store() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->latest;
}

AnalysisMetricsSnapshot RealtimeAnalyzer::metrics_snapshot() const { return metrics_->snapshot(); }

void RealtimeAnalyzer::set_gain(float gain) {
    config_->gain.store(std::bit_cast<uint32_t>(gain), std::memory_order_relaxed);
}

void RealtimeAnalyzer::set_enabled(bool enabled) { config_->enabled.store(enabled, std::memory_order_relaxed); }

void RealtimeAnalyzer::request_stop() {
    if (running_) running_->store(false, std::memory_order_relaxed);
}

void RealtimeAnalyzer::stop() {
    request_stop();
    if (thread_.joinable()) thread_.join();  // the thread ends on its own after a failure
}

}  // namespace analysis
