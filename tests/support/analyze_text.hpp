#pragma once
// Texts that the offline command's files must hold, written out here once for its tests, and
// small helpers to take those files apart. Header-only.
#include <string>
#include <vector>

namespace test_support {

// The comment block of a run with the default options.
inline const std::string kAnalyzeComments =
    "# model: ISO 532-1 Zwicker-style time-varying approximation (realtime path, not ISO-exact; src/zwicker, "
    "docs/deviation-register.md)\n"
    "# mode: per-hop short-STFT chain; nonlinear post-masking decay and duration weighting on total loudness "
    "(register row 2)\n"
    "# sound_field: free\n"
    "# presentation: stereo channels as ear signals\n"
    "# calibration: full-scale sine = 96 dB SPL (virtual anchor)\n"
    "# loudness and tonality columns are per channel; no combined/binaural value is computed "
    "(docs/binaural-loudness-design-note.md; deviation row 10)\n";

// The 70 column names of the features CSV.
inline const std::string kFeaturesHeader =
    "hop,sample_index,time_s,rms_left,rms_right,spl_left_db,spl_right_db,momentary_lufs,short_term_lufs,"
    "onset_left,onset_right,onset_mono,centroid_left_hz,centroid_right_hz,rolloff_left_hz,rolloff_right_hz,"
    "flatness_left,flatness_right,sone_left,sone_right,phon_left,phon_right,sharpness_left_acum,"
    "sharpness_right_acum,n5_left_sone,n5_right_sone,n95_left_sone,n95_right_sone,tuning_offset_left_cents,"
    "tuning_offset_right_cents,tuning_confidence_left,tuning_confidence_right,dissonance_norm_left,"
    "dissonance_norm_right,tuning_fit_left,tuning_fit_right,dissonance_confidence_left,"
    "dissonance_confidence_right,pitch_left_hz,pitch_right_hz,pitch_salience_left,pitch_salience_right,"
    "pitch_confidence_left,pitch_confidence_right,tonality_left_tuhms,tonality_right_tuhms,"
    "tonality_avg_left_tuhms,tonality_avg_right_tuhms,tonality_ewma_left_tuhms,tonality_ewma_right_tuhms,"
    "tonality_dominant_left_hz,tonality_dominant_right_hz,fluctuation_left_vacil,fluctuation_right_vacil,"
    "pulse_clarity_left,pulse_clarity_right,pulse_left_hz,pulse_right_hz,roughness_asper_left,"
    "roughness_asper_right,sharpness_aures_left_acum,sharpness_aures_right_acum,pa_left,pa_right,"
    "vibrato_rate_left_hz,vibrato_rate_right_hz,vibrato_depth_left_cents,vibrato_depth_right_cents,"
    "glide_left_cents_s,glide_right_cents_s";

// The pieces of a text between separators (n separators give n + 1 pieces).
inline std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == sep) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// "0.1" .. "24.0" for 1 .. 240 tenths of a Bark, written from integers so that the 32-bit axis of
// the files is checked against exact decimals.
inline std::string bark_label(int tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// "time_s" and the 240 Bark labels of a matrix file.
inline std::string bark_matrix_header() {
    std::string s = "time_s";
    for (int i = 1; i <= 240; ++i) {
        s += ',';
        s += bark_label(i);
    }
    return s;
}

}  // namespace test_support
