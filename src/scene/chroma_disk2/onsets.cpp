// Onset statistics over the onset-envelope frames that arrived since the last frame, the two
// detectors (the rare forceful bloom and the tonal-novelty event of the melodic current), the
// colour profile retained from each event's spectral flux, and the bloom slots' ageing.
#include <algorithm>
#include <cmath>

#include "scene/chroma_disk2/shading.hpp"
#include "scene/chroma_disk2/stages.hpp"

namespace scene::chroma_disk2 {
namespace {

using analysis::store::StereoOnsetFluxFrame;
using analysis::store::StereoOnsetFrame;

// Flux outside this band still counts toward the profile's total but adds no weight, which lowers
// its coverage.
constexpr float kLowHz = 27.5f;
constexpr float kHighHz = 14080.0f;

float positive_finite(float x) { return std::isfinite(x) && x > 0.0f ? x : 0.0f; }

// Returns the first flux frame whose position, hop and sample rate match the onset frame and whose
// window equals its even FFT size, with both ears holding fft_size / 2 bins; otherwise null.
const StereoOnsetFluxFrame* matching_flux(const analysis::store::FeatureStoreSnapshot& snap, const StereoOnsetFrame& onset) {
    for (const StereoOnsetFluxFrame& f : snap.onset_flux_spectrum) {
        if (f.timing.position != onset.frame_index || f.timing.hop != onset.hop || f.timing.sample_rate != onset.sample_rate ||
            f.timing.window != f.fft_size) {
            continue;
        }
        if (f.fft_size < 2 || f.fft_size % 2 != 0 || !f.left || !f.right) continue;
        if (f.left->size() != f.fft_size / 2 || f.right->size() != f.fft_size / 2) continue;
        return &f;
    }
    return nullptr;
}

void clear_profile(OnsetProfile& out) {
    out.entries.fill(Vec4{});
    // Each mean position defaults to its own bin index, the same fallback find_islands uses.
    for (std::size_t q = 0; q < kFoldBins; ++q) out.mean_position[q] = static_cast<float>(q);
    out.coverage = 0.0f;
    out.concentration = 0.0f;
}

// r = s1² / (144 s2) is the fraction of 144 bins the weight effectively fills: 1 when flat, 1/144
// for one bin. It is remapped so a flat profile gives 0 and a single bin gives 1. Example: equal
// weight in 36 bins gives r = 0.25 and a concentration of ≈ 0.755.
float profile_concentration(const OnsetProfile& p) {
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (const Vec4& e : p.entries) {
        s1 += e.w;
        s2 += e.w * e.w;
    }
    if (!(s1 > 1e-9f) || !(s2 > 1e-9f)) return 0.0f;
    const float r = std::clamp(s1 * s1 / (144.0f * s2), 1.0f / 144.0f, 1.0f);
    return std::clamp((1.0f - r) / (1.0f - 1.0f / 144.0f), 0.0f, 1.0f);
}

}  // namespace

float trace_pulse_clarity(const analysis::store::ModulationFrame* modulation, bool two_ears) {
    if (modulation == nullptr) return 0.0f;
    // A clarity that is not a number lowers no threshold: it is dropped from the maximum, and
    // counts as 0 when both are.
    float clarity = modulation->left.pulse_clarity;
    if (two_ears) clarity = std::fmax(clarity, modulation->right.pulse_clarity);
    if (std::isnan(clarity)) clarity = 0.0f;
    // The result is capped at 1 and scaled by the modulation's warm-up.
    return std::min(clarity, 1.0f) * clamp_to(modulation->timing.warm_up, 0.0f, 1.0f);
}

float onset_seed(uint64_t position) {
    uint64_t z = position + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<float>(static_cast<double>(z >> 40) / 16777215.0);
}

// Turns one flux frame into a folded colour and density profile. Each positive bin is spread by a
// triangle over the helix bins under its band and folded modulo kFoldBins. Density, position and
// colour sums are then smoothed around the circle, and density is normalised to a mean of 1.
void build_onset_profile(const StereoOnsetFluxFrame* flux, bool two_ears, OnsetProfile& out) {
    clear_profile(out);
    if (flux == nullptr) return;
    const float sr = flux->timing.sample_rate;
    const std::size_t bins = flux->left->size();
    // Any early return leaves the cleared profile, whose coverage and concentration are 0.
    if (!(sr > 0.0f) || !std::isfinite(sr) || bins < 2) return;
    const float df = sr / static_cast<float>(flux->fft_size);

    std::array<float, kFoldBins> density{};
    std::array<float, kFoldBins> position_sum{};
    std::array<Rgb, kFoldBins> colour_sum{};
    float total = 0.0f;
    float weighted_total = 0.0f;
    const auto& left = *flux->left;
    const auto& right = *flux->right;

    // Bin 0 is skipped.
    for (std::size_t j = 1; j < bins; ++j) {
        float value = positive_finite(left[j]);
        if (two_ears) value += positive_finite(right[j]);
        if (!(value > 0.0f)) continue;
        const float lo = std::max((static_cast<float>(j) - 0.5f) * df, 0.0f);
        const float hi = (static_cast<float>(j) + 0.5f) * df;
        const float clo = std::clamp(lo, kLowHz, kHighHz);
        const float chi = std::clamp(hi, kLowHz, kHighHz);
        // This is the share of the bin's band inside 27.5..14080 Hz. Example: df = 10 Hz and j = 2
        // give 15..25 Hz, both clamped to 27.5, so the coverage is 0.
        const float coverage = std::clamp((chi - clo) / std::max(hi - lo, 1e-12f), 0.0f, 1.0f);
        total += value;
        const float weighted = coverage * value;
        if (!(weighted > 0.0f)) continue;

        const float p_lo = std::clamp(helix_position(clo), 0.0f, 1296.0f);
        const float p_hi = std::clamp(helix_position(chi), 0.0f, 1296.0f);
        const float p_c = std::clamp(helix_position(std::sqrt(clo * chi)), 0.0f, 1295.0f);
        // The half-width is half the band's span in helix bins, at least 0.5, plus 0.5, so even a
        // narrow band reaches neighbouring bins.
        const float h = std::max(std::fabs(p_hi - p_lo) / 2.0f, 0.5f) + 0.5f;
        const Rgb colour = spectral_palette(unfolded_palette_t(p_c));

        // Triangle spread over the helix bins under the flux bin; never below bin 0.
        const int b_lo = std::max(static_cast<int>(std::floor(p_c - h)), 0);
        const int b_hi = std::min(static_cast<int>(std::ceil(p_c + h)), static_cast<int>(kTotalBins) - 1);
        float tri_sum = 0.0f;
        for (int b = b_lo; b <= b_hi; ++b) tri_sum += std::max(1.0f - std::fabs(static_cast<float>(b) - p_c) / h, 0.0f);
        if (!(tri_sum > 1e-12f)) continue;
        weighted_total += weighted;
        for (int b = b_lo; b <= b_hi; ++b) {
            // Shares are divided by tri_sum, so one flux bin deposits exactly its weighted value
            // in total.
            const float share = weighted * std::max(1.0f - std::fabs(static_cast<float>(b) - p_c) / h, 0.0f) / tri_sum;
            const std::size_t q = static_cast<std::size_t>(b) % kFoldBins;
            density[q] += share;
            position_sum[q] += static_cast<float>(b) * share;
            colour_sum[q].r += share * colour.r;
            colour_sum[q].g += share * colour.g;
            colour_sum[q].b += share * colour.b;
        }
    }
    if (!(total > 1e-12f) || !(weighted_total > 1e-12f) || !std::isfinite(total) || !std::isfinite(weighted_total)) return;

    std::array<float, kFoldBins> sm_density{};
    std::array<Rgb, kFoldBins> sm_colour{};
    for (std::size_t q = 0; q < kFoldBins; ++q) {
        const std::size_t a = (q + kFoldBins - 1) % kFoldBins;
        const std::size_t c = (q + 1) % kFoldBins;
        // A circular 1-2-1 smoothing, whose weights sum to 1, so the total density is unchanged.
        sm_density[q] = 0.25f * density[a] + 0.5f * density[q] + 0.25f * density[c];
        sm_colour[q].r = 0.25f * colour_sum[a].r + 0.5f * colour_sum[q].r + 0.25f * colour_sum[c].r;
        sm_colour[q].g = 0.25f * colour_sum[a].g + 0.5f * colour_sum[q].g + 0.25f * colour_sum[c].g;
        sm_colour[q].b = 0.25f * colour_sum[a].b + 0.5f * colour_sum[q].b + 0.25f * colour_sum[c].b;
    }
    float sum = 0.0f;
    for (float x : sm_density) sum += x;
    // The mean divides by 144.
    const float mean = sum / 144.0f;
    if (!std::isfinite(mean) || !(mean > 1e-12f)) return;

    for (std::size_t q = 0; q < kFoldBins; ++q) {
        // norm is density relative to the mean, so a bin at the mean gets 1.
        const float norm = std::max(sm_density[q] / mean, 0.0f);
        Rgb colour{};
        if (sm_density[q] > 1e-12f) {
            // Dividing by density gives the average colour in the bin; it is then multiplied by
            // norm in the entry.
            colour = {sm_colour[q].r / sm_density[q], sm_colour[q].g / sm_density[q], sm_colour[q].b / sm_density[q]};
        }
        out.entries[q] = {colour.r * norm, colour.g * norm, colour.b * norm, norm};
        // The mean position weighs the bin's own shares: the smoothing moves colour and density
        // to neighbours, but not where the flux sat on the helix.
        out.mean_position[q] =
            density[q] > 1e-12f ? std::clamp(position_sum[q] / density[q], 0.0f, 1295.0f) : static_cast<float>(q);
    }
    // Coverage is the in-band share of all positive flux, at most 1.
    out.coverage = std::min(weighted_total / total, 1.0f);
    out.concentration = profile_concentration(out);
}

// Runs both onset detectors over every envelope frame newer than the last one processed. Each
// detector compares the frame against running statistics and a cooldown. A frame that fires builds
// a flux profile once, shared by the bloom and the trace.
void process_onset_events(Chroma2State& state, const Chroma2Params& params, const FrameValues& frame, float clarity) {
    Chroma2Diagnostics& d = state.diagnostics;
    const float k_b = std::clamp(params.onset_threshold_sigma, 1.5f, 5.0f);
    // Pulse clarity lowers the trace's sigma by the recurrence sensitivity, but never below 1.5.
    // Example: sigma 3, clarity 0.5 and sensitivity 2 give 2.0.
    const float k_t = std::max(std::clamp(params.attack_trace_threshold_sigma, 1.5f, 5.0f) -
                                   clamp_to(clarity, 0.0f, 1.0f) *
                                       std::clamp(params.attack_trace_recurrence_sensitivity, 0.0f, 4.0f),
                               1.5f);
    d.trace_pulse_clarity = clarity;
    d.trace_sigma = k_t;
    d.bloom_fired = false;
    d.trace_fired = false;
    // The diagnostics above are reset even when no live frame arrives.
    if (!frame.live) return;

    const auto& history = frame.snapshot->onset_envelope;
    if (history.empty()) return;
    const uint64_t newest_position = history.newest().frame_index;

    for (const StereoOnsetFrame& onset : history) {
        // Frames already handled in an earlier call are skipped, so each envelope frame updates
        // the statistics once.
        if (state.last_onset_position && onset.frame_index <= *state.last_onset_position) continue;
        state.last_onset_position = onset.frame_index;

        // An envelope value that is not finite counts as 0, ear by ear: one NaN or inf kept in the
        // running mean and variance would silence both detectors for the rest of the stream.
        const float l = positive_finite(onset.left);
        const float r = frame.two_ears ? positive_finite(onset.right) : 0.0f;
        const float v = std::max(l, r);

        // An exponential mean with factor 0.05; the variance below uses the deviation from the
        // already updated mean.
        state.onset_mean += (v - state.onset_mean) * 0.05f;
        const float dev = v - state.onset_mean;
        state.onset_variance += (dev * dev - state.onset_variance) * 0.05f;
        const float sd = std::sqrt(std::max(state.onset_variance, 0.0f));

        // The event is backdated from the clock by its frame distance from the newest frame
        // divided by the sample rate.
        const float t = state.animation_clock -
                        static_cast<float>(static_cast<double>(newest_position - onset.frame_index) /
                                           static_cast<double>(at_least(onset.sample_rate, 1.0f)));
        const float bloom_threshold = state.onset_mean + k_b * sd;
        const float trace_threshold = state.onset_mean + k_t * sd;
        // Each detector has its own 0.12 s cooldown. The 1e-6 margin stops firing on a constant
        // signal, where sd is 0 and v equals the mean.
        const bool bloom = v > bloom_threshold + 1e-6f && t - state.last_bloom_time > 0.12f;
        const bool trace = v > trace_threshold + 1e-6f && t - state.last_trace_time > 0.12f;

        d.onset_value = v;
        d.bloom_threshold = bloom_threshold;
        d.trace_threshold = trace_threshold;
        d.onset_mean = state.onset_mean;
        d.onset_sd = sd;
        if (!bloom && !trace) continue;

        // This is shared scratch space: the bloom copies its entries, and accept_trace_event reads
        // it before the next frame overwrites it.
        OnsetProfile& profile = state.scratch_profile;
        build_onset_profile(matching_flux(*frame.snapshot, onset), frame.two_ears, profile);

        if (bloom) {
            d.bloom_fired = true;
            state.last_bloom_time = t;
            float& phase = state.layers.pulse_phase;
            // Near 0 this scales the phase by 0.6, pulling it toward the nearest multiple of 2π.
            phase = phase - 0.4f * std::sin(phase);

            BloomRecord* slot = nullptr;
            for (BloomRecord& b : state.onset_blooms) {
                if (!b.active) {
                    slot = &b;
                    break;
                }
            }
            if (slot == nullptr) {
                slot = &state.onset_blooms[0];
                for (BloomRecord& b : state.onset_blooms) {
                    if (b.birth < slot->birth) slot = &b;
                }
            }
            BloomRecord& b = *slot;
            b.birth = t;
            b.strength = std::clamp((v - bloom_threshold) / (3.0f * sd + 1e-6f), 0.15f, 1.0f);
            b.lifetime = std::clamp(params.onset_bloom_lifetime_s, 0.2f, 1.0f);
            b.projection = std::clamp(params.onset_bloom_projection, 0.25f, 1.5f);
            b.seed = onset_seed(onset.frame_index);
            float centroid = onset.left_flux_centroid_hz;
            float density = onset.left_flux_spread;
            float bias = 0.0f;
            // With two ears, the centroid and spread are level-weighted; bias is positive when the
            // right ear is louder.
            if (frame.two_ears && l + r > 1e-9f) {
                centroid = (l * onset.left_flux_centroid_hz + r * onset.right_flux_centroid_hz) / (l + r);
                density = (l * onset.left_flux_spread + r * onset.right_flux_spread) / (l + r);
                bias = std::clamp((r - l) / (l + r + 1e-6f), -1.0f, 1.0f);
            }
            // A centroid or density that is not a number takes its guard's bound: the bloom keeps it
            // for its whole life.
            const float ny = std::min(at_least(onset.sample_rate, 0.0f) / 2.0f, 12000.0f);
            // Brightness is the log position of the centroid between 80 Hz and the Nyquist
            // frequency capped at 12 kHz. Example: at 48 kHz, a centroid of 980 Hz gives ≈ 0.5.
            b.brightness = ny > 80.0f ? clamp_to(std::log(at_least(centroid, 80.0f) / 80.0f) / std::log(ny / 80.0f), 0.0f, 1.0f)
                                      : 0.0f;
            b.density = clamp_to(density, 0.0f, 1.0f);
            b.bias = bias;
            b.profile = profile.entries;
            b.coverage = profile.coverage;
            b.active = true;
        }
        if (trace) {
            // accept_trace_event runs before the ||, so it is always called; the flag stays true
            // if any earlier frame in this call fired.
            d.trace_fired = accept_trace_event(state, params, {t, v, trace_threshold, sd, &profile}) || d.trace_fired;
            d.trace_concentration = profile.concentration;
        }
    }
}

// Retires expired blooms and packs the living ones contiguously into the uniforms; the latest-born
// live bloom supplies the diagnostic traits.
void pack_blooms(Chroma2State& state, const Chroma2Params& params, SceneUniforms& u) {
    Chroma2Diagnostics& d = state.diagnostics;
    std::size_t count = 0;
    const BloomRecord* newest_live = nullptr;
    for (BloomRecord& b : state.onset_blooms) {
        if (!b.active) continue;
        const float age = state.animation_clock - b.birth;
        if (!(age >= 0.0f && age < b.lifetime)) {
            b.active = false;
            continue;
        }
        const float n = std::clamp(age / b.lifetime, 0.0f, 1.0f);
        const float attack = 1.0f - std::exp(-age / 0.018f);
        const float s = std::clamp(b.strength, 0.25f, 1.0f);
        const float p = std::clamp(b.projection, 0.25f, 1.5f);
        // The radius grows from 0.035 to 0.035 + (0.08s + 0.18)p, and the opacity fades as (1 -
        // n)^2.6 after an 18 ms attack. Example: s = p = 1 end at 0.295.
        u.onset_blooms[count] = {(1.0f - std::pow(1.0f - n, 1.6f)) * (0.08f * s + 0.18f) * p + 0.035f,
                                 std::pow(1.0f - n, 2.6f) * attack * s, n, b.seed};
        u.onset_bloom_traits[count] = {std::clamp(b.brightness, 0.0f, 1.0f), std::clamp(b.density, 0.0f, 1.0f),
                                       std::clamp(b.bias, -1.0f, 1.0f), std::clamp(b.coverage, 0.0f, 1.0f)};
        std::copy(b.profile.begin(), b.profile.end(), u.onset_profiles.begin() + static_cast<std::ptrdiff_t>(count * kFoldBins));
        // With >=, a later slot wins a tie in birth.
        if (newest_live == nullptr || b.birth >= newest_live->birth) newest_live = &b;
        ++count;
    }
    u.counts.y = static_cast<float>(count);
    u.onset_profile_tuning.x = std::clamp(params.onset_spectrum_memory, 0.0f, 1.0f);
    u.onset_profile_tuning.y = std::clamp(params.onset_chroma_inheritance, 0.0f, 1.0f);
    u.fx.z = std::clamp(params.onset_bloom_strength, 0.0f, 2.0f);

    d.blooms = static_cast<uint32_t>(count);
    d.bloom_brightness = newest_live ? newest_live->brightness : 0.0f;
    d.bloom_density = newest_live ? newest_live->density : 0.0f;
    d.bloom_bias = newest_live ? newest_live->bias : 0.0f;
}

}  // namespace scene::chroma_disk2
