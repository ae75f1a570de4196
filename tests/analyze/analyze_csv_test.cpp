// Text layouts of the offline command, byte for byte, from snapshot values built here.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../support/analyze_text.hpp"
#include "analyze.hpp"

namespace {

using namespace analysis::store;
using analysis::AnalysisSnapshot;

// These non-finite values reach the row and append_fixed tests below. The expected texts show them
// as "NaN", "inf" and "-inf", and a negated NaN still prints as "NaN".
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Joins the fields with commas and adds no trailing separator, so the expected row can be written
// one field per string with its column groups annotated. An empty string gives an empty cell, as
// with the absent short-term loudness.
std::string join(const std::vector<std::string>& fields) {
    std::string s;
    for (std::size_t i = 0; i < fields.size(); ++i) s += (i ? "," : "") + fields[i];
    return s;
}

// Defaults to ',' for the cells of a row and takes '\n' for a list of lines. A trailing line feed
// leaves an empty last element, so every line count below is one more than the lines printed.
std::vector<std::string> split(const std::string& line, char sep = ',') { return test_support::split(line, sep); }
using test_support::bark_label;
// This is the text comment_lines gives for default options. The file layouts below put it between
// their title and their input line.
const std::string& kDefaultComments = test_support::kAnalyzeComments;

// Default options must give the shared block. Changing sound_field, presentation and calibration
// must change only the third, fourth and fifth lines: presentation 0 reads as a single microphone,
// 2 as head-and-torso-simulator ear signals, and the calibration prints with one decimal.
TEST(AnalyzeCsv, CommentBlock) {
    EXPECT_EQ(analyze::comment_lines({}), kDefaultComments);

    analysis::engine::AnalysisOptions mono;
    mono.presentation = 0;
    mono.sound_field = 1;
    mono.calibration.full_scale_sine_spl_db = 94.5f;
    const auto lines = split(analyze::comment_lines(mono), '\n');
    ASSERT_EQ(lines.size(), 7u);  // six lines and the empty rest after the last line feed
    EXPECT_EQ(lines[2], "# sound_field: diffuse");
    EXPECT_EQ(lines[3],
              "# presentation: single microphone (mono source; right channel silent, not part of the measurement)");
    EXPECT_EQ(lines[4], "# calibration: full-scale sine = 94.5 dB SPL (virtual anchor)");
    EXPECT_EQ(lines[6], "");

    // Only presentation changes, and the other options keep their mono values, so only the fourth
    // line is checked.
    mono.presentation = 2;
    EXPECT_EQ(split(analyze::comment_lines(mono), '\n')[3], "# presentation: head-and-torso-simulator ear signals");
}

// The header must match the shared text and split into exactly kFeatureColumns fields. A column
// added to one but not the other fails here.
TEST(AnalyzeCsv, HeaderHasTheSeventyColumnsInOrder) {
    const std::string& expected = test_support::kFeaturesHeader;
    EXPECT_EQ(analyze::features_header(), expected);
    EXPECT_EQ(split(expected).size(), analyze::kFeatureColumns);
}

// A snapshot with every frame the row reads, each field a distinct value.
AnalysisSnapshot full_snapshot() {
    // This starts from a silent 48 kHz snapshot and sets each frame the row reads. Every value
    // differs from its neighbours, so a swapped or shifted column changes the text. NaN and both
    // infinities sit in the spectral fields to check the non-finite spellings.
    AnalysisSnapshot s = AnalysisSnapshot::silent(48000.0f);
    // Momentary loudness prints with three decimals (-23.456), and the absent short-term value
    // must leave an empty cell, not a zero.
    s.broadcast_loudness = BroadcastLoudnessFrame{.momentary_lufs = -23.456f, .short_term_lufs = std::nullopt, .timing = {}};
    s.onset_left = 0.5f;
    s.onset_right = 0.25f;
    s.onset_mid = 0.375f;
    s.spectral_centroid_left = 1234.5678f;
    s.spectral_centroid_right = kNaN;
    s.spectral_rolloff_left = 5000.0f;
    s.spectral_rolloff_right = kInf;
    s.spectral_flatness_left = 0.1f;
    s.spectral_flatness_right = -kInf;

    LoudnessFrame l;
    l.left_loudness_sone = 1.5f;
    l.right_loudness_sone = 2.25f;
    l.left_loudness_level_phon = 45.85f;
    l.right_loudness_level_phon = 51.7f;
    l.left_sharpness_din_acum = 1.125f;
    l.right_sharpness_din_acum = 1.0625f;
    l.left_sharpness_aures_acum = 1.75f;
    l.right_sharpness_aures_acum = 1.875f;
    l.left_n5_sone = 3.0f;
    l.right_n5_sone = 4.0f;
    l.left_n95_sone = 0.5f;
    l.right_n95_sone = 0.75f;
    s.loudness = l;

    TuningFrame t;
    t.left.offset_cents = -12.5f;
    t.right.offset_cents = 7.25f;
    t.left.strength = 0.8f;
    t.right.strength = 0.6f;
    s.tuning = t;

    DissonanceFrame d;
    d.left = {.dyads = nullptr, .interval_class_weights = {}, .total = 99.0f, .dissonance = 0.125f,
              .consonance = 0.875f, .confidence = 1.0f};
    d.right = {.dyads = nullptr, .interval_class_weights = {}, .total = 98.0f, .dissonance = 0.0625f,
               .consonance = 0.5f, .confidence = 0.3333f};
    s.dissonance = d;

    PitchSalienceFrame p;
    // The expected row reads 440.00 and 0.9000 for the left ear. It takes the first candidate as
    // listed, even though the second has the larger second field. The right ear has no candidates,
    // so its cells read 0.00 and 0.0000.
    p.left.candidates = share(std::vector<PitchCandidate>{{440.0f, 0.9f, 0.5f}, {220.0f, 1.0f, 0.5f}});
    p.right.candidates = share(std::vector<PitchCandidate>{});
    p.left.confidence = 0.7f;
    p.right.confidence = 0.2f;
    s.pitch_salience = p;

    TonalityHmsFrame h;
    h.left_tonality_tuhms = 0.3f;
    h.right_tonality_tuhms = 0.4f;
    h.left_mean_tonality_tuhms = 0.05f;
    h.right_mean_tonality_tuhms = 0.06f;
    h.left_smoothed_tonality_tuhms = 0.07f;
    h.right_smoothed_tonality_tuhms = 0.08f;
    h.left_tonal_frequency_hz = 1000.25f;
    h.right_tonal_frequency_hz = 2000.5f;
    s.tonality_hms = h;

    ModulationFrame m;
    m.left.fluctuation = 0.11f;
    m.right.fluctuation = 0.12f;
    m.left.pulse_clarity = 0.9f;
    m.right.pulse_clarity = 0.1f;
    m.left.pulse_hz = 2.125f;
    m.right.pulse_hz = 0.0f;
    s.modulation = m;

    RoughnessFrame r;
    r.left_roughness_asper = 0.0625f;
    r.right_roughness_asper = 0.0313f;
    s.roughness = r;

    AnnoyanceFrame a;
    a.left_annoyance = 5.5f;
    a.right_annoyance = 6.25f;
    s.annoyance = a;

    VibratoFrame v;
    v.left.rate_hz = 5.5f;
    v.right.rate_hz = 6.0f;
    v.left.depth_cents = 50.25f;
    v.right.depth_cents = 30.0f;
    v.left.glide_cents_per_s = -12.345f;
    v.right.glide_cents_per_s = 0.0f;
    s.vibrato = v;
    return s;
}

// This is hop 7 at sample 4096. The time 4096 / 48000 = 0.0853333… prints as 0.085333, and
// 0.70710677 prints as 0.707107 at six decimals.
analyze::HopMeasurements measurements() {
    return {.hop = 7,
            .sample_index = 4096,
            .time_s = 4096.0 / 48000.0,
            .rms_left = 0.70710677f,
            .rms_right = 0.0f,
            .spl_left_db = 96.0f,
            .spl_right_db = -20.0f};
}

TEST(AnalyzeCsv, RowReadsEveryColumnFromItsField) {
    std::string row;
    analyze::append_feature_row(row, measurements(), full_snapshot());
    const std::string expected = join({
        "7", "4096", "0.085333", "0.707107", "0.000000", "96.00", "-20.00",  // hop .. spl
        "-23.456", "",                                                        // momentary, short-term absent
        "0.5000", "0.2500", "0.3750",                                         // onset
        "1234.57", "NaN", "5000.00", "inf", "0.1000", "-inf",                 // centroid, rolloff, flatness
        "1.5000", "2.2500", "45.85", "51.70",                                 // sone, phon
        "1.1250", "1.0625",                                                   // DIN sharpness
        "3.0000", "4.0000", "0.5000", "0.7500",                               // N5, N95
        "-12.50", "7.25", "0.8000", "0.6000",                                 // tuning
        "0.1250", "0.0625", "0.8750", "0.5000", "1.0000", "0.3333",           // dissonance, consonance, confidence
        "440.00", "0.00", "0.9000", "0.0000", "0.7000", "0.2000",             // pitch (first candidate)
        "0.3000", "0.4000", "0.0500", "0.0600", "0.0700", "0.0800", "1000.25", "2000.50",  // tonality
        "0.1100", "0.1200", "0.9000", "0.1000", "2.125", "0.000",             // modulation
        "0.0625", "0.0313",                                                   // roughness
        "1.7500", "1.8750",                                                   // Aures sharpness
        "5.5000", "6.2500",                                                   // annoyance
        "5.500", "6.000", "50.250", "30.000", "-12.35", "0.00",               // vibrato
    }) + "\n";
    EXPECT_EQ(row, expected);
    EXPECT_EQ(split(expected.substr(0, expected.size() - 1)).size(), analyze::kFeatureColumns);
}

// With every optional frame absent, each numeric column prints zero at its own decimals, and the
// two broadcast loudness cells stay empty. The time 512 / 44100 = 0.0116099… prints as 0.011610.
TEST(AnalyzeCsv, AbsentFramesReadZeroAndAbsentLoudnessLeavesEmptyCells) {
    std::string row;
    analyze::append_feature_row(row, {.hop = 0, .sample_index = 512, .time_s = 512.0 / 44100.0},
                                AnalysisSnapshot::silent(44100.0f));
    const std::string expected =
        "0,512,0.011610,0.000000,0.000000,0.00,0.00,,,0.0000,0.0000,0.0000,0.00,0.00,0.00,0.00,0.0000,0.0000,"
        "0.0000,0.0000,0.00,0.00,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.00,0.00,0.0000,0.0000,0.0000,0.0000,"
        "0.0000,0.0000,0.0000,0.0000,0.00,0.00,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
        "0.0000,0.00,0.00,0.0000,0.0000,0.0000,0.0000,0.000,0.000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
        "0.000,0.000,0.000,0.000,0.00,0.00\n";
    EXPECT_EQ(row, expected);

    // A broadcast frame with both values still absent gives the same two empty cells.
    AnalysisSnapshot early = AnalysisSnapshot::silent(44100.0f);
    early.broadcast_loudness = BroadcastLoudnessFrame{};
    std::string early_row;
    analyze::append_feature_row(early_row, {.hop = 0, .sample_index = 512, .time_s = 512.0 / 44100.0}, early);
    EXPECT_EQ(early_row, expected);
}

// Each case is value, decimals and expected text, rounded to the nearest decimal. For example,
// -0.004 at two decimals keeps its sign as "-0.00", and 2.5e9 prints with no exponent. The float
// 0.3 widened to double still reads 0.300000 at six decimals, and zero decimals prints no point.
TEST(AnalyzeCsv, FixedNotationRoundsToTheNearestDecimal) {
    const std::vector<std::tuple<double, int, std::string>> cases{
        {0.70710677, 6, "0.707107"}, {96.0, 2, "96.00"}, {-0.004, 2, "-0.00"}, {1e-7, 4, "0.0000"},
        {2.5e9, 1, "2500000000.0"}, {static_cast<float>(0.3), 6, "0.300000"},
        {-kInf, 3, "-inf"}, {kNaN, 0, "NaN"}, {-static_cast<double>(kNaN), 2, "NaN"}, {123.0, 0, "123"},
    };
    for (const auto& [value, decimals, text] : cases) {
        std::string out;
        analyze::append_fixed(out, value, decimals);
        EXPECT_EQ(out, text) << value;
    }
}

// The two patterns have three and two bands, to test how shorter patterns are padded. The left
// matrix has two rows of unequal length, at 512 and 1024 samples of 48 kHz. The right matrix stays
// empty.
analyze::AnalyzeOutput small_output() {
    analyze::AnalyzeOutput out;
    out.header_comments = kDefaultComments;
    out.warm_hops = 3;
    out.stationary_left = {1.5f, 0.25f, kNaN};
    out.stationary_right = {0.0f, 2.0f};
    out.matrix_left = {{{0.5f, 1.25f, 0.333333f}, 512.0 / 48000.0}, {{kInf, 0.0f}, 1024.0 / 48000.0}};
    return out;
}

// The stationary file is a title, the comment block, an input line, a column header and 240 band
// rows labelled by bark_label. Bands past a pattern's end print 0.000000, so the third band reads
// NaN on the left and 0.000000 on the right.
TEST(AnalyzeCsv, StationaryFile) {
    std::string expected = "# Zwicker-style stationary specific loudness (auralith analyze)\n" + kDefaultComments +
                           "# input: in/take.wav; warm hops averaged: 3\n"
                           "bark,specific_loudness_left_sone_per_bark,specific_loudness_right_sone_per_bark\n"
                           "0.1,1.500000,0.000000\n"
                           "0.2,0.250000,2.000000\n"
                           "0.3,NaN,0.000000\n";
    // Bands 4 to 240 lie beyond both patterns, so both ears read zero.
    for (int i = 4; i <= 240; ++i) expected += bark_label(i) + ",0.000000,0.000000\n";
    EXPECT_EQ(analyze::stationary_csv(small_output(), "in/take.wav"), expected);

    // No warm hop: every band reads 0 for both ears.
    analyze::AnalyzeOutput cold;
    cold.header_comments = kDefaultComments;
    const auto lines = split(analyze::stationary_csv(cold, "x.wav"), '\n');
    // The count is one title, six comment lines, the input line and the column header, 240 bands,
    // and the empty rest after the last line feed.
    ASSERT_EQ(lines.size(), 1u + 6u + 2u + 240u + 1u);
    EXPECT_EQ(lines[7], "# input: x.wav; warm hops averaged: 0");
    // The column header sits at index 8, so band i sits at index 8 + i.
    for (int i = 1; i <= 240; ++i) EXPECT_EQ(lines[8 + i], bark_label(i) + ",0.000000,0.000000");
}

// Matrix rows print the time with six decimals and the values with five; for example, 512 / 48000
// prints as 0.010667 and 0.333333 as 0.33333. Each row keeps its own length, and the empty right
// matrix gives only the header block with "hops: 0".
TEST(AnalyzeCsv, MatrixFiles) {
    const std::string header = test_support::bark_matrix_header();
    const std::string left = "# Zwicker-style specific loudness N'(z, t), left channel, sone/Bark (auralith analyze)\n" +
                             kDefaultComments + "# input: in/take.wav; hops: 2\n" + header + "\n" +
                             "0.010667,0.50000,1.25000,0.33333\n"
                             "0.021333,inf,0.00000\n";
    EXPECT_EQ(analyze::bark_matrix_csv(small_output(), analyze::Ear::Left, "in/take.wav"), left);
    // The 241 fields are one time column plus one per band.
    EXPECT_EQ(split(header).size(), 241u);

    const std::string right = "# Zwicker-style specific loudness N'(z, t), right channel, sone/Bark (auralith analyze)\n" +
                              kDefaultComments + "# input: in/take.wav; hops: 0\n" + header + "\n";
    EXPECT_EQ(analyze::bark_matrix_csv(small_output(), analyze::Ear::Right, "in/take.wav"), right);
}

}  // namespace
