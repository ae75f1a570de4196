// Text layouts of the offline command: the comment block, the 70-column features CSV, the
// stationary specific-loudness CSV and the per-ear N'(z, t) matrices. Plain "," separated fields,
// a line feed after every line, no quoting.
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "analyze.hpp"
#include "util/text.hpp"

namespace analyze {
namespace {

using analysis::AnalysisSnapshot;
using namespace analysis::store;

// A cell's value; none writes an empty cell.
using Cell = std::optional<double>;
using Getter = Cell (*)(const HopMeasurements&, const AnalysisSnapshot&);

// Each column pairs its header name with the decimals passed to append_fixed and a getter that
// reads the hop measurements or the snapshot. A getter that returns no value leaves the cell
// empty, while the comma that separates it is still written.
struct Column {
    std::string_view name;
    int decimals;
    Getter value;
};

// A frame field, or 0 while the snapshot holds no frame of that feature.
template <class Frame, class Field>
Cell field_or_zero(const std::optional<Frame>& frame, Field field) {
    // An absent frame gives 0 here rather than an empty cell, so a feature the snapshot does not
    // hold reads as 0 in the CSV. The field is widened to double whatever its own type.
    return frame ? static_cast<double>(field(*frame)) : 0.0;
}

// The strongest pitch candidate of one ear, when there is one.
const PitchCandidate* first_candidate(const std::optional<PitchSalienceFrame>& frame, Ear ear) {
    // Null when the snapshot holds no pitch frame, so the pitch columns fall back to 0 like the
    // field_or_zero columns.
    if (!frame) return nullptr;
    // Each ear's candidate list is itself optional. An absent list and an empty list both give
    // null, and otherwise the front of the list is taken.
    const auto& list = ear == Ear::Left ? frame->left.candidates : frame->right.candidates;
    return list && !list->empty() ? &list->front() : nullptr;
}

using H = HopMeasurements;
using S = AnalysisSnapshot;

// The features CSV columns, in file order.
constexpr std::array<Column, kFeatureColumns> kColumns{{
    {"hop", 0, [](const H& h, const S&) -> Cell { return static_cast<double>(h.hop); }},
    {"sample_index", 0, [](const H& h, const S&) -> Cell { return static_cast<double>(h.sample_index); }},
    {"time_s", 6, [](const H& h, const S&) -> Cell { return h.time_s; }},
    {"rms_left", 6, [](const H& h, const S&) -> Cell { return h.rms_left; }},
    {"rms_right", 6, [](const H& h, const S&) -> Cell { return h.rms_right; }},
    {"spl_left_db", 2, [](const H& h, const S&) -> Cell { return h.spl_left_db; }},
    {"spl_right_db", 2, [](const H& h, const S&) -> Cell { return h.spl_right_db; }},
    {"momentary_lufs", 3,
     [](const H&, const S& s) -> Cell {
         // The LUFS columns are the only ones that can be empty: a missing broadcast record or a
         // missing momentary value writes no digits, where the other features write 0.
         if (!s.broadcast_loudness || !s.broadcast_loudness->momentary_lufs) return std::nullopt;
         return *s.broadcast_loudness->momentary_lufs;
     }},
    {"short_term_lufs", 3,
     [](const H&, const S& s) -> Cell {
         // Same rule as the momentary column, for the short-term value, which is tested on its
         // own. One of the two may be present while the other is not.
         if (!s.broadcast_loudness || !s.broadcast_loudness->short_term_lufs) return std::nullopt;
         return *s.broadcast_loudness->short_term_lufs;
     }},
    {"onset_left", 4, [](const H&, const S& s) -> Cell { return s.onset_left; }},
    {"onset_right", 4, [](const H&, const S& s) -> Cell { return s.onset_right; }},
    {"onset_mono", 4, [](const H&, const S& s) -> Cell { return s.onset_mid; }},
    {"centroid_left_hz", 2, [](const H&, const S& s) -> Cell { return s.spectral_centroid_left; }},
    {"centroid_right_hz", 2, [](const H&, const S& s) -> Cell { return s.spectral_centroid_right; }},
    {"rolloff_left_hz", 2, [](const H&, const S& s) -> Cell { return s.spectral_rolloff_left; }},
    {"rolloff_right_hz", 2, [](const H&, const S& s) -> Cell { return s.spectral_rolloff_right; }},
    {"flatness_left", 4, [](const H&, const S& s) -> Cell { return s.spectral_flatness_left; }},
    {"flatness_right", 4, [](const H&, const S& s) -> Cell { return s.spectral_flatness_right; }},
    {"sone_left", 4,
     [](const H&, const S& s) { return field_or_zero(s.loudness, [](auto& f) { return f.left_loudness_sone; }); }},
    {"sone_right", 4,
     [](const H&, const S& s) { return field_or_zero(s.loudness, [](auto& f) { return f.right_loudness_sone; }); }},
    {"phon_left", 2,
     [](const H&, const S& s) {
         return field_or_zero(s.loudness, [](auto& f) { return f.left_loudness_level_phon; });
     }},
    {"phon_right", 2,
     [](const H&, const S& s) {
         return field_or_zero(s.loudness, [](auto& f) { return f.right_loudness_level_phon; });
     }},
    // The DIN 45692 sharpness; the Aures variant is in columns 61 and 62.
    {"sharpness_left_acum", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.loudness, [](auto& f) { return f.left_sharpness_din_acum; });
     }},
    {"sharpness_right_acum", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.loudness, [](auto& f) { return f.right_sharpness_din_acum; });
     }},
    {"n5_left_sone", 4,
     [](const H&, const S& s) { return field_or_zero(s.loudness, [](auto& f) { return f.left_n5_sone; }); }},
    {"n5_right_sone", 4,
     [](const H&, const S& s) { return field_or_zero(s.loudness, [](auto& f) { return f.right_n5_sone; }); }},
    {"n95_left_sone", 4,
     [](const H&, const S& s) { return field_or_zero(s.loudness, [](auto& f) { return f.left_n95_sone; }); }},
    {"n95_right_sone", 4,
     [](const H&, const S& s) { return field_or_zero(s.loudness, [](auto& f) { return f.right_n95_sone; }); }},
    {"tuning_offset_left_cents", 2,
     [](const H&, const S& s) { return field_or_zero(s.tuning, [](auto& f) { return f.left.offset_cents; }); }},
    {"tuning_offset_right_cents", 2,
     [](const H&, const S& s) { return field_or_zero(s.tuning, [](auto& f) { return f.right.offset_cents; }); }},
    {"tuning_confidence_left", 4,
     [](const H&, const S& s) { return field_or_zero(s.tuning, [](auto& f) { return f.left.strength; }); }},
    {"tuning_confidence_right", 4,
     [](const H&, const S& s) { return field_or_zero(s.tuning, [](auto& f) { return f.right.strength; }); }},
    {"dissonance_norm_left", 4,
     [](const H&, const S& s) { return field_or_zero(s.dissonance, [](auto& f) { return f.left.dissonance; }); }},
    {"dissonance_norm_right", 4,
     [](const H&, const S& s) { return field_or_zero(s.dissonance, [](auto& f) { return f.right.dissonance; }); }},
    // The dissonance record has no tuning-fit reading; these columns carry its consonance, the
    // share of the pair weight in consonant interval classes.
    {"tuning_fit_left", 4,
     [](const H&, const S& s) { return field_or_zero(s.dissonance, [](auto& f) { return f.left.consonance; }); }},
    {"tuning_fit_right", 4,
     [](const H&, const S& s) { return field_or_zero(s.dissonance, [](auto& f) { return f.right.consonance; }); }},
    {"dissonance_confidence_left", 4,
     [](const H&, const S& s) { return field_or_zero(s.dissonance, [](auto& f) { return f.left.confidence; }); }},
    {"dissonance_confidence_right", 4,
     [](const H&, const S& s) { return field_or_zero(s.dissonance, [](auto& f) { return f.right.confidence; }); }},
    {"pitch_left_hz", 2,
     [](const H&, const S& s) -> Cell {
         // No candidate, from an absent frame, an absent list or an empty list, writes 0 Hz. For
         // pitch the first candidate's own fields are read, not the frame's.
         const auto* c = first_candidate(s.pitch_salience, Ear::Left);
         return c ? c->frequency_hz : 0.0f;
     }},
    {"pitch_right_hz", 2,
     [](const H&, const S& s) -> Cell {
         const auto* c = first_candidate(s.pitch_salience, Ear::Right);
         return c ? c->frequency_hz : 0.0f;
     }},
    {"pitch_salience_left", 4,
     [](const H&, const S& s) -> Cell {
         // The salience of the same front candidate as the pitch column. Left and right are looked
         // up separately, so one ear can be 0 while the other is not.
         const auto* c = first_candidate(s.pitch_salience, Ear::Left);
         return c ? c->salience : 0.0f;
     }},
    {"pitch_salience_right", 4,
     [](const H&, const S& s) -> Cell {
         const auto* c = first_candidate(s.pitch_salience, Ear::Right);
         return c ? c->salience : 0.0f;
     }},
    {"pitch_confidence_left", 4,
     [](const H&, const S& s) {
         // The confidence sits on the ear's record, not on a candidate, so it is read even when
         // the candidate list is empty.
         return field_or_zero(s.pitch_salience, [](auto& f) { return f.left.confidence; });
     }},
    {"pitch_confidence_right", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.pitch_salience, [](auto& f) { return f.right.confidence; });
     }},
    {"tonality_left_tuhms", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.left_tonality_tuhms; });
     }},
    {"tonality_right_tuhms", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.right_tonality_tuhms; });
     }},
    {"tonality_avg_left_tuhms", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.left_mean_tonality_tuhms; });
     }},
    {"tonality_avg_right_tuhms", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.right_mean_tonality_tuhms; });
     }},
    {"tonality_ewma_left_tuhms", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.left_smoothed_tonality_tuhms; });
     }},
    {"tonality_ewma_right_tuhms", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.right_smoothed_tonality_tuhms; });
     }},
    {"tonality_dominant_left_hz", 2,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.left_tonal_frequency_hz; });
     }},
    {"tonality_dominant_right_hz", 2,
     [](const H&, const S& s) {
         return field_or_zero(s.tonality_hms, [](auto& f) { return f.right_tonal_frequency_hz; });
     }},
    {"fluctuation_left_vacil", 4,
     [](const H&, const S& s) { return field_or_zero(s.modulation, [](auto& f) { return f.left.fluctuation; }); }},
    {"fluctuation_right_vacil", 4,
     [](const H&, const S& s) { return field_or_zero(s.modulation, [](auto& f) { return f.right.fluctuation; }); }},
    {"pulse_clarity_left", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.modulation, [](auto& f) { return f.left.pulse_clarity; });
     }},
    {"pulse_clarity_right", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.modulation, [](auto& f) { return f.right.pulse_clarity; });
     }},
    {"pulse_left_hz", 3,
     [](const H&, const S& s) { return field_or_zero(s.modulation, [](auto& f) { return f.left.pulse_hz; }); }},
    {"pulse_right_hz", 3,
     [](const H&, const S& s) { return field_or_zero(s.modulation, [](auto& f) { return f.right.pulse_hz; }); }},
    {"roughness_asper_left", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.roughness, [](auto& f) { return f.left_roughness_asper; });
     }},
    {"roughness_asper_right", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.roughness, [](auto& f) { return f.right_roughness_asper; });
     }},
    {"sharpness_aures_left_acum", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.loudness, [](auto& f) { return f.left_sharpness_aures_acum; });
     }},
    {"sharpness_aures_right_acum", 4,
     [](const H&, const S& s) {
         return field_or_zero(s.loudness, [](auto& f) { return f.right_sharpness_aures_acum; });
     }},
    {"pa_left", 4,
     [](const H&, const S& s) { return field_or_zero(s.annoyance, [](auto& f) { return f.left_annoyance; }); }},
    {"pa_right", 4,
     [](const H&, const S& s) { return field_or_zero(s.annoyance, [](auto& f) { return f.right_annoyance; }); }},
    {"vibrato_rate_left_hz", 3,
     [](const H&, const S& s) { return field_or_zero(s.vibrato, [](auto& f) { return f.left.rate_hz; }); }},
    {"vibrato_rate_right_hz", 3,
     [](const H&, const S& s) { return field_or_zero(s.vibrato, [](auto& f) { return f.right.rate_hz; }); }},
    {"vibrato_depth_left_cents", 3,
     [](const H&, const S& s) { return field_or_zero(s.vibrato, [](auto& f) { return f.left.depth_cents; }); }},
    {"vibrato_depth_right_cents", 3,
     [](const H&, const S& s) { return field_or_zero(s.vibrato, [](auto& f) { return f.right.depth_cents; }); }},
    {"glide_left_cents_s", 2,
     [](const H&, const S& s) {
         return field_or_zero(s.vibrato, [](auto& f) { return f.left.glide_cents_per_s; });
     }},
    {"glide_right_cents_s", 2,
     [](const H&, const S& s) {
         return field_or_zero(s.vibrato, [](auto& f) { return f.right.glide_cents_per_s; });
     }},
}};

