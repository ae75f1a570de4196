// The hop loop: per run of samples up to the next hop boundary the gain, the transforms and the
// models' feeds; per hop the node list in order, timed, and a copy of the live snapshot when a node
// wrote a requested output.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "analysis/engine/node_table.hpp"
#include "analysis/engine/processor.hpp"

namespace analysis::engine {

namespace {

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

void copy_into(std::vector<std::complex<float>>& dst, const std::vector<std::complex<float>>& src) {
    dst.assign(src.begin(), src.end());
}

}  // namespace

namespace {

// The statistics of the bins times `scale` (a power of two, so the products are exact). At scale 1
// this is the plain computation; its rounding is the reference.
SpectralStats spectral_stats_scaled(std::span<const std::complex<float>> bins, uint64_t size, float sample_rate,
                                    float scale) {
    const std::size_t n = bins.size();
    const float n_points = static_cast<float>(size);
    float weighted = 0.0f;
    float total = 0.0f;
    float log_sum = 0.0f;
    // In blocks: the element-wise products first (loops the compiler vectorises), then the
    // logarithms and the three sums in bin order, which keeps their rounding.
    constexpr std::size_t kBlock = 256;
    float power[kBlock];
    float moment[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t count = std::min(kBlock, n - start);
        // Interleaved re, im (the layout std::complex guarantees); bin numbers fit 32 bits.
        const float* x = reinterpret_cast<const float*>(bins.data() + start);
        const auto first = static_cast<int32_t>(start);
        for (int32_t j = 0; j < static_cast<int32_t>(count); ++j) {
            const float f = (static_cast<float>(first + j) * sample_rate) / n_points;
            const float re = x[2 * j] * scale;
            const float im = x[2 * j + 1] * scale;
            const float p = re * re + im * im;
            power[j] = p;
            moment[j] = f * p;
        }
        for (std::size_t j = 0; j < count; ++j) {
            weighted += moment[j];
            total += power[j];
            log_sum += std::log(std::max(power[j], 1e-12f));
        }
    }
    if (total <= 1e-12f) return {};

    SpectralStats stats;
    stats.centroid_hz = weighted / total;
    const float threshold = 0.85f * total;
    std::size_t rolloff_bin = n - 1;
    float running = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        const float re = bins[k].real() * scale;
        const float im = bins[k].imag() * scale;
        running += re * re + im * im;
        if (running >= threshold) {
            rolloff_bin = k;
            break;
        }
    }
    stats.rolloff_hz = (static_cast<float>(rolloff_bin) * sample_rate) / n_points;
    const float count = static_cast<float>(n);
    stats.flatness = std::min(1.0f, std::exp(log_sum / count) / std::max(total / count, 1e-6f));
    return stats;
}

// A power of two that brings the largest finite bin component to about 2^40, where squares and
// their sums over any transform size stay far inside the float range.
float overflow_scale(std::span<const std::complex<float>> bins) {
    float largest = 0.0f;
    for (const auto& b : bins) largest = std::max({largest, std::abs(b.real()), std::abs(b.imag())});
    if (!std::isfinite(largest) || largest == 0.0f) return 1.0f;
    return std::ldexp(1.0f, 40 - std::ilogb(largest));
}

}  // namespace

SpectralStats compute_spectral_stats(std::span<const std::complex<float>> bins, uint64_t size, float sample_rate) {
    if (bins.empty() || size == 0) return {};
    const SpectralStats stats = spectral_stats_scaled(bins, size, sample_rate, 1.0f);
    if (std::isfinite(stats.centroid_hz) && std::isfinite(stats.flatness)) return stats;
    // Squares of a very loud spectrum overflow; its statistics are those of the same spectrum
    // scaled down, which leaves the centroid and the rolloff exactly as they are.
    const float scale = overflow_scale(bins);
    return scale < 1.0f ? spectral_stats_scaled(bins, size, sample_rate, scale) : stats;
}

void run_spectral_stats_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    // A transform that overflowed reads as its scaled-down copy: the statistics do not depend on
    // the level.
    const SpectralStats left = compute_spectral_stats(f.left_exponent == 0 ? f.left : f.left_scaled, f.size,
                                                      f.sample_rate);
    const SpectralStats right = compute_spectral_stats(f.right_exponent == 0 ? f.right : f.right_scaled, f.size,
                                                       f.sample_rate);
    if (!p.outputs.emit_spectral_stats) return;
    AnalysisSnapshot& s = p.snapshot;
    ctx.stamp_stft = true;
    s.spectral_centroid_left = left.centroid_hz;
    s.spectral_centroid_right = right.centroid_hz;
    s.spectral_rolloff_left = left.rolloff_hz;
    s.spectral_rolloff_right = right.rolloff_hz;
    s.spectral_flatness_left = left.flatness;
    s.spectral_flatness_right = right.flatness;
    ctx.emitted = true;
}

