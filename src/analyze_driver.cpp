// The offline hop driver: the engine one hop of 512 samples at a time with the offline request set,
// the per-ear models on other threads when there are any; the levels measured per hop and the
// specific-loudness sums of the warm hops. `analyze_audio` runs it over a signal held in memory.
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "analysis/engine/instrumentation.hpp"
#include "analysis/engine/processor.hpp"
#include "analyze.hpp"
#include "feature.hpp"
#include "platform/fp_control.hpp"

namespace analyze {
namespace {

float hop_rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
    return static_cast<float>(std::sqrt(sum * 0.001953125));
}

void add_pattern(std::vector<double>& sums, const analysis::store::SharedF32& pattern) {
    if (!pattern) return;
    const std::size_t n = std::min(pattern->size(), sums.size());
    for (std::size_t i = 0; i < n; ++i) sums[i] += static_cast<double>((*pattern)[i]);
}

std::vector<float> means(const std::vector<double>& sums, uint64_t count) {
    if (count == 0) return {};
    std::vector<float> out(sums.size());
    const double scale = 1.0 / static_cast<double>(count);
    for (std::size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<float>(sums[i] * scale);
    return out;
}

BarkMatrixRow matrix_row(const analysis::store::SharedF32& pattern, double time_s) {
    return {pattern ? *pattern : std::vector<float>{}, time_s};
}

// Hops per batch of the per-ear models: long enough that handing a batch over costs nothing next
// to its work, short enough that two batches of samples and readings stay small.
constexpr std::size_t kBatchHops = 64;

}  // namespace

std::size_t available_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// Two batches in flight: the models run over the newest while the hop loop runs over the one
// before, whose samples are kept here until then.
struct HopDriver::Parallel {
    explicit Parallel(std::size_t threads) : arena(static_cast<int>(threads)) {}

