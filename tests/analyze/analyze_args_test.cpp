// Argument parsing of the offline command.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyze.hpp"

namespace {

using analyze::MonoMode;

// Each case reads as a plain list of argument strings; the Result holds either the parsed
// AnalyzeArgs or an error whose full() joins its chain with ": ", as the "not a decimal number"
// cases show.
util::Result<analyze::AnalyzeArgs> parse(const std::vector<std::string>& args) { return analyze::parse_args(args); }

// Every failure must say which argument caused it, so the user can correct the command line
// without reading the usage text.
TEST(AnalyzeArgs, FailuresNameTheArgument) {
    const std::string usage(analyze::USAGE);
    struct Case {
        std::vector<std::string> args;
        std::string full;  // the whole error chain
    };
    // A missing input path gives the bare usage text only after every flag has parsed. A flag with
    // no following argument says what it needs. Bad values are quoted with C-style escapes, so a"b
    // plus a newline prints as \"a\\\"b\\n\". Flags match exactly: a change of case, the
    // --flag=value form and a bare -- all count as unknown.
    const std::vector<Case> cases{
        {{}, usage},
        {{"--sound-field", "free"}, usage},
        {{"--specific-loudness-csv", "x.csv", "--mono-mode", "source"}, usage},
        {{"in.wav", "--full-scale-sine-db"}, "--full-scale-sine-db requires a value"},
        {{"in.wav", "--sound-field"}, "--sound-field requires free|diffuse"},
        {{"in.wav", "--mono-mode"}, "--mono-mode requires source|dual-mono"},
        {{"in.wav", "--specific-loudness-csv"}, "--specific-loudness-csv requires a path"},
        {{"in.wav", "--bark-matrix-left-csv"}, "--bark-matrix-left-csv requires a path"},
        {{"in.wav", "--bark-matrix-right-csv"}, "--bark-matrix-right-csv requires a path"},
        {{"in.wav", "--full-scale-sine-db", "abc"}, "invalid --full-scale-sine-db value \"abc\": not a decimal number"},
        {{"in.wav", "--full-scale-sine-db", ""}, "invalid --full-scale-sine-db value \"\": not a decimal number"},
        {{"in.wav", "--full-scale-sine-db", "9 6"}, "invalid --full-scale-sine-db value \"9 6\": not a decimal number"},
        {{"in.wav", "--sound-field", "Free"}, "invalid --sound-field value \"Free\" (free|diffuse)"},
        {{"in.wav", "--sound-field", "a\"b\n"}, "invalid --sound-field value \"a\\\"b\\n\" (free|diffuse)"},
        {{"in.wav", "--mono-mode", "mono"}, "invalid --mono-mode value \"mono\" (source|dual-mono)"},
        {{"in.wav", "--frobnicate"}, "unknown flag --frobnicate"},
        {{"in.wav", "--"}, "unknown flag --"},
        {{"in.wav", "--sound-field=free"}, "unknown flag --sound-field=free"},
        {{"--x=y", "in.wav"}, "unknown flag --x=y"},
        {{"in.wav", "--Sound-Field", "free"}, "unknown flag --Sound-Field"},
        // Parsing stops at the first failure, in argument order.
        {{"--bogus", "--mono-mode"}, "unknown flag --bogus"},
        {{"--mono-mode", "x", "--bogus"}, "invalid --mono-mode value \"x\" (source|dual-mono)"},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        // Streaming the expected text makes a case that parsed by mistake name itself in the
        // failure output.
        ASSERT_FALSE(r.has_value()) << c.full;
        EXPECT_EQ(r.error().full(), c.full);
    }
}

// The command test spells out the same string to check the fatal report, so a change here must be
// made there too.
TEST(AnalyzeArgs, UsageTextIsOneLine) {
    EXPECT_EQ(analyze::USAGE,
              "usage: auralith analyze <input.wav> [output.csv] [--full-scale-sine-db <dB>] "
              "[--sound-field <free|diffuse>] [--mono-mode <source|dual-mono>] [--specific-loudness-csv <path>] "
              "[--bark-matrix-left-csv <path>] [--bark-matrix-right-csv <path>]");
}

// Only the input is given, so every other field shows its default. That is a 96 dB full-scale-sine
// anchor inside an SPL range of -20..120 dB, sound_field 0 (diffuse gives 1 below), and dual-mono
// mode.
TEST(AnalyzeArgs, DefaultsAndDefaultOutputNextToTheInput) {
    const auto r = parse({"takes/take.wav"});
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->input, "takes/take.wav");
    EXPECT_EQ(r->output, "takes/take.features.csv");
    EXPECT_FALSE(r->specific_loudness_csv);
    EXPECT_FALSE(r->bark_matrix_left_csv);
    EXPECT_FALSE(r->bark_matrix_right_csv);
    EXPECT_EQ(r->calibration.spl_min_db, -20.0f);
    EXPECT_EQ(r->calibration.spl_max_db, 120.0f);
    EXPECT_EQ(r->calibration.full_scale_sine_spl_db, 96.0f);
    EXPECT_EQ(r->sound_field, 0);
    EXPECT_EQ(r->mono_mode, MonoMode::DualMono);

