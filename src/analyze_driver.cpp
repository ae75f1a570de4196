// The offline hop driver: the engine over a signal held in memory, one hop of 512 samples at a
// time, on the calling thread, with the offline request set; one features row per hop that
// produced a snapshot, and the specific-loudness sums and matrices along the way.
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

constexpr std::size_t kHop = 512;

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
    std::vector<float> out(sums.size());
    const double scale = 1.0 / static_cast<double>(count);
    for (std::size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<float>(sums[i] * scale);
    return out;
}

BarkMatrixRow matrix_row(const analysis::store::SharedF32& pattern, double time_s) {
    return {pattern ? *pattern : std::vector<float>{}, time_s};
}

}  // namespace

AnalyzeOutput analyze_audio(const StereoAudio& audio, const analysis::engine::AnalysisOptions& options,
                            MatrixSelection matrices) {
    using analysis::engine::AnalysisProcessor;
    auto engine = AnalysisProcessor::with_options(
        kHop, feature::FeatureRequestSet::from_requests(feature::requests::kOffline), options,
        std::make_shared<analysis::engine::AnalysisInstrumentation>(), audio.sample_rate);

    AnalyzeOutput out;
    out.header_comments = comment_lines(options);
    const std::size_t hops = std::min(audio.left.size(), audio.right.size()) / kHop;
    out.features_csv.reserve(out.header_comments.size() + 1024 + hops * 400);
    out.features_csv += out.header_comments;
    out.features_csv += features_header();
    out.features_csv += '\n';
    if (matrices.left) out.matrix_left.reserve(hops);
    if (matrices.right) out.matrix_right.reserve(hops);

    std::vector<double> sum_left(kBarkBands, 0.0);
    std::vector<double> sum_right(kBarkBands, 0.0);
    for (std::size_t h = 0; h < hops; ++h) {
        const std::span<const float> left(audio.left.data() + h * kHop, kHop);
        const std::span<const float> right(audio.right.data() + h * kHop, kHop);
        // A gain of 1 leaves every finite sample as it is; the engine still turns non-finite ones into 0.
        auto produced = engine.process_samples_cancellable(left, right, 1.0f, [] { return false; });
        if (produced.snapshots.empty()) continue;
        const analysis::AnalysisSnapshot& snapshot = produced.snapshots.back();

        HopMeasurements m;
        m.hop = h;
        m.sample_index = (h + 1) * kHop;
        m.time_s = static_cast<double>(m.sample_index) / static_cast<double>(audio.sample_rate);
        m.rms_left = hop_rms(left);
        m.rms_right = hop_rms(right);
        m.spl_left_db = options.calibration.rms_to_spl_db(m.rms_left);
        m.spl_right_db = options.calibration.rms_to_spl_db(m.rms_right);

        if (const auto& loudness = snapshot.loudness) {
            if (loudness->timing.warm_up >= 1.0f) {
                add_pattern(sum_left, loudness->left_specific_loudness);
                add_pattern(sum_right, loudness->right_specific_loudness);
                ++out.warm_hops;
            }
            if (matrices.left) out.matrix_left.push_back(matrix_row(loudness->left_specific_loudness, m.time_s));
            if (matrices.right) out.matrix_right.push_back(matrix_row(loudness->right_specific_loudness, m.time_s));
        }
        append_feature_row(out.features_csv, m, snapshot);
    }
    if (out.warm_hops > 0) {
        out.stationary_left = means(sum_left, out.warm_hops);
        out.stationary_right = means(sum_right, out.warm_hops);
    }
    return out;
}

}  // namespace analyze