// Every one of the kFeatureColumns columns is filled in (a short list would leave unnamed ones).
static_assert([] {
    // std::array value-initialises entries the initialiser omits, giving an empty name and a null
    // getter. This check turns a list shorter than kFeatureColumns into a compile error instead of
    // unnamed columns.
    for (const Column& c : kColumns) {
        if (c.name.empty() || c.value == nullptr) return false;
    }
    return true;
}());

// Gives the 1-based position of a column name, or 0 when no column has that name. For example,
// "hop" gives 1 and "time_s" gives 3.
constexpr std::size_t column_number(std::string_view name) {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (kColumns[i].name == name) return i + 1;
    }
    return 0;
}
// Keeps the comment over the sharpness columns, which points to the Aures variant in columns 61
// and 62, true at compile time. Moving those columns breaks the build here.
static_assert(column_number("sharpness_aures_left_acum") == 61 && column_number("sharpness_aures_right_acum") == 62);

// Only 0 and 2 have their own text. Every other value, including 1, falls through to the stereo
// ear-signal text.
std::string_view presentation_text(uint8_t presentation) {
    switch (presentation) {
        case 0: return "single microphone (mono source; right channel silent, not part of the measurement)";
        case 2: return "head-and-torso-simulator ear signals";
        default: return "stereo channels as ear signals";
    }
}

