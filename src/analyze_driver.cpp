// The offline hop driver: the engine one hop of 512 samples at a time, on the calling thread, with
// the offline request set; the levels measured per hop and the specific-loudness sums of the warm
// hops. `analyze_audio` runs it over a signal held in memory.
#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#include "analysis/engine/instrumentation.hpp"
#include "analysis/engine/processor.hpp"
#include "analyze.hpp"
#include "feature.hpp"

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

}  // namespace

HopDriver::HopDriver(float sample_rate, const analysis::engine::AnalysisOptions& options)
    : engine_(analysis::engine::AnalysisProcessor::with_options(
          kHop, feature::FeatureRequestSet::from_requests(feature::requests::kOffline), options,
          std::make_shared<analysis::engine::AnalysisInstrumentation>(), sample_rate)),
      options_(options),
      sample_rate_(sample_rate),
      sum_left_(kBarkBands, 0.0),
      sum_right_(kBarkBands, 0.0) {}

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

std::vector<float> HopDriver::stationary_left() const { return means(sum_left_, warm_hops_); }
std::vector<float> HopDriver::stationary_right() const { return means(sum_right_, warm_hops_); }

AnalyzeOutput analyze_audio(const StereoAudio& audio, const analysis::engine::AnalysisOptions& options,
                            MatrixSelection matrices) {
    HopDriver driver(audio.sample_rate, options);
    AnalyzeOutput out;
    out.header_comments = comment_lines(options);
    const std::size_t hops = std::min(audio.left.size(), audio.right.size()) / kHop;
    out.features_csv.reserve(out.header_comments.size() + 1024 + hops * 400);
    out.features_csv += out.header_comments;
    out.features_csv += features_header();
    out.features_csv += '\n';
    if (matrices.left) out.matrix_left.reserve(hops);
    if (matrices.right) out.matrix_right.reserve(hops);

    for (std::size_t h = 0; h < hops; ++h) {
        const std::span<const float> left(audio.left.data() + h * kHop, kHop);
        const std::span<const float> right(audio.right.data() + h * kHop, kHop);
        const analysis::AnalysisSnapshot* snapshot = driver.run_hop(left, right);
        if (!snapshot) continue;
        const HopMeasurements& m = driver.measurements();
        if (const auto& loudness = snapshot->loudness) {
            if (matrices.left) out.matrix_left.push_back(matrix_row(loudness->left_specific_loudness, m.time_s));
            if (matrices.right) out.matrix_right.push_back(matrix_row(loudness->right_specific_loudness, m.time_s));
        }
        append_feature_row(out.features_csv, m, *snapshot);
    }
    out.warm_hops = driver.warm_hops();
    out.stationary_left = driver.stationary_left();
    out.stationary_right = driver.stationary_right();
    return out;
}

}  // namespace analyze
