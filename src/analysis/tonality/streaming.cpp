/*
 * Turns one ear's band signals into per-band points of tonal loudness, loudness and tonal
 * frequency, group by group. EarStream holds one GroupState per kGroups layout and records which
 * groups read each band. process_group_blocks runs each block whose end time has arrived.
 * process_block scales each extended band's autocorrelation by its loudness above threshold,
 * averages neighbouring bands (and three blocks in groups 0 and 1), and searches the lag range for
 * the tonal peak. trim_band_buffers then drops band values ahead of every group's next block and
 * advances band_bases, so padded indices stay absolute.
 */
#include "analysis/tonality/streaming.hpp"

#include <algorithm>
#include <cmath>

#include "util/panic.hpp"

namespace analysis::tonality::streaming {
namespace {

// One value per band. process_block subtracts it from each block's half-wave loudness, and any
// result not above zero becomes zero.
constexpr std::array<double, frontend::kBandCount> kThresholds{
    0.331,  0.1625, 0.1051, 0.0757, 0.0576, 0.0453, 0.0365, 0.0298, 0.0247, 0.0207, 0.0176,
    0.0151, 0.0131, 0.0115, 0.0103, 0.0093, 0.0086, 0.0081, 0.0077, 0.0074, 0.0073, 0.0072,
    0.0071, 0.0072, 0.0073, 0.0074, 0.0076, 0.0079, 0.0082, 0.0086, 0.0092, 0.01,   0.0109,
    0.0122, 0.0138, 0.0157, 0.0172, 0.018,  0.018,  0.0177, 0.0176, 0.0177, 0.0182, 0.019,
    0.0202, 0.0217, 0.0237, 0.0263, 0.0296, 0.0339, 0.0398, 0.0485, 0.0622};

// Bands whose autocorrelations are averaged for own band s of a group.
std::pair<size_t, size_t> averaging_range(size_t s, size_t half_width) {
    // Bands 0 to 2 get fixed ranges regardless of the half-width. Other bands use s ± half_width;
    // for example, band 3 with half-width 2 averages bands 1 to 5.
    if (s == 0) return {0, 1};
    if (s == 1) return {0, 2};
    if (s == 2) return {0, 4};
    return {s - half_width, s + half_width};
}

void process_block(GroupState& g, core_::TonalPeakPlan& peak_plan,
                   std::span<const std::pair<uint64_t, uint64_t>> lag_ranges, const BandSignals& band_signals,
                   const BandBases& band_bases) {
    const GroupLayout& lay = g.layout();
    const uint64_t n = g.blocks_done;
    // Block n ends at 48 kHz time n H, which is padded index n H + 8192. In group 3, block 0
    // therefore starts at 7168 and reads only padding.
    const uint64_t start = n * lay.hop + kBandPadding - lay.block;  // padded index of the block's first value

    for (size_t u = lay.first_ext; u <= lay.last_ext; ++u) {
        // Trimming must never have dropped values that this block still reads.
        util::ensure(start >= band_bases[u], "tonality block starts before the kept band values");
        const auto& sig = band_signals[u];
        std::span<const double> block(sig.data() + (start - band_bases[u]), lay.block);
        auto& chunks = g.chunks[u - lay.first_ext];
        // Blocks step by one hop and span four, so only their last hop is new since the previous
        // block. That hop alone is pushed into the band's chunks.
        const double energy = core_::push_chunk(g.acf, chunks, block.last(lay.hop));
        double s = core_::half_wave_loudness(energy, lay.block) - kThresholds[u];
        // The negated comparison also turns a NaN into 0.
        if (!(s > 0.0)) s = 0.0;
        const auto [first, last] = g.acf_windows[u - lay.first_ext];
        // Only the lags in this band's window are computed; these are the lags some own band's
        // search reads.
        core_::block_acf(g.acf, chunks, block, s, first, last, g.band_acfs[u - lay.first_ext]);
    }

    bool pushed = false;
    for (size_t band = lay.first_own; band <= lay.last_own; ++band) {
        const size_t own = band - lay.first_own;
        const auto [lo, hi] = lag_ranges[band];
        // The search reads lag 0 and lags lo..hi only: `f` runs over [0, 1) and [lo, hi + 1).
        auto for_read_lags = [&](auto&& f) {
            f(0, 1);
            f(lo, hi - lo + 1);
        };
        const core_::CoreKernels& kernels = *g.acf.kernels;
        auto [v, e] = averaging_range(band, lay.half_width);
        // A band averaged with no neighbours is its own autocorrelation.
        const std::vector<double>* averaged = &g.band_acfs[v - lay.first_ext];
        // Each band adds acf / count, so the sum is the mean. Only the read lags are cleared and
        // filled.
        if (e > v) {
            const double count = static_cast<double>(e - v + 1);
            for_read_lags([&](size_t k, size_t n) { std::fill_n(g.band_average.data() + k, n, 0.0); });
            for (size_t u = v; u <= e; ++u) {
                const auto& acf = g.band_acfs[u - lay.first_ext];
                for_read_lags([&](size_t k, size_t n) { kernels.add_divided(acf.data() + k, count, n, g.band_average.data() + k); });
            }
            averaged = &g.band_average;
        }

        const std::vector<double>* used = averaged;
        if (g.index < 2) {
            // Groups 0 and 1 average three consecutive blocks (block 0 stands alone, block 1 gives
            // no point), so their point k is centred on block k.
            AcfHistory& hist = g.acf_history[own];
            auto& slot = hist.slots[hist.next];
            for_read_lags([&](size_t k, size_t n) { std::copy_n(averaged->data() + k, n, slot.data() + k); });
            hist.next = (hist.next + 1) % 3;
            // Block 1 pushes no point for any own band, so points_available does not advance for
            // it. Block 0 uses its own autocorrelation unaveraged.
            if (n == 1) continue;
            if (n > 1) {
                // After the advance, next points at the oldest slot. At block 2 the slots hold
                // blocks 0, 1 and 2, so the mean is centred on block 1.
                const auto& a = hist.slots[hist.next];  // oldest
                const auto& b = hist.slots[(hist.next + 1) % 3];
                const auto& c = hist.slots[(hist.next + 2) % 3];  // newest
                for_read_lags([&](size_t k, size_t n) {
                    kernels.mean_of_three(a.data() + k, b.data() + k, c.data() + k, n, g.time_average.data() + k);
                });
                used = &g.time_average;
            }
        }

        core_::TonalPeak peak = core_::tonal_loudness_estimate(*used, lo, hi, peak_plan);
        // Loudness is the lag-0 value. The frequency turns the peak's bin in a kPeakDftLen-point
        // transform into Hz at the model rate.
        g.points[own].push_back({.tonal_loudness = peak.tonal_loudness,
                                 .loudness = (*used)[0],
                                 .frequency_hz = static_cast<double>(peak.peak_bin) * frontend::kModelRate /
                                                 static_cast<double>(core_::kPeakDftLen)});
        pushed = true;
    }
    // The count rises once per block that produced points, so every own band's queue has the same
    // length.
    if (pushed) ++g.points_available;
}

}  // namespace

size_t owning_group(size_t band) {
    // Searches linearly; the first group whose own range holds the band wins.
    for (size_t g = 0; g < kGroups.size(); ++g) {
        if (band >= kGroups[g].first_own && band <= kGroups[g].last_own) return g;
    }
    util::panic("tonality band without an owning group");
}

std::pair<uint64_t, uint64_t> lag_range(size_t band) {
    const double df = frontend::band_bandwidth_hz(band);
    // The shortest lag is half a period of the band's bandwidth, but never under 2 ms. The longest
    // is four periods, and always at least 1 ms past the shortest. For a 100 Hz bandwidth at a 48
    // kHz model rate, this gives lags 240 to 1920.
    const double tau_min = std::max(0.5 / df, 0.002);
    const double lo = std::ceil(tau_min * frontend::kModelRate);
    const double hi = std::floor(std::max(4.0 / df, tau_min + 0.001) * frontend::kModelRate);
    return {static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)};
}