ProcessorOutput AnalysisProcessor::process_samples_cancellable(std::span<const float> left,
                                                               std::span<const float> right, float gain,
                                                               CancelPredicate cancel) {
    ProcessorOutput out;
    const std::size_t n = std::min(left.size(), right.size());
    std::size_t i = 0;
    while (i < n) {
        // A run ends at the next hop boundary; the predicate is asked before each of its samples,
        // and the samples before the first "stop" are still fed, as one at a time would.
        const uint64_t to_boundary = hop - samples_seen % hop;
        const std::size_t run = static_cast<std::size_t>(std::min<uint64_t>({n - i, to_boundary, kFeedRun}));
        std::size_t taken = 0;
        while (taken < run && !cancel()) ++taken;
        feed_run(left.subspan(i, taken), right.subspan(i, taken), gain);
        i += taken;
        if (taken < run) {
            abandon_block();
            out.cancelled = true;
            return out;
        }
        if (samples_seen % hop != 0) continue;
        if (!run_hop(out, cancel)) {
            abandon_block();
            out.cancelled = true;
            return out;
        }
    }
    return out;
}

void AnalysisProcessor::feed_run(std::span<const float> left, std::span<const float> right, float gain) {
    const std::size_t n = left.size();
    for (std::size_t i = 0; i < n; ++i) {
        feed_left[i] = finite_or_zero(left[i] * gain);
        feed_right[i] = finite_or_zero(right[i] * gain);
    }
    samples_seen += n;
    // Each transform and model takes the whole run in turn, so its state stays in cache over the
    // run; each still sees its samples one at a time and in order, so the results are the same.
    const std::span<const float> l(feed_left.data(), n);
    const std::span<const float> r(feed_right.data(), n);
    if (transforms.stft) transforms.stft->push_samples(l, r);
    if (transforms.short_stft) transforms.short_stft->push_samples(l, r);
    if (transforms.cqt) {
        transforms.cqt->left.push_samples(l);
        transforms.cqt->right.push_samples(r);
    }
    if (zwicker) feed_low_bands(*this, l, r);
    if (broadcast) feed_broadcast(*this, l, r);
    if (!models_ahead) {
        if (roughness) feed_roughness(*this, l, r);
        if (tonality) feed_tonality(*this, l, r);
    }
}

bool AnalysisProcessor::run_hop(ProcessorOutput& out, const CancelPredicate& cancel) {
    if (zwicker) roll_low_band_hop(*this);
    if (cancel()) return false;

    HopContext ctx;
    if (transforms.stft && transforms.stft->snapshot_into(hop_buffers.stft, samples_seen, sample_rate)) {
        ctx.stft = &hop_buffers.stft;
    }
    if (transforms.short_stft &&
        transforms.short_stft->snapshot_into(hop_buffers.short_stft, samples_seen, sample_rate)) {
        ctx.short_stft = &hop_buffers.short_stft;
    }
    if (transforms.cqt && (transforms.cqt_without_warmup || samples_seen >= transforms.cqt_longest_window.value_or(0))) {
        CqtSpectra& c = hop_buffers.cqt;
        const auto left_spectrum = transforms.cqt->left.complex_spectrum();
        c.left.assign(left_spectrum.begin(), left_spectrum.end());
        const auto right_spectrum = transforms.cqt->right.complex_spectrum();
        c.right.assign(right_spectrum.begin(), right_spectrum.end());
        c.sample_index = samples_seen;
        c.hop = hop;
        c.sample_rate = sample_rate;
        ctx.cqt = &c;
    }

    const bool idle = ctx.stft == nullptr && ctx.short_stft == nullptr && ctx.cqt == nullptr &&
                      !outputs.broadcast_loudness_active && !outputs.roughness_active && !outputs.tonality_active;
    if (idle) return true;

    if (hop_tasks) {
        if (cancel()) return false;
        run_nodes_side_by_side(*this, ctx);
    } else {
        for (const AnalysisNodeId id : plan) {
            if (cancel()) return false;
            const auto started = std::chrono::steady_clock::now();
            node_table::node(id).run(*this, ctx);
            const auto elapsed = std::chrono::steady_clock::now() - started;
            const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
            instrumentation->record_run(id, ns);
        }
    }
    // Every frame carries the engine's rate and hop; only the frame positions differ.
    if (ctx.stamp_stft) {
        snapshot.sample_rate = ctx.stft->sample_rate;
        snapshot.hop = ctx.stft->hop;
        snapshot.stft_frame_index = ctx.stft->sample_index;
    }
    if (ctx.stamp_cqt) {
        snapshot.sample_rate = ctx.cqt->sample_rate;
        snapshot.hop = ctx.cqt->hop;
        snapshot.cqt_frame_index = ctx.cqt->sample_index;
    }

    if (ctx.stft != nullptr) {
        PreviousStftFrame& prev = state.previous;
        prev.sample_index = ctx.stft->sample_index;
        copy_into(prev.left, ctx.stft->left);
        copy_into(prev.right, ctx.stft->right);
        if (outputs.emit_stft_views) {
            prev.left_phase.assign(views.stft.phase.left.begin(), views.stft.phase.left.end());
            prev.right_phase.assign(views.stft.phase.right.begin(), views.stft.phase.right.end());
        }
    }

    if (ctx.emitted) {
        instrumentation->snapshot_clones.fetch_add(1, std::memory_order_relaxed);
        out.snapshots.push_back(snapshot.clone());
    }
    return true;
}

void AnalysisProcessor::abandon_block() {
    cancel_tonality(*this);
    broadcast_pending_left.clear();
    broadcast_pending_right.clear();
    roughness_pending_left.clear();
    roughness_pending_right.clear();
    tonality_pending_left.clear();
    tonality_pending_right.clear();
}

}  // namespace analysis::engine