// z = (i + 1) x 0.1 Bark in 32-bit floats, the axis of the loudness pattern.
float bark_point(std::size_t i) { return static_cast<float>(i + 1) * 0.1f; }

}  // namespace

void append_fixed(std::string& out, double value, int decimals) {
    // NaN and the infinities are spelled out before to_chars is reached. They therefore always
    // read "NaN", "inf" or "-inf" whatever the decimals.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    // The largest finite double has 309 digits before the point. With a sign, the point and the
    // few decimals the columns use (at most six), the text stays well inside 400 bytes.
    char buf[400];  // the largest double in fixed notation plus six decimals fits
    // The fixed format with a precision rounds to the nearest value with that many decimals; for
    // example, 3.14159 with 2 decimals appends "3.14". res.ptr marks the end of the written text,
    // and no terminator is written.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, res.ptr);
}

// The result is the six comment lines shared by every output. Each line begins with "#" and ends
// in a line feed, so callers can concatenate it directly after a title line.
std::string comment_lines(const analysis::engine::AnalysisOptions& options) {
    std::string s;
    s += "# model: ISO 532-1 Zwicker-style time-varying approximation (realtime path, not ISO-exact; "
         "src/zwicker, docs/deviation-register.md)\n";
    s += "# mode: per-hop short-STFT chain; nonlinear post-masking decay and duration weighting on total "
         "loudness (register row 2)\n";
    s += "# sound_field: ";
    // Only 0 reads "free". Any other sound_field value reads "diffuse".
    s += options.sound_field == 0 ? "free" : "diffuse";
    s += "\n# presentation: ";
    s += presentation_text(options.presentation);
    s += "\n# calibration: full-scale sine = ";
    // The calibration value is printed by util::display_float rather than append_fixed, so its
    // digits are not fixed to a decimal count here.
    s += util::display_float(options.calibration.full_scale_sine_spl_db);
    s += " dB SPL (virtual anchor)\n";
    s += "# loudness and tonality columns are per channel; no combined/binaural value is computed "
         "(docs/binaural-loudness-design-note.md; deviation row 10)\n";
    return s;
}