namespace {

size_t group_acf_len(size_t group) {
    const GroupLayout& lay = kGroups.at(group);
    size_t len = 0;
    // The result is one past the largest maximum lag, so every lag a search reads fits in the
    // vectors.
    for (size_t b = lay.first_own; b <= lay.last_own; ++b) len = std::max<size_t>(len, lag_range(b).second + 1);
    return len;
}

}  // namespace

GroupState::GroupState(size_t group)
    : index(group), acf(kGroups.at(group).hop), acf_len(group_acf_len(group)) {
    const GroupLayout& lay = layout();
    // process_block pushes only the newest hop per block, which is correct only for blocks of four
    // hops.
    util::ensure(lay.block == 4 * lay.hop, "tonality block of other than four hops");
    chunks.assign(lay.last_ext - lay.first_ext + 1, core_::BlockChunks(lay.hop));
    // {SIZE_MAX, 0} is an empty window that the min and max widen. The check below rejects any
    // extended band that no own band averages.
    acf_windows.assign(lay.last_ext - lay.first_ext + 1, {SIZE_MAX, 0});
    for (size_t b = lay.first_own; b <= lay.last_own; ++b) {
        const auto [lo, hi] = lag_range(b);
        const auto [v, e] = averaging_range(b, lay.half_width);
        for (size_t u = v; u <= e; ++u) {
            auto& w = acf_windows[u - lay.first_ext];
            w = {std::min<size_t>(w.first, lo), std::max<size_t>(w.second, hi)};
        }
    }
    for (const auto& w : acf_windows) util::ensure(w.first <= w.second, "tonality band outside every averaging range");
    band_acfs.assign(lay.last_ext - lay.first_ext + 1, std::vector<double>(acf_len, 0.0));
    band_average.assign(acf_len, 0.0);
    time_average.assign(acf_len, 0.0);
    const size_t own = lay.last_own - lay.first_own + 1;
    // Only groups 0 and 1 average over time, so only they keep histories.
    if (index < 2) {
        acf_history.resize(own);
        for (auto& h : acf_history) {
            for (auto& slot : h.slots) slot.assign(acf_len, 0.0);
        }
    }
    points.resize(own);
    for (auto& q : points) q.reserve(64);
}

