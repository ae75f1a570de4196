/*
 * Turns one hop's power spectrum into loudness, sharpness and, on request, masking and audibility
 * for one ear. The constructor does all the work that depends only on the sample rate, hop and
 * calibration: per-bin Bark indices, level transforms, floors, third-octave weights and decay and
 * weighting coefficients. analyze_channel then runs band levels, core_loudness, nonlinear_decay,
 * specific_loudness_pattern and sharpness in that order, using the analyzer's band_power and
 * band_level_db as scratch. Everything that must persist between hops lives in
 * ZwickerChannelState, so one analyzer can serve several channels as long as calls on it do not
 * overlap.
 */
#include "zwicker.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/rate_gates.hpp"
#include "util/numeric.hpp"
#include "util/panic.hpp"

namespace zwicker {
namespace {

constexpr float kSineRmsOffsetDb = 3.0103f;
constexpr float kLowestCentreBark = 0.45f;
constexpr float kHighestCentreBark = 23.15f;
// The 32-bit grid step, widened: the pattern and the sharpness sums are 64-bit.
constexpr double kGridStep = static_cast<double>(0.1f);
constexpr int kDecaySubSteps = 32;
// Far beyond the rounding of the level and excitation arithmetic (about 1e-5 dB).
constexpr float kShortcutMarginDb = 0.1f;

// max and min whose result is the first operand when either is NaN.
float max_first(float a, float b) { return b > a ? b : a; }
float min_first(float a, float b) { return b < a ? b : a; }

// An upper bound of 10 log10(x) for a positive normal x without a logarithm: the bits of x read
// as exponent + mantissa fraction (e + m, in double, exact) fall short of log2(x) = e + log2(1 + m)
// by at most 0.0861; 3.0103 dB per octave is above 10 log10(2).
double level_upper_bound_db(float x) {
    // Example: 1.0f has bits 0x3F800000, which gives 127.0 - 127 = 0 octaves and a bound of 0.0862
    // * 3.0103 ≈ 0.26 dB, above the true 0 dB. 2.0f gives 1 octave and about 3.27 dB, above 3.01
    // dB.
    const double octaves = static_cast<double>(std::bit_cast<uint32_t>(x)) * 0x1p-23 - 127.0;
    return (octaves + 0.0862) * 3.0103;
}

// Grid points or bins below 0.45 Bark or above 23.15 Bark lie beyond the table's band centres,
// where the interpolated threshold alone is not used as the floor.
bool outside_band_centres(float z) { return z < kLowestCentreBark || z > kHighestCentreBark; }

// Outside the band-centre grid the floors come from the threshold in quiet and the level cap,
// both in excitation form.
struct QuietBound {
    float threshold_e;
    float cap_e;
};
// The low-band transform caps the level at 120 dB, matching the 120 dB limit that core_loudness
// applies to band levels.
QuietBound quiet_bound(const BinLevelTransform& t, float frequency_hz, float spl_max_db) {
    float cap = t.kind == BinLevelTransform::Kind::LowBand ? std::fmin(spl_max_db, 120.0f) : spl_max_db;
    return {t.excitation_form(threshold_in_quiet_db(frequency_hz)), t.excitation_form(cap)};
}

}  // namespace

ZwickerAnalyzer::ZwickerAnalyzer(float sample_rate, uint64_t hop,
                                 const calibration::PsychoacousticCalibration& calibration, uint8_t sound_field)
    : spl_min_db(calibration.spl_min_db),
      spl_max_db(calibration.spl_max_db),
      full_scale_sine_spl_db(calibration.full_scale_sine_spl_db),
      diffuse_field(sound_field == 1) {
    // The threshold pattern is computed once, before its loudness scales, because floor_pattern_db
    // and the scales are both derived from it.
    for (size_t k = 0; k < kBarkPoints; ++k) {
        threshold_pattern_db[k] = interpolate_band_table(kLtq, bark_grid_point(k));
    }
    for (size_t k = 0; k < kBarkPoints; ++k) {
        threshold_pattern_scale[k] = threshold_loudness_scale(threshold_pattern_db[k]);
    }
    floor_pattern_db = threshold_pattern_db;
    // Outside the band centres the floor is the interpolated threshold raised to the quiet
    // threshold, and then never above the level cap, all in excitation form.
    for (size_t k = 0; k < kBarkPoints; ++k) {
        float z = bark_grid_point(k);
        if (!outside_band_centres(z)) continue;
        float f = analysis::bark_to_hz(z);
        auto q = quiet_bound(BinLevelTransform::at_frequency(diffuse_field, f), f, spl_max_db);
        floor_pattern_db[k] = min_first(max_first(threshold_pattern_db[k], q.threshold_e), q.cap_e);
    }

    bin_bark_index.resize(kFftBins);
    bin_transforms.resize(kFftBins);
    bin_floor_db.resize(kFftBins);
    bin_threshold_scale.resize(kFftBins);
    // Bin spacing of the 2048-point transform: at 48000 Hz, df = 23.4375 Hz, so bin 100 lies at
    // 2343.75 Hz.
    const float df = sample_rate / 2048.0f;
    for (size_t i = 0; i < kFftBins; ++i) {
        float f = static_cast<float>(i) * df;
        float z = analysis::critical_band_rate(f);
        // Maps Bark to the 0.1-Bark grid, whose point k sits at (k + 1) * 0.1: z = 0.1 gives index
        // 0 and z = 24.0 gives 239. Results outside that range are clamped to 0..239.
        float index = util::nint(z / 0.1f) - 1.0f;
        bin_bark_index[i] = static_cast<uint16_t>(util::clamp_nan_to(index, 0.0f, 239.0f, 0.0f));
        const auto t = BinLevelTransform::at_frequency(diffuse_field, f);
        bin_transforms[i] = t;
        bin_threshold_scale[i] = threshold_loudness_scale(t.threshold_db);
        // Low-band bins never fall below their own threshold. Interpolated bins get no floor here,
        // because their threshold comes from the masking pattern.
        float floor = t.kind == BinLevelTransform::Kind::LowBand ? t.threshold_db
                                                                 : -std::numeric_limits<float>::infinity();
        if (outside_band_centres(z)) {
            auto q = quiet_bound(t, f, spl_max_db);
            floor = max_first(floor, min_first(q.threshold_e, q.cap_e));
        }
        bin_floor_db[i] = floor;
    }

    band_weights = build_band_weights(sample_rate);

    bin_level_headroom.resize(kFftBins);
    for (size_t i = 0; i < kFftBins; ++i) {
        const BinLevelTransform& t = bin_transforms[i];
        // Used by the audibility shortcut. Adding the largest positive shift from level to
        // excitation turns a bound on the level into a bound on the excitation.
        bin_level_headroom[i] = t.level_offset_db + std::max(0.0f, -t.adaptation_db) + kShortcutMarginDb;
    }

    // Nonlinear decay: exact discretisation of the second-order release over 32 sub-steps.
    const double hop_s = static_cast<double>(hop) / std::fmax(static_cast<double>(sample_rate), 1.0);
    const double dt = hop_s / kDecaySubSteps;
    constexpr double t_var = 0.075, t_long = 0.015;
    constexpr double l1 = -11.679487938187194, l2 = -228.3205120618128, den = 16.248076809271918;
    const double e1 = std::exp(l1 * dt), e2 = std::exp(l2 * dt);
    decay_coefficients = {
        (e1 - e2) / den,
        ((t_var * l2 + 1.0) * e1 - (t_var * l1 + 1.0) * e2) / den,
        ((t_var * l1 + 1.0) * e1 - (t_var * l2 + 1.0) * e2) / den,
        (t_var * l1 + 1.0) * (t_var * l2 + 1.0) * (e1 - e2) / den,
        std::exp(-dt / t_long),
        std::exp(-dt / t_var),
    };
    // One-pole smoothing factors per hop. A longer hop gives a factor closer to 1, so the state
    // follows the input faster per call.
    weighting_coefficients = {1.0 - std::exp(-hop_s / 0.0035), 1.0 - std::exp(-hop_s / 0.07)};
}

float ZwickerAnalyzer::calibrated_level_db(float power) const {
    // The 1e-24 floor keeps log10 finite for zero or negative power. A full-scale sine has mean
    // square 0.5, and 10 log10(0.5) = -3.0103 cancels the sine offset, so it reads exactly
    // full_scale_sine_spl_db before the clamp.
    float level = 10.0f * std::log10(fmax_inline(power, 1e-24f)) + full_scale_sine_spl_db + kSineRmsOffsetDb;
    return fmin_inline(spl_max_db, fmax_inline(spl_min_db, level));
}

void ZwickerAnalyzer::analyze_channel(std::span<const float> power, const std::optional<LowBandPowers>& low_band_powers,
                                      ZwickerChannelState& state, bool detailed) {
    // Checked before any state changes, so a bad calibration stops the program without
    // half-updating the channel.
    if (std::isnan(spl_min_db) || std::isnan(spl_max_db) || spl_min_db > spl_max_db) {
        util::panic("SPL clamp bounds must be ordered and not NaN");
    }

    weighted_band_powers(band_weights, power, band_power);
    // The filter-bank powers replace the FFT estimates for the lowest bands only. The other bands
    // keep their weighted FFT sums.
    if (low_band_powers) std::copy(low_band_powers->begin(), low_band_powers->end(), band_power.begin());
    for (size_t b = 0; b < kThirdOctaveBands; ++b) band_level_db[b] = calibrated_level_db(band_power[b]);

    const CoreLoudness core = core_loudness(band_level_db, diffuse_field);
    const CoreLoudness decayed = nonlinear_decay(decay_coefficients, core, state);
    const float n = round_total_loudness(specific_loudness_pattern(decayed, state.specific_loudness));

    const Sharpness s = sharpness(state.specific_loudness, n);
    state.sharpness_din_acum = s.din_acum;
    state.sharpness_aures_acum = s.aures_acum;

    // Negative totals are treated as 0 before smoothing. The reported loudness mixes the 3.5 ms
    // and 70 ms smoothed states, 47 % and 53 %.
    const double n_pos = std::max(static_cast<double>(n), 0.0);
    for (size_t w = 0; w < 2; ++w) {
        state.weighting_state[w] += weighting_coefficients[w] * (n_pos - state.weighting_state[w]);
    }
    state.loudness_sone = static_cast<float>(0.47 * state.weighting_state[0] + 0.53 * state.weighting_state[1]);

    if (!detailed) return;

    for (size_t k = 0; k < kBarkPoints; ++k) {
        double nk = fmax_inline(static_cast<double>(state.specific_loudness[k]), 0.0);
        auto e = static_cast<float>(
            excitation_from_scaled_loudness(threshold_pattern_db[k], threshold_pattern_scale[k], nk));
        state.excitation_db[k] = e;
        // The masking threshold lies 6 dB below the excitation and never under the floor pattern.
        state.masking_pattern[k] = max_first(e - 6.0f, floor_pattern_db[k]);
    }

    state.audibility.resize(bin_transforms.size(), 0.0f);
    for (size_t i = 0; i < bin_transforms.size(); ++i) {
        if (i >= power.size()) {
            state.audibility[i] = 0.0f;
            continue;
        }
        // Sums each bin with its two neighbours; bin 0 and the last bin of the span sum only two
        // bins. Bins past the end of a short span get weight 0.
        float p = (i > 0 ? power[i - 1] : 0.0f) + power[i] + (i + 1 < power.size() ? power[i + 1] : 0.0f);
        const BinLevelTransform& t = bin_transforms[i];
        if (t.kind == BinLevelTransform::Kind::Interpolated) {
            // Inaudible for certain when even the highest excitation its level could give stays
            // below the threshold: the weight is 0 without the logarithm. (NaN fails the tests.)
            const float limit = fmax_inline(state.masking_pattern[bin_bark_index[i]], bin_floor_db[i]) - bin_level_headroom[i];
            const double level_bound = level_upper_bound_db(fmax_inline(p, 1e-24f)) +
                                       static_cast<double>(full_scale_sine_spl_db) + kSineRmsOffsetDb;
            // The shortcut is valid only when spl_min_db is below the limit. Otherwise the clamp
            // in calibrated_level_db could raise any level up to the threshold, and the bound on
            // the raw level would prove nothing.
            if (spl_min_db < limit && level_bound < static_cast<double>(limit)) {
                state.audibility[i] = 0.0f;
                continue;
            }
        }
        float le = t.excitation_form(calibrated_level_db(p));
        size_t zi = bin_bark_index[i];
        float threshold;
        // Low-band bins derive their own masking from the specific loudness at their grid point, 6
        // dB below the excitation and not under their threshold. Interpolated bins read the shared
        // masking pattern.
        if (t.kind == BinLevelTransform::Kind::LowBand) {
            double nz = fmax_inline(static_cast<double>(state.specific_loudness[zi]), 0.0);
            double masked = excitation_from_scaled_loudness(t.threshold_db, bin_threshold_scale[i], nz) - 6.0;
            threshold = static_cast<float>(fmax_inline(masked, static_cast<double>(t.threshold_db)));
        } else {
            threshold = state.masking_pattern[zi];
        }
        threshold = fmax_inline(threshold, bin_floor_db[i]);
        // Maps the margin above threshold linearly onto [0, 1]: at threshold the weight is 0, 3 dB
        // above it is 0.5, and 6 dB or more above it is 1.
        state.audibility[i] = fmin_inline(1.0f, fmax_inline(0.0f, (le - threshold) / 6.0f));
    }
}

CoreLoudness core_loudness(const BandLevels& level, bool diffuse) {
    // Low-frequency correction of the eleven lowest bands, summed into the three lowest
    // critical bands.
    std::array<double, kLowBands> corrected{};
    for (size_t b = 0; b < kLowBands; ++b) {
        float l = std::fmin(level[b], 120.0f);
        float sum = l + kDll[low_band_range_index(l, b)][b];
        corrected[b] = std::pow(10.0, static_cast<double>(sum) / 10.0);
    }
    const double g[3] = {
        corrected[0] + corrected[1] + corrected[2] + corrected[3] + corrected[4] + corrected[5],
        corrected[6] + corrected[7] + corrected[8],
        corrected[9] + corrected[10],
    };

    CoreLoudness nm{};
    for (size_t i = 0; i < kCriticalBands; ++i) {
        // Critical bands 0..2 come from the corrected low sums. From band 3 on, critical band i
        // reads third-octave band i + 8, so band 3 reads band 11, and levels are capped at 120 dB.
        double le = i < 3 ? (g[i] > 0.0 ? 10.0 * std::log10(g[i]) : 0.0)
                          : static_cast<double>(std::fmin(level[i + 8], 120.0f));
        le -= static_cast<double>(kA0[i]);
        if (diffuse) le += static_cast<double>(kDdf[i]);
        const double ltq = kLtq[i];
        // A band at or below its threshold in quiet keeps loudness 0.
        if (le > ltq) {
            double ratio = std::pow(10.0, (le - static_cast<double>(kDcb[i]) - ltq) * 0.1);
            double v = 0.0635 * std::pow(10.0, 0.025 * ltq) * (std::pow(0.75 + 0.25 * ratio, 0.25) - 1.0);
            nm[i] = std::max(0.0, v);
        }
    }
    // The factor is at most 1 only while nm[0]^0.2 ≤ 1.875, that is nm[0] ≤ about 23.2; above that
    // the first band is left unscaled.
    double k = 0.4 + 0.32 * std::pow(nm[0], 0.2);
    if (k <= 1.0) nm[0] *= k;
    return nm;
}

CoreLoudness nonlinear_decay(const std::array<double, 6>& b, const CoreLoudness& core, ZwickerChannelState& state) {
    CoreLoudness decayed{};
    for (size_t i = 0; i < kCoreBands; ++i) {
        double x = state.core_previous[i];
        // The input moves in a straight line from the previous hop's core loudness to this one
        // over 32 equal sub-steps, so a jump is spread across the hop.
        const double step = (core[i] - x) / kDecaySubSteps;
        double uo = state.decay_uo[i];
        double u2 = state.decay_u2[i];
        for (int s = 0; s < kDecaySubSteps; ++s) {
            x += step;
            double uo_next, u2_next;
            // While uo is above u2, uo falls by the two-state release of coefficients b[2] and
            // b[3]. Otherwise it falls by the single factor b[4] from the 15 ms constant. In both
            // cases it jumps straight up to any input above the release value.
            if (uo > u2) {
                double release = b[2] * uo - b[3] * u2;
                uo_next = x <= release ? release : x;
                u2_next = x < uo ? std::min(b[0] * uo - b[1] * u2, uo_next) : uo_next;
            } else {
                double release = b[4] * uo;
                uo_next = x <= release ? release : x;
                u2_next = uo_next;
            }
            // When the input is at or above uo, u2 relaxes toward the input by the 75 ms factor
            // b[5]. The exception is when the input equals uo within 1e-5 and u2 is already at or
            // above the new uo.
            if (x >= uo && !(std::abs(x - uo) < 1e-5 && u2 >= uo_next)) u2_next = (u2 - x) * b[5] + x;
            uo = uo_next;
            u2 = u2_next;
        }
        state.decay_uo[i] = uo;
        state.decay_u2[i] = u2;
        decayed[i] = uo;
    }
    // Stored only after all bands are done, because every band's ramp starts from the previous
    // hop's value.
    state.core_previous = core;
    return decayed;
}

double specific_loudness_pattern(const CoreLoudness& nd, BarkPattern& pattern) {
    // Points that no band or slope reaches stay 0. k only moves forward, so each grid point is
    // written at most once, by the first segment whose end reaches it.
    pattern.fill(0.0f);
    double z1 = 0.0, n1 = 0.0, total = 0.0;
    size_t j = 0;
    size_t k = 0;  // next grid point to write
    auto grid = [](size_t point) { return static_cast<double>(point + 1) * kGridStep; };

    for (size_t i = 0; i < kCoreBands; ++i) {
        // The 0.0001 Bark margin keeps a grid point that lies exactly on a band edge inside that
        // band. A band whose upper limit a falling slope has already passed adds nothing.
        const double upper = static_cast<double>(kZup[i]) + 0.0001;
        if (upper <= z1) continue;
        const size_t column = std::min<size_t>(i == 0 ? 0 : i - 1, 7);
        const double n = nd[i];
        // range is the first row whose kRns value is at or below the band's loudness, or 17 when
        // none is. It only replaces j when the loudness rises.
        size_t range = 17;
        for (size_t r = 0; r < 17; ++r) {
            if (static_cast<double>(kRns[r]) <= n) {
                range = r;
                break;
            }
        }
        while (z1 < upper) {
            double area;
            if (n >= n1) {
                // Flat or rising: the band's own loudness up to its upper limit.
                if (n > n1) j = range;
                area = n * (upper - z1);
                for (; k < kBarkPoints && grid(k) <= upper + 1e-9; ++k) pattern[k] = static_cast<float>(n);
                n1 = n;
                z1 = upper;
            } else {
                // Falling along the upper slope of the current range.
                const double slope = kUsl[j][column];
                // The slope ends at the current range's boundary or at the band's own loudness,
                // whichever is higher. If it would pass the band's upper limit, it is cut there
                // and n2 follows from the slope.
                double n2 = std::max(static_cast<double>(kRns[j]), n);
                double dz = (n1 - n2) / slope;
                double z2 = z1 + dz;
                if (z2 > upper) {
                    z2 = upper;
                    dz = upper - z1;
                    n2 = n1 - dz * slope;
                }
                // Trapezoid under the falling segment. The total is the sum of these areas and the
                // band rectangles over the Bark axis.
                area = (n1 + n2) * dz / 2.0;
                for (; k < kBarkPoints && grid(k) <= z2 + 1e-9; ++k) {
                    pattern[k] = static_cast<float>(std::max(0.0, n1 - (grid(k) - z1) * slope));
                }
                n1 = n2;
                z1 = z2;
            }
            if (j <= 16) {
                while (j < 17 && static_cast<double>(kRns[j]) >= n1) ++j;
            }
            total += area;
        }
    }
    return total;
}

float round_total_loudness(double total) {
    double n = std::max(total, 0.0);
    // Example: 12.34567 gives floor(12345.67 + 0.5) / 1000 = 12.346, while 20.456 gives
    // floor(2045.6 + 0.5) / 100 = 20.46. Negative totals become 0.
    double scale = n <= 16.0 ? 1000.0 : 100.0;
    return static_cast<float>(std::floor(n * scale + 0.5) / scale);
}

namespace {

// The per-point factors of the sharpness sums, the same at every call: g(z_k) of DIN 45692 and
// the Aures weight 0.078 exp(0.171 z_k) / z_k.
struct SharpnessWeights {
    std::array<float, kBarkPoints> din_g{};
    std::array<double, kBarkPoints> aures{};
};

// Built once: `weights` in sharpness is a function-local static, so the exponentials run on the
// first call only.
SharpnessWeights make_sharpness_weights() {
    SharpnessWeights w;
    for (size_t k = 0; k < kBarkPoints; ++k) {
        const float z = bark_grid_point(k);
        w.din_g[k] = z <= 15.8f ? 1.0f : 0.85f + 0.15f * std::exp(0.42f * (z - 15.8f));
        const double zd = z;
        w.aures[k] = 0.078 * std::exp(0.171 * zd) / zd;
    }
    return w;
}

}  // namespace

Sharpness sharpness(const BarkPattern& pattern, float n) {
    // Also returns zeros for a NaN n, because the comparison fails. This keeps the divisions below
    // away from zero or tiny totals.
    if (!(n >= 0.1f)) return {};
    static const SharpnessWeights weights = make_sharpness_weights();
    const double total = n;
    // The Aures loudness factor n / ln(0.05 n + 1). At n = 0.1 it is about 0.1 / 0.004988 ≈ 20.05.
    const double g_aures = total / std::log(0.05 * total + 1.0);
    double din = 0.0, aures = 0.0;
    for (size_t k = 0; k < kBarkPoints; ++k) {
        const double zd = bark_grid_point(k);
        const double nk = pattern[k];
        din += zd * nk * static_cast<double>(weights.din_g[k]) * kGridStep;
        aures += nk * weights.aures[k] * g_aures * zd * kGridStep;
    }
    return {static_cast<float>(0.11 * din / total), static_cast<float>(0.11 * aures / total)};
}

double threshold_loudness_scale(double threshold_db) { return 0.0635 * std::pow(10.0, 0.025 * threshold_db); }

double excitation_from_specific_loudness(double threshold_db, double n) {
    return excitation_from_scaled_loudness(threshold_db, threshold_loudness_scale(threshold_db), n);
}

double excitation_from_scaled_loudness(double threshold_db, double scale, double n) {
    // Inverts the core-loudness formula. n = 0 gives r = 1 and ratio 4 * (1 - 0.75) = 1, which is
    // the threshold itself. Negative n would give a ratio below 1, which max clamps to 1.
    double r = n / scale + 1.0;
    double r2 = r * r;
    const double ratio = std::max(4.0 * (r2 * r2 - 0.75), 1.0);
    // log10(1) is exactly 0: silent points (the common case) skip the logarithm.
    if (ratio == 1.0) return threshold_db + 0.0;
    return threshold_db + 10.0 * std::log10(ratio);
}

}  // namespace zwicker