// The names are taken from kColumns in the same order append_feature_row uses, so header and rows
// line up. The comma goes before every name but the first.
std::string features_header() {
    std::string s;
    for (const auto& c : kColumns) {
        if (!s.empty()) s += ',';
        s += c.name;
    }
    return s;
}

// The comma is written before every field but the first even when a cell is empty, so an empty
// cell keeps the later columns in place. For example, no momentary LUFS gives
// "…,-12.34,,-20.000,…" between spl_right_db and short_term_lufs.
void append_feature_row(std::string& out, const HopMeasurements& hop, const AnalysisSnapshot& snapshot) {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (i) out += ',';
        if (const Cell v = kColumns[i].value(hop, snapshot)) append_fixed(out, *v, kColumns[i].decimals);
    }
    out += '\n';
}

// The output is always kBarkBands rows, from 0.1 to 24.0 Bark. An ear whose means are shorter
// (empty when no hop was warm) is padded with 0.
std::string stationary_csv(const AnalyzeOutput& output, const std::filesystem::path& input) {
    std::string s = "# Zwicker-style stationary specific loudness (auralith analyze)\n";
    s += output.header_comments;
    s += "# input: " + comment_path(input) + "; warm hops averaged: " + std::to_string(output.warm_hops) + "\n";
    s += "bark,specific_loudness_left_sone_per_bark,specific_loudness_right_sone_per_bark\n";
    for (std::size_t i = 0; i < kBarkBands; ++i) {
        // Writing with one decimal hides the float error of the product. For example,
        // bark_point(2) = 3 × 0.1f is about 0.3000000119 and prints "0.3", and bark_point(239)
        // prints "24.0".
        append_fixed(s, bark_point(i), 1);
        for (const auto* ear : {&output.stationary_left, &output.stationary_right}) {
            s += ',';
            // Both ears are written left then right on every row. The padding value is 0.0f, so a
            // missing ear prints "0.000000".
            append_fixed(s, i < ear->size() ? (*ear)[i] : 0.0f, 6);
        }
        s += '\n';
    }
    return s;
}