    // A trailing .wav in either case is replaced by .features.csv, and a name without it gets the
    // suffix appended. Dots in directory names such as a.b/ or dir.v2/ are left alone, and "-" is
    // treated as an ordinary file name.
    const std::vector<std::pair<std::string, std::string>> names{
        {"take.wav", "take.features.csv"},
        {"take", "take.features.csv"},
        {"a.b/take.final.WAV", "a.b/take.final.features.csv"},
        {"dir.v2/take", "dir.v2/take.features.csv"},
        {"-", "-.features.csv"},
    };
    for (const auto& [input, output] : names) EXPECT_EQ(analyze::default_output_path(input), output) << input;
}

// Options and positionals interleave freely. The first positional is the input, the second is the
// output, and a third is ignored without error. A repeated option keeps its last value, so
// --sound-field ends as diffuse (1) and the anchor as 94.5.
TEST(AnalyzeArgs, OptionsPositionalsAndRepeats) {
    const auto r = parse({"--full-scale-sine-db", "90", "in.wav", "--sound-field", "diffuse", "out.csv",
                          "ignored.csv", "--mono-mode", "source", "--full-scale-sine-db", "94.5",
                          "--specific-loudness-csv", "--bark-matrix-left-csv", "--bark-matrix-right-csv", "r.csv",
                          "--sound-field", "free", "--sound-field", "diffuse"});
    ASSERT_TRUE(r.has_value()) << r.error().full();
    EXPECT_EQ(r->input, "in.wav");
    EXPECT_EQ(r->output, "out.csv");
    EXPECT_EQ(r->calibration.full_scale_sine_spl_db, 94.5f);  // the later value counts
    EXPECT_EQ(r->sound_field, 1);
    EXPECT_EQ(r->mono_mode, MonoMode::Source);
    // An option takes the next argument as its value, whatever it looks like.
    EXPECT_EQ(r->specific_loudness_csv, "--bark-matrix-left-csv");
    EXPECT_FALSE(r->bark_matrix_left_csv);
    EXPECT_EQ(r->bark_matrix_right_csv, "r.csv");
}

// Only arguments beginning with "--" are flags. A single dash, an empty string or "-x=y" becomes
// the input path.
TEST(AnalyzeArgs, DashArgumentsThatAreNotFlagsArePositional) {
    for (const char* arg : {"-", "-v", "", "-x=y"}) {
        const auto r = parse({arg, "--mono-mode", "source"});
        ASSERT_TRUE(r.has_value()) << arg;
        EXPECT_EQ(r->input, arg);
    }
}

// The number parser accepts a sign, an exponent and a leading dot. Range and finiteness are judged
// later by calibration.validation_error(), which the command turns into an "invalid
// --full-scale-sine-db calibration" report.
TEST(AnalyzeArgs, NumbersParseBeforeTheCalibrationIsChecked) {
    const std::vector<std::pair<std::string, float>> values{
        {"96", 96.0f}, {"+94.5", 94.5f}, {"-3", -3.0f}, {"1e2", 100.0f}, {".5", 0.5f}};
    for (const auto& [text, value] : values) {
        const auto r = parse({"in.wav", "--full-scale-sine-db", text});
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_EQ(r->calibration.full_scale_sine_spl_db, value) << text;
    }
    // Non-finite values are numbers; the run's calibration check refuses them.
    const auto inf = parse({"in.wav", "--full-scale-sine-db", "inf"});
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(std::isinf(inf->calibration.full_scale_sine_spl_db));
    EXPECT_EQ(inf->calibration.validation_error(), "full-scale sine SPL must be finite");
}

}  // namespace