EarStream::EarStream() {
    for (size_t b = 0; b < frontend::kBandCount; ++b) {
        for (size_t g = 0; g < kGroups.size(); ++g) {
            // Extended ranges overlap, so a band can belong to two groups; band 15, for example,
            // is in groups 1 and 2.
            if (b >= kGroups[g].first_ext && b <= kGroups[g].last_ext) band_groups[b].push_back(g);
        }
    }
    groups.reserve(kGroups.size());
    for (size_t g = 0; g < kGroups.size(); ++g) groups.emplace_back(g);
}

void process_group_blocks(GroupState& g, core_::TonalPeakPlan& peak_plan,
                          std::span<const std::pair<uint64_t, uint64_t>> lag_ranges, const BandSignals& band_signals,
                          const BandBases& band_bases, uint64_t samples_48k_total) {
    // A block runs once its end time n H has been reached, so block 0 runs at once.
    while (g.blocks_done * g.layout().hop <= samples_48k_total) {
        process_block(g, peak_plan, lag_ranges, band_signals, band_bases);
        ++g.blocks_done;
    }
}

void process_blocks(EarStream& stream, core_::TonalPeakPlan& peak_plan,
                    std::span<const std::pair<uint64_t, uint64_t>> lag_ranges, const BandSignals& band_signals,
                    const BandBases& band_bases, uint64_t samples_48k_total) {
    for (auto& g : stream.groups) {
        process_group_blocks(g, peak_plan, lag_ranges, band_signals, band_bases, samples_48k_total);
    }
}

void trim_band_buffers(const EarStream& stream, BandSignals& band_signals, BandBases& band_bases) {
    for (size_t b = 0; b < frontend::kBandCount; ++b) {
        const auto& owners = stream.band_groups[b];
        util::ensure(!owners.empty(), "tonality band outside every band group");
        // The earliest padded index that any reading group's next block starts at; everything
        // before it is no longer needed.
        uint64_t keep_from = UINT64_MAX;
        for (size_t gi : owners) {
            const GroupState& g = stream.groups[gi];
            keep_from = std::min(keep_from, g.layout().hop * g.blocks_done + kBandPadding - g.layout().block);
        }
        // Erasing only past the slack avoids shifting the vector on every hop. band_bases stays
        // the padded index of the first value kept.
        if (band_bases[b] + kTrimSlack < keep_from) {
            auto& sig = band_signals[b];
            sig.erase(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(keep_from - band_bases[b]));
            band_bases[b] = keep_from;
        }
    }
}

}  // namespace analysis::tonality::streaming