// The row count heads the file, so it must be known before any row is written. Streaming callers
// therefore hold the rows back until the count is final. The column names reuse the same 240 Bark
// points as the stationary CSV.
std::string bark_matrix_head(const std::string& header_comments, Ear ear, const std::filesystem::path& input,
                             std::size_t rows) {
    std::string s = "# Zwicker-style specific loudness N'(z, t), ";
    s += ear == Ear::Left ? "left" : "right";
    s += " channel, sone/Bark (auralith analyze)\n";
    s += header_comments;
    // The input path goes through comment_path so that a control character in it cannot end the
    // comment line early.
    s += "# input: " + comment_path(input) + "; hops: " + std::to_string(rows) + "\n";
    s += "time_s";
    for (std::size_t i = 0; i < kBarkBands; ++i) {
        s += ',';
        append_fixed(s, bark_point(i), 1);
    }
    s += '\n';
    return s;
}

// The time is written with 6 decimals and each value with 5. The number of values written is
// whatever the span holds, with no fixed count of 240.
void append_matrix_row(std::string& out, double time_s, std::span<const float> values) {
    append_fixed(out, time_s, 6);
    for (float v : values) {
        out += ',';
        append_fixed(out, v, 5);
    }
    out += '\n';
}

// The in-memory form: the row count comes from the rows collected in the output for the chosen
// ear. Each row is laid out exactly as a streamed row would be.
std::string bark_matrix_csv(const AnalyzeOutput& output, Ear ear, const std::filesystem::path& input) {
    const auto& rows = ear == Ear::Left ? output.matrix_left : output.matrix_right;
    std::string s = bark_matrix_head(output.header_comments, ear, input, rows.size());
    for (const auto& row : rows) append_matrix_row(s, row.time_s, row.values);
    return s;
}

// The path is walked byte by byte over its native string. Printable ASCII and every byte from 0x80
// up, such as UTF-8 multibyte sequences, pass unchanged; only bytes below 0x20 and 0x7f are
// escaped.
std::string comment_path(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string& raw = path.native();
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte value above 0x7f passes through here because of the unsigned cast. A plain char
        // could be negative and would otherwise be escaped.
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // The other control bytes become two lowercase hex digits, high nibble first. For
            // example, the escape byte 0x1b gives "\x1b" and 0x7f gives "\x7f".
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

}  // namespace analyze