    tbb::task_arena arena;
    std::array<std::vector<float>, 2> left;
    std::array<std::vector<float>, 2> right;
    std::size_t next = 0;  // which staging pair the next batch goes to
    const analysis::engine::AheadBatch* waiting = nullptr;  // models done, hop loop not yet run
    std::size_t waiting_hops = 0;
};

HopDriver::HopDriver(float sample_rate, const analysis::engine::AnalysisOptions& options, std::size_t threads)
    : threads_(threads == 0 ? available_threads() : threads),
      engine_(analysis::engine::AnalysisProcessor::with_options(
          kHop, feature::FeatureRequestSet::from_requests(feature::requests::kOffline), options,
          std::make_shared<analysis::engine::AnalysisInstrumentation>(), sample_rate)),
      options_(options),
      sample_rate_(sample_rate),
      sum_left_(kBarkBands, 0.0),
      sum_right_(kBarkBands, 0.0) {
    if (threads_ < 2) return;
    // The tonality ears are the longest tasks by far; their band groups share the threads too.
    analysis::engine::enable_models_ahead(engine_, kBatchHops, true);
    if (analysis::engine::ahead_tasks(engine_).empty()) return;
    // The hop loop is the longest chain left: its node families run side by side as well.
    analysis::engine::enable_hop_tasks(engine_);
    parallel_ = std::make_unique<Parallel>(threads_);
    for (std::size_t i = 0; i < 2; ++i) {
        parallel_->left[i].reserve(kBatchHops * kHop);
        parallel_->right[i].reserve(kBatchHops * kHop);
    }
}

HopDriver::HopDriver(HopDriver&&) noexcept = default;
HopDriver& HopDriver::operator=(HopDriver&&) noexcept = default;
HopDriver::~HopDriver() = default;

const analysis::AnalysisSnapshot* HopDriver::run_hop(std::span<const float> left, std::span<const float> right) {
    const uint64_t h = next_hop_++;
    produced_.snapshots.clear();
    // A gain of 1 leaves every finite sample as it is; the engine still turns non-finite ones into 0.
    produced_ = engine_.process_samples_cancellable(left, right, 1.0f, [] { return false; });
    if (produced_.snapshots.empty()) return nullptr;
    const analysis::AnalysisSnapshot& snapshot = produced_.snapshots.back();

    HopMeasurements& m = measured_;
    m.hop = h;
    m.sample_index = (h + 1) * kHop;
    m.time_s = static_cast<double>(m.sample_index) / static_cast<double>(sample_rate_);
    m.rms_left = hop_rms(left);
    m.rms_right = hop_rms(right);
    m.spl_left_db = options_.calibration.rms_to_spl_db(m.rms_left);
    m.spl_right_db = options_.calibration.rms_to_spl_db(m.rms_right);

    if (const auto& loudness = snapshot.loudness; loudness && loudness->timing.warm_up >= 1.0f) {
        add_pattern(sum_left_, loudness->left_specific_loudness);
        add_pattern(sum_right_, loudness->right_specific_loudness);
        ++warm_hops_;
    }
    return &snapshot;
}

util::Result<void> HopDriver::run_serial(std::span<const float> left, std::span<const float> right, std::size_t hops,
                                         const HopSink& sink) {
    for (std::size_t h = 0; h < hops; ++h) {
        const analysis::AnalysisSnapshot* snapshot =
            run_hop(left.subspan(h * kHop, kHop), right.subspan(h * kHop, kHop));
        if (!snapshot) continue;
        if (auto r = sink(measured_, *snapshot); !r) return r;
    }
    return {};
}

util::Result<void> HopDriver::run_batch(std::span<const float> left, std::span<const float> right,
                                        const HopSink& sink) {
    namespace engine = analysis::engine;
    Parallel& q = *parallel_;
    const std::size_t hops = left.size() / kHop;
    const std::size_t slot = q.next;
    q.next ^= 1;
    q.left[slot].assign(left.begin(), left.end());
    q.right[slot].assign(right.begin(), right.end());

    // The batch before is read by the hop loop below, so the models fill the other one.
    if (q.waiting) engine::begin_ahead_batch(engine_, *q.waiting);
    engine::AheadBatch& batch = engine::open_ahead_batch(engine_, hops);
    // The models' rounding must not depend on the thread that runs them.
    const platform::FpControl fp = platform::capture_fp_control();
    util::Result<void> result;
    q.arena.execute([&] {
        tbb::task_group group;
        for (const engine::AheadTask task : engine::ahead_tasks(engine_)) {
            group.run([&, task] {
                const platform::ScopedFpControl scope(fp);
                engine::run_ahead_task(engine_, task, q.left[slot], q.right[slot], 1.0f, batch);
            });
        }
        if (q.waiting) result = run_serial(q.left[slot ^ 1], q.right[slot ^ 1], q.waiting_hops, sink);
        group.wait();
    });
    q.waiting = &batch;
    q.waiting_hops = hops;
    return result;
}

util::Result<void> HopDriver::run_hops(std::span<const float> left, std::span<const float> right,
                                       const HopSink& sink) {
    const std::size_t hops = std::min(left.size(), right.size()) / kHop;
    if (!parallel_) return run_serial(left, right, hops, sink);
    for (std::size_t first = 0; first < hops; first += kBatchHops) {
        const std::size_t count = std::min(kBatchHops, hops - first);
        const std::size_t offset = first * kHop;
        if (auto r = run_batch(left.subspan(offset, count * kHop), right.subspan(offset, count * kHop), sink); !r) {
            return r;
        }
    }
    return {};
}

util::Result<void> HopDriver::finish(const HopSink& sink) {
    if (!parallel_ || !parallel_->waiting) return {};
    Parallel& q = *parallel_;
    analysis::engine::begin_ahead_batch(engine_, *q.waiting);
    q.waiting = nullptr;
    const std::size_t slot = q.next ^ 1;
    util::Result<void> result;
    q.arena.execute([&] { result = run_serial(q.left[slot], q.right[slot], q.waiting_hops, sink); });
    return result;
}

std::vector<float> HopDriver::stationary_left() const { return means(sum_left_, warm_hops_); }
std::vector<float> HopDriver::stationary_right() const { return means(sum_right_, warm_hops_); }

AnalyzeOutput analyze_audio(const StereoAudio& audio, const analysis::engine::AnalysisOptions& options,
                            MatrixSelection matrices, std::size_t threads) {
    HopDriver driver(audio.sample_rate, options, threads);
    AnalyzeOutput out;
    out.header_comments = comment_lines(options);
    const std::size_t hops = std::min(audio.left.size(), audio.right.size()) / kHop;
    out.features_csv.reserve(out.header_comments.size() + 1024 + hops * 400);
    out.features_csv += out.header_comments;
    out.features_csv += features_header();
    out.features_csv += '\n';
    if (matrices.left) out.matrix_left.reserve(hops);
    if (matrices.right) out.matrix_right.reserve(hops);

    const HopSink sink = [&](const HopMeasurements& m, const analysis::AnalysisSnapshot& snapshot) -> util::Result<void> {
        if (const auto& loudness = snapshot.loudness) {
            if (matrices.left) out.matrix_left.push_back(matrix_row(loudness->left_specific_loudness, m.time_s));
            if (matrices.right) out.matrix_right.push_back(matrix_row(loudness->right_specific_loudness, m.time_s));
        }
        append_feature_row(out.features_csv, m, snapshot);
        return {};
    };
    (void)driver.run_hops(audio.left, audio.right, sink);
    (void)driver.finish(sink);
    out.warm_hops = driver.warm_hops();
    out.stationary_left = driver.stationary_left();
    out.stationary_right = driver.stationary_right();
    return out;
}

}  // namespace analyze
