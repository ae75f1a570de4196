/*
 * Builds the feature store as it stands before any analysis. silent() gives each history a
 * capacity of 1, or 0 when a rate gate rules the feature out, then sets the tail fields.
 * seed_silent_frames() then pushes one zero frame into every history whose capacity is not 0. The
 * helpers in the anonymous namespace stamp a frame's index, hop and rate, and derive window
 * lengths from the sample rate or hop for each frame's timing. Seeding reads hop, sample_rate and
 * both frame indices, so those fields must be set before it runs.
 */
#include "analysis/store/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "analysis/rate_gates.hpp"
#include "util/numeric.hpp"

namespace analysis::store {

namespace {

// Window lengths of the frames whose windows depend on the rate or the hop.
uint64_t tonality_window(float sr) {
    // 8192 samples at 48 kHz, scaled in proportion to the rate: 44100 gives 7526.4 before
    // util::nint_to converts it.
    return util::nint_to<uint64_t>(static_cast<double>(sr) * 8192.0 / 48000.0);
}
// A 0.2 s window, floored to whole samples: 48000 gives 9600.
uint64_t roughness_window(float sr) { return util::saturating_cast<uint64_t>(std::floor(0.2f * sr)); }
uint64_t broadcast_window(float sr) {
    // A block of 10 ms, with the rate held to at least 1 and the block to at least 1 sample: 48000
    // gives 480.
    const uint64_t block = std::max<uint64_t>(util::nint_to<uint64_t>(util::max_num(sr, 1.0f) * 0.01f), 1);
    // Forty blocks (19200 at 48 kHz), pinned at UINT64_MAX when the product would wrap.
    return block > UINT64_MAX / 40 ? UINT64_MAX : 40 * block;
}
// 256 hops, pinned at UINT64_MAX instead of wrapping: hop 512 gives 131072.
uint64_t modulation_window(uint64_t hop) { return hop > UINT64_MAX / 256 ? UINT64_MAX : hop * 256; }

float roughness_decimated_rate(float sr) {
    // Rates the roughness gate rejects report 0 rather than a decimated rate.
    if (!roughness_supports_input_rate(sr)) return 0.0f;
    // Divides the rate by a whole factor floor(sr / 1500), at least 1: 48000 gives 1500 and 44100
    // gives 44100 / 29, about 1520.7.
    return sr / std::max(std::floor(sr / 1500.0f), 1.0f);
}

template <class Frame>
Frame indexed(uint64_t frame_index, uint64_t hop, float sr) {
    // Value-initialised, so every field other than the three set here starts at zero.
    Frame f{};
    f.frame_index = frame_index;
    f.hop = hop;
    f.sample_rate = sr;
    return f;
}

// Both channels get n zero bins.
StereoF32Frame zero_stereo(std::size_t n, uint64_t frame_index, uint64_t hop, float sr) {
    auto f = indexed<StereoF32Frame>(frame_index, hop, sr);
    f.left = zero_f32_frame(n);
    f.right = zero_f32_frame(n);
    return f;
}

StereoComplexFrame zero_stereo_complex(std::size_t n, uint64_t frame_index, uint64_t hop, float sr) {
    auto f = indexed<StereoComplexFrame>(frame_index, hop, sr);
    f.left = zero_complex_frame(n);
    f.right = zero_complex_frame(n);
    return f;
}

template <class T>
SharedArray<T> empty_list() {
    return share(std::vector<T>{});
}

}  // namespace

// Only the roughness, annoyance and tonality features are gated, and every other id is always
// allowed.
bool FeatureStoreSnapshot::history_allowed(feature::FeatureId id, bool roughness_rate_ok, bool tonality_rate_ok) {
    using feature::FeatureId;
    // Annoyance shares the roughness gate with roughness.
    if (id == FeatureId::RoughnessStereo || id == FeatureId::AnnoyanceStereo) return roughness_rate_ok;
    if (id == FeatureId::TonalityHmsStereo) return tonality_rate_ok;
    return true;
}

FeatureStoreSnapshot FeatureStoreSnapshot::silent(float sample_rate) {
    const bool roughness_ok = roughness_supports_input_rate(sample_rate);
    const bool tonality_ok = tonality_supports_input_rate(sample_rate);

    FeatureStoreSnapshot s;
    // Rebuilds each history with capacity 1 or 0. remove_cvref_t strips the reference from
    // `history` so its own type can be constructed.
    s.for_each_history([&](feature::FeatureId id, std::string_view, auto& history) {
        // A capacity of 0 marks a disabled history, which is the test seed_silent_frames uses to
        // skip it.
        history = std::remove_cvref_t<decltype(history)>(history_allowed(id, roughness_ok, tonality_ok) ? 1 : 0);
    });

    s.generation = 0;
    s.hop = 512;
    s.stft_frame_index = 0;
    s.cqt_frame_index = 0;
    s.sample_rate = sample_rate;
    s.presentation = kNoPresentation;
    // Runs last because seeding reads hop, sample_rate and the frame indices set above.
    s.seed_silent_frames();
    return s;
}

void FeatureStoreSnapshot::seed_silent_frames() {
    const uint64_t h = hop;
    const float sr = sample_rate;
    const uint64_t si = stft_frame_index;
    const uint64_t ci = cqt_frame_index;
    // Timing for a window of the given length at block index 0 with this snapshot's hop and rate.
    auto timing = [&](uint64_t window) { return block_timing(0, window, h, sr); };
    // A history with capacity 0 was turned off by history_allowed and gets no frame.
    auto on = [](const auto& history) { return history.capacity() != 0; };

    // STFT-based frames carry stft_frame_index and CQT-based frames carry cqt_frame_index.
    if (on(stft_complex)) stft_complex.push(zero_stereo_complex(kStftBins, si, h, sr));
    if (on(stft_magnitude)) stft_magnitude.push(zero_stereo(kStftBins, si, h, sr));
    if (on(stft_phase)) stft_phase.push(zero_stereo(kStftBins, si, h, sr));
    if (on(stft_phase_delta)) stft_phase_delta.push(zero_stereo(kStftBins, si, h, sr));
    if (on(stft_instantaneous_frequency)) stft_instantaneous_frequency.push(zero_stereo(kStftBins, si, h, sr));
    if (on(stft_stereo_phase_diff)) {
        auto f = indexed<MonoF32Frame>(si, h, sr);
        f.values = zero_f32_frame(kStftBins);
        stft_stereo_phase_diff.push(std::move(f));
    }
    if (on(cqt_complex)) cqt_complex.push(zero_stereo_complex(kCqtBins, ci, h, sr));
    if (on(cqt_magnitude)) cqt_magnitude.push(zero_stereo(kCqtBins, ci, h, sr));
    if (on(cqt_octave_fold)) cqt_octave_fold.push(zero_stereo(kOctaveFoldBins, ci, h, sr));
    // HPCP and mel frames carry the STFT index, not the CQT one.
    if (on(hpcp)) hpcp.push(zero_stereo(kHpcpBins, si, h, sr));
    if (on(mel_bands)) mel_bands.push(zero_stereo(kMelBands, si, h, sr));
    if (on(onset_envelope)) onset_envelope.push(indexed<StereoOnsetFrame>(si, h, sr));
    if (on(onset_flux_spectrum)) {
        // The flux frame builds its timing from the STFT index rather than block 0, and also
        // stores the 8192 window itself.
        onset_flux_spectrum.push(
            StereoOnsetFluxFrame{zero_f32_frame(kStftBins), zero_f32_frame(kStftBins), block_timing(si, 8192, h, sr), 8192});
    }
    if (on(spectral_stats)) spectral_stats.push(indexed<SpectralStatsFrame>(si, h, sr));
    if (on(short_time_power)) {
        // The last field is sr / 2048, for example 23.4375 at 48 kHz.
        short_time_power.push(ShortTimePowerFrame{zero_f32_frame(kShortStftBins), zero_f32_frame(kShortStftBins),
                                                  timing(2048), sr / 2048.0f});
    }
    if (on(spectral_peaks)) {
        spectral_peaks.push(StereoPeakListFrame{empty_list<SpectralPeak>(), empty_list<SpectralPeak>(), timing(8192)});
    }
    if (on(partial_tracks)) {
        partial_tracks.push(PartialTracksFrame{empty_list<PartialTrack>(), empty_list<PartialTrack>(), timing(8192)});
    }
    if (on(tuning)) tuning.push(TuningFrame{timing(8192), {}, {}});
    if (on(dissonance)) {
        DissonanceFrame f;
        f.left.dyads = empty_list<Dyad>();
        f.right.dyads = empty_list<Dyad>();
        f.timing = timing(8192);
        dissonance.push(std::move(f));
    }
    if (on(pitch_salience)) {
        PitchSalienceFrame f;
        f.pitch_axis_hz = pitch_axis();
        f.left = {zero_f32_frame(kPitchAxisPoints), empty_list<PitchCandidate>(), 0.0f, 0.0f};
        f.right = {zero_f32_frame(kPitchAxisPoints), empty_list<PitchCandidate>(), 0.0f, 0.0f};
        f.timing = timing(8192);
        pitch_salience.push(std::move(f));
    }
    if (on(tonality_hms)) {
        TonalityHmsFrame f;
        f.left_specific_tonality = zero_f32_frame(kTonalityBands);
        f.right_specific_tonality = zero_f32_frame(kTonalityBands);
        f.band_centres_hz = tonality_band_centres();
        // The tonality window scales with the rate, unlike the fixed 8192 of the frames above.
        f.timing = timing(tonality_window(sr));
        tonality_hms.push(std::move(f));
    }
    // The excitation and loudness frames share one Bark axis.
    SharedF32 bark;
    // The Bark axis is built once, only if one of its two users is on.
    if (on(excitation) || on(loudness)) bark = bark_axis();
    if (on(excitation)) {
        excitation.push(ExcitationFrame{bark, zero_f32_frame(kBarkAxisPoints), zero_f32_frame(kBarkAxisPoints),
                                        zero_f32_frame(kBarkAxisPoints), zero_f32_frame(kBarkAxisPoints),
                                        zero_f32_frame(kShortStftBins), zero_f32_frame(kShortStftBins), timing(2048)});
    }
    if (on(loudness)) {
        LoudnessFrame f;
        f.bark_axis = bark;
        f.left_specific_loudness = zero_f32_frame(kBarkAxisPoints);
        f.right_specific_loudness = zero_f32_frame(kBarkAxisPoints);
        f.left_loudness_level_phon = loudness_level_phon(0.0f);
        f.right_loudness_level_phon = loudness_level_phon(0.0f);
        f.timing = timing(2048);
        f.sound_field = 0;
        // A store with no presentation yet reports 1 here, so the silent store's loudness frame
        // shows 1.
        f.presentation = presentation == kNoPresentation ? 1 : presentation;
        loudness.push(std::move(f));
    }
    if (on(modulation)) {
        // The modulation axis length depends on both rate and hop, and it sets the matrix size
        // kModulationBands × n.
        const auto axis = modulation_frequency_axis(sr, h);
        const std::size_t n = axis->size();
        // Both channels share the same zero matrix and spectrum arrays.
        const auto matrix = zero_f32_frame(kModulationBands * n);
        const auto spectrum = zero_f32_frame(n);
        modulation.push(ModulationFrame{axis, modulation_band_centres(), {matrix, spectrum, 0.0f, 0.0f, 0.0f},
                                        {matrix, spectrum, 0.0f, 0.0f, 0.0f}, timing(modulation_window(h))});
    }
    if (on(roughness)) {
        roughness.push(RoughnessFrame{roughness_channel_axis(), zero_f32_frame(kRoughnessChannels), 0.0f,
                                      zero_f32_frame(kRoughnessChannels), 0.0f, timing(roughness_window(sr)),
                                      roughness_decimated_rate(sr)});
    }
    if (on(annoyance)) annoyance.push(AnnoyanceFrame{timing(2048)});
    // Vibrato uses the same 256-hop window as modulation.
    if (on(vibrato)) vibrato.push(VibratoFrame{{}, {}, timing(modulation_window(h))});
    if (on(broadcast_loudness)) {
        // Both channel values are std::nullopt, so no loudness value is present.
        broadcast_loudness.push(BroadcastLoudnessFrame{std::nullopt, std::nullopt, timing(broadcast_window(sr))});
    }
}

}  // namespace analysis::store
