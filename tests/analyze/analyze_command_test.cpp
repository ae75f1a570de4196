// The `analyze` command as a user runs it: the built binary in a child process, its exit status,
// its messages and the files it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/analyze_text.hpp"
#include "../support/subprocess.hpp"
#include "../support/wav_file.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::split;
// Expected texts shared with other tests: kComments is the six-line comment block heading every
// output file, and kHeader is the CSV column line after it.
const std::string& kComments = test_support::kAnalyzeComments;
const std::string& kHeader = test_support::kFeaturesHeader;

// Splitting on '\n' leaves an empty last piece only if the file ends in a line feed. That piece is
// checked and dropped, so index 0 is the first line.
std::vector<std::string> lines_of(const fs::path& path) {
    auto lines = split(test_support::read_file(path), '\n');
    EXPECT_EQ(lines.back(), "") << path << " must end in a line feed";
    lines.pop_back();
    return lines;
}

// Every file below a directory, relative to it.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
    }
    return out;
}

// Each test gets a fresh TempDir, and p() builds paths inside it, so files_in() sees only what the
// test and the command created.
class AnalyzeCommand : public ::testing::Test {
protected:
    // Logging off and no log file: standard error holds the fatal report alone.
    test_support::ProcessResult run_quiet(const std::vector<std::string>& args) {
        // Unsetting HOME and XDG_STATE_HOME leaves no place for a log file, and SPDLOG_LEVEL=off
        // drops the info lines. Standard error therefore matches the expected report byte for
        // byte.
        return test_support::run_auralith(args, {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt},
                                                 {"SPDLOG_LEVEL", "off"}});
    }
    // Default levels, no log file: the command's info lines reach standard error.
    test_support::ProcessResult run_logged(const std::vector<std::string>& args) {
        return test_support::run_auralith(args, {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}});
    }
    // Every fatal report ends with this text: the note that no log file was written, then the
    // program name and version.
    static std::string tail() {
        return std::string("\n\nNo log file could be written for this run.\n\nauralith ") + std::string(auralith::VERSION) + "\n";
    }
    std::string p(const std::string& name) const { return (dir.path() / name).string(); }

    test_support::TempDir dir;
};

TEST_F(AnalyzeCommand, EveryFailureExitsWithOneAndWritesNothing) {
    // good.wav holds 2048 zero samples over two channels, which is 1024 frames at two bytes per
    // sample. It is valid input, so the failures that use it come from arguments or outputs.
    const auto good = test_support::wav_image({.channels = 2, .bits = 16}, test_support::pcm_data(std::vector<int64_t>(2048, 0), 2));
    test_support::write_bytes(p("good.wav"), good);
    test_support::write_bytes(p("text.wav"), "not audio at all\n");
    // Only the first 30 bytes are kept, which cuts the WAV header short.
    test_support::write_bytes(p("header.wav"), good.substr(0, 30));
    test_support::write_bytes(p("nochannels.wav"),
                              test_support::wav_image({.channels = 0, .bits = 16}, test_support::pcm_data({1, 2}, 2)));
    // 16 kHz is refused by the roughness model's rate check, and 44056 Hz is refused by the
    // tonality model's resampling ratio. Both files are otherwise well formed.
    test_support::write_bytes(p("rate16k.wav"), test_support::wav_image({.channels = 2, .sample_rate = 16000, .bits = 16},
                                                                         test_support::pcm_data(std::vector<int64_t>(2048, 0), 2)));
    test_support::write_bytes(p("rate44056.wav"), test_support::wav_image({.channels = 2, .sample_rate = 44056, .bits = 16},
                                                                           test_support::pcm_data(std::vector<int64_t>(2048, 0), 2)));
    // A directory named like a WAV file serves both as an input that cannot be opened and as an
    // output that cannot be written.
    fs::create_directory(p("folder.wav"));
    // An existing output is neither truncated nor replaced when the run fails.
    test_support::write_bytes(p("kept.csv"), "an earlier result\n");

    // An empty report means the cause text comes from a library and may vary. The case then checks
    // only the prefix, the common tail and the shape of the cause.
    struct Case {
        std::vector<std::string> args;
        std::string report;  // the fatal report without the common tail; empty: check the prefix only
        std::string prefix;
    };
    // The usage line is spelled out literally, so a change to analyze::USAGE shows up here as
    // well.
    const std::string usage =
        "usage: auralith analyze <input.wav> [output.csv] [--full-scale-sine-db <dB>] [--sound-field <free|diffuse>] "
        "[--mono-mode <source|dual-mono>] [--specific-loudness-csv <path>] [--bark-matrix-left-csv <path>] "
        "[--bark-matrix-right-csv <path>]";
    // kept.csv is named as the output in cases that fail at other stages, such as calibration,
    // input open, sample rate and another output path. Its unchanged content at the end shows that
    // no failure truncates it. The /dev/full case fails only when data is actually written, so
    // errors at that point must be reported too. In the kept.csv/x.csv case, out.csv must not
    // appear even though its own path is writable.
    const std::vector<Case> cases{
        {{}, usage, ""},
        {{"--mono-mode", "source"}, usage, ""},
        {{p("good.wav"), "--frobnicate"}, "unknown flag --frobnicate", ""},
        {{p("good.wav"), "--sound-field"}, "--sound-field requires free|diffuse", ""},
        {{p("good.wav"), "--sound-field", "Free"}, "invalid --sound-field value \"Free\" (free|diffuse)", ""},
        {{p("good.wav"), "--full-scale-sine-db", "abc"},
         "invalid --full-scale-sine-db value \"abc\"\n  caused by: not a decimal number", ""},
        {{p("good.wav"), p("kept.csv"), "--full-scale-sine-db", "inf"},
         "invalid --full-scale-sine-db calibration: full-scale sine SPL must be finite", ""},
        {{p("good.wav"), "--full-scale-sine-db", "1e30"},
         "invalid --full-scale-sine-db calibration: calibration produces an invalid model-reference linear scale", ""},
        {{p("missing.wav"), p("kept.csv")}, "", "failed to open " + p("missing.wav") + "\n  caused by: "},
        {{p("folder.wav")}, "failed to open " + p("folder.wav") + "\n  caused by: is a directory, not a WAV file", ""},
        {{p("text.wav"), p("kept.csv")}, "", "failed to open " + p("text.wav") + "\n  caused by: "},
        {{p("header.wav")}, "", "failed to open " + p("header.wav") + "\n  caused by: "},
        {{p("nochannels.wav")}, "", "failed to open " + p("nochannels.wav") + "\n  caused by: "},
        {{p("rate16k.wav"), p("kept.csv")},
         "input sample rate 16000 Hz is unsupported by the 47-channel roughness/annoyance model; resample the WAV "
         "to 44.1 or 48 kHz",
         ""},
        {{p("rate44056.wav")}, "input sample rate 44056 Hz has no supported ratio for the 48 kHz tonality model", ""},
        {{p("good.wav"), p("no/such/dir/out.csv")},
         "failed to write " + p("no/such/dir/out.csv") + "\n  caused by: No such file or directory", ""},
        {{p("good.wav"), p("folder.wav")}, "failed to write " + p("folder.wav") + "\n  caused by: Is a directory", ""},
        {{p("good.wav"), p("good.wav")},
         "failed to write " + p("good.wav") + "\n  caused by: the output would replace the input file", ""},
        {{p("good.wav"), p("kept.csv"), "--bark-matrix-right-csv", p("nodir/r.csv")},
         "failed to write " + p("nodir/r.csv") + "\n  caused by: No such file or directory", ""},
        {{p("good.wav"), "/dev/full"}, "failed to write /dev/full\n  caused by: No space left on device", ""},
        {{p("good.wav"), p("out.csv"), "--specific-loudness-csv", p("kept.csv/x.csv")},
         "failed to write " + p("kept.csv/x.csv") + "\n  caused by: Not a directory", ""},
    };
    // Taken once, before any run, so that every case is compared with the same starting set.
    const auto before = files_in(dir.path());
    for (const auto& c : cases) {
        const std::string what = c.args.empty() ? "(none)" : c.args.front() + " ...";
        std::vector<std::string> args{"analyze"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // run_quiet keeps the info lines out, so r.err holds only the fatal report and the tail.
        const auto r = run_quiet(args);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        if (!c.report.empty()) {
            EXPECT_EQ(r.err, c.report + tail()) << what;
        } else {
            EXPECT_TRUE(r.err.starts_with(c.prefix)) << r.err;
            EXPECT_TRUE(r.err.ends_with(tail())) << r.err;
            // The reason: one line, or a cause of our own over the library's line.
            const auto reason = r.err.substr(c.prefix.size(), r.err.size() - c.prefix.size() - tail().size());
            for (const auto& line : test_support::split(reason, '\n')) {
                EXPECT_FALSE(line.empty()) << r.err;
            }
            EXPECT_LE(test_support::split(reason, '\n').size(), 2u) << r.err;
        }
        // Checked after each case, so the case that created a stray file is the one that gets
        // named.
        EXPECT_EQ(files_in(dir.path()), before) << what;
    }
    // The earlier result survived every case that named kept.csv as an output.
    EXPECT_EQ(test_support::read_file(p("kept.csv")), "an earlier result\n");
}

// Hops of 512 samples: the left channel silent, the right a full-scale sine of 12 periods per hop.
std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

TEST_F(AnalyzeCommand, SilenceAndFullScaleSinePerHop) {
    const std::size_t hops = 40;
    // 12 periods per 512-sample hop at 48 kHz is 12 × 93.75 = 1125 Hz. 40 × 512 + 300 = 20780
    // samples, the count the log line reports.
    const auto sine = test_support::sine(hops * 512 + 300, 12 * 93.75, 1.0);
    fs::create_directory(p("takes"));
    test_support::write_stereo_f32(p("takes/take.wav"), silence(sine.size()), sine);

    // run_logged is used here because the test also checks the command's info lines.
    const auto r = run_logged({"analyze", p("takes/take.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string out = p("takes/take.features.csv");  // next to the input
    EXPECT_NE(r.err.find("[info] analyze: " + p("takes/take.wav") +
                         " (48000 Hz, 20780 samples/channel, full-scale sine = 96 dB SPL)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[info] analyze: wrote " + out + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"takes/take.wav", "takes/take.features.csv"}));

    const auto lines = lines_of(out);
    // The file has six comment lines, the header, and one row per complete hop.
    ASSERT_EQ(lines.size(), 6u + 1u + hops);  // the trailing 300 samples make no hop
    EXPECT_EQ(test_support::read_file(out).substr(0, kComments.size() + kHeader.size() + 1), kComments + kHeader + "\n");
    for (std::size_t h = 0; h < hops; ++h) {
        const auto f = split(lines[7 + h], ',');
        ASSERT_EQ(f.size(), 70u) << lines[7 + h];
        std::ostringstream time;
        time.setf(std::ios::fixed);
        time.precision(6);
        // Each row is stamped with the end of its hop. For example, hop 0 ends at 512 / 48000 =
        // 0.010667 s.
        time << static_cast<double>((h + 1) * 512) / 48000.0;
        EXPECT_EQ(f[0], std::to_string(h));
        EXPECT_EQ(f[1], std::to_string((h + 1) * 512));
        EXPECT_EQ(f[2], time.str());
        EXPECT_EQ(f[3], "0.000000");  // silence
        EXPECT_EQ(f[4], "0.707107");  // full-scale sine
        EXPECT_EQ(f[5], "-20.00");    // clamped at the SPL minimum
        EXPECT_EQ(f[6], "96.00");     // the full-scale-sine anchor
        // Momentary loudness needs 40 blocks of 10 ms (hop 37 on), short-term loudness 3 s.
        if (h < 37) {
            // 40 blocks of 10 ms is 0.4 s, or 19200 samples. Hop 36 ends at 18944 samples, still
            // short of that, and hop 37 ends at 19456, the first to reach it.
            EXPECT_EQ(f[7], "") << lines[7 + h];
        } else {
            // A full-scale sine in one channel: mean square 0.5 with the K-weighting's slight lift
            // near 1 kHz, about -3 LUFS.
            ASSERT_FALSE(f[7].empty()) << lines[7 + h];
            EXPECT_NEAR(std::stod(f[7]), -3.0, 0.5) << lines[7 + h];
        }
        // Short-term loudness needs 3 s, but the whole file lasts about 0.43 s, so this field is
        // empty in every row.
        EXPECT_EQ(f[8], "");
        EXPECT_EQ(f[18], "0.0000");  // the silent ear: no loudness, 2.8 phon at 0 sone, no sharpness
        EXPECT_EQ(f[20], "2.80");
        EXPECT_EQ(f[22], "0.0000");
        EXPECT_EQ(f[60], "0.0000");
        EXPECT_EQ(f[12], "0.00");  // spectral statistics of silence
        EXPECT_EQ(f[14], "0.00");
        EXPECT_EQ(f[16], "0.0000");
        // Hop 15 ends at sample 16 × 512 = 8192, the first point where the 8192-point window holds
        // only signal. The bin spacing is 48000 / 8192 = 5.859375 Hz, so 1125 Hz falls exactly on
        // bin 192.
        if (h >= 15) {
            // Once the 8192-point window holds only the sine (bin 192 exactly), its Hann main lobe
            // (power 1/6, 2/3, 1/6 in bins 191..193) puts the centroid on the tone and the 85 %
            // rolloff one bin above it.
            EXPECT_NEAR(std::stod(f[13]), 1125.0, 0.02) << lines[7 + h];
            // Cumulative power is 1/6 at bin 191 and 5/6 (83.3 %) at bin 192, still under 85 %. It
            // reaches 1 at bin 193, which is 193 × 5.859375 = 1130.86 Hz.
            EXPECT_EQ(f[15], "1130.86") << lines[7 + h];
            EXPECT_LT(std::stod(f[17]), 1e-3) << lines[7 + h];
        }
    }
}

TEST_F(AnalyzeCommand, OptionalFilesShareTheCommentBlockAndAgreeWithEachOther) {
    // A chord of three partials, different in the two channels, long enough for warm loudness frames.
    const std::size_t n = 24 * 512;
    // The left channel carries 440 Hz and 1760 Hz, the right 660 Hz. The file is written at 44.1
    // kHz, so it also runs through the 44.1 kHz paths.
    std::vector<float> left = test_support::sine(n, 440.0, 0.2), right = test_support::sine(n, 660.0, 0.1);
    const auto upper = test_support::sine(n, 1760.0, 0.05);
    for (std::size_t i = 0; i < n; ++i) left[i] += upper[i];
    test_support::write_stereo_f32(p("chord.wav"), left, right, 44100);

    const auto r = run_logged({"analyze", p("chord.wav"), p("f.csv"), "--sound-field", "diffuse", "--full-scale-sine-db",
                               "94.5", "--specific-loudness-csv", p("s.csv"), "--bark-matrix-left-csv", p("l.csv"),
                               "--bark-matrix-right-csv", p("r.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected comment block is the default one with the first "free" changed to "diffuse" and
    // the 96 dB anchor changed to 94.5 dB. Each of the four files must carry it verbatim.
    std::string comments = kComments;
    comments.replace(comments.find("free"), 4, "diffuse");
    comments.replace(comments.find("= 96 dB"), 7, "= 94.5 dB");

    const auto features = lines_of(p("f.csv"));
    // 24 × 512 samples divide into exactly 24 hops, with no remainder.
    ASSERT_EQ(features.size(), 7u + 24u);
    EXPECT_EQ(test_support::read_file(p("f.csv")).substr(0, comments.size()), comments);

    const auto stationary = lines_of(p("s.csv"));
    // The file has one title line, the six comment lines, an input line with the warm count (index
    // 7), the column header (index 8), and then one row per Bark band, 240 rows.
    ASSERT_EQ(stationary.size(), 1u + 6u + 2u + 240u);
    EXPECT_EQ(stationary[0], "# Zwicker-style stationary specific loudness (auralith analyze)");
    EXPECT_EQ(test_support::read_file(p("s.csv")).substr(stationary[0].size() + 1, comments.size()), comments);
    EXPECT_EQ(stationary[8], "bark,specific_loudness_left_sone_per_bark,specific_loudness_right_sone_per_bark");

    const std::string bark_header = test_support::bark_matrix_header();
    std::vector<std::vector<std::string>> matrices;
    // Each matrix file has a title, the comment block, an input line carrying the hop count (index
    // 7), a header (index 8), and then one row per hop. A row holds a time and 240 band values,
    // and its hop count m.size() − 9 must agree with the log line.
    for (const auto& [file, ear] : {std::pair{"l.csv", "left"}, std::pair{"r.csv", "right"}}) {
        const auto m = lines_of(p(file));
        ASSERT_GE(m.size(), 9u) << file;
        EXPECT_EQ(m[0], std::string("# Zwicker-style specific loudness N'(z, t), ") + ear +
                            " channel, sone/Bark (auralith analyze)");
        EXPECT_EQ(test_support::read_file(p(file)).substr(m[0].size() + 1, comments.size()), comments);
        EXPECT_EQ(m[7], "# input: " + p("chord.wav") + "; hops: " + std::to_string(m.size() - 9));
        EXPECT_EQ(m[8], bark_header);
        EXPECT_NE(r.err.find("analyze: wrote " + std::to_string(m.size() - 9) + "-hop " + ear +
                             "-channel N'(z, t) matrix to " + p(file)),
                  std::string::npos)
            << r.err;
        matrices.push_back(m);
    }

    // The stationary pattern is the mean of the warm matrix rows: those whose 2048-sample loudness
    // window lies wholly inside the signal.
    std::vector<double> sum_l(240, 0.0), sum_r(240, 0.0);
    std::size_t warm = 0;
    // Rows are matched by index across the two ears, and both must carry the same time. A row
    // whose time × 44100 rounds below 2048 samples is skipped, so rows ending at 512, 1024 or 1536
    // samples are not warm.
    for (std::size_t row = 9; row < matrices[0].size(); ++row) {
        const auto l = split(matrices[0][row], ','), rr = split(matrices[1][row], ',');
        ASSERT_EQ(l.size(), 241u);
        ASSERT_EQ(rr.size(), 241u);
        EXPECT_EQ(l[0], rr[0]);
        if (std::llround(std::stod(l[0]) * 44100.0) < 2048) continue;
        ++warm;
        for (std::size_t i = 0; i < 240; ++i) {
            sum_l[i] += std::stod(l[1 + i]);
            sum_r[i] += std::stod(rr[1 + i]);
        }
    }
    // The number of warm rows counted from the matrices must match both the count in the
    // stationary file and the count in its log line.
    EXPECT_EQ(stationary[7], "# input: " + p("chord.wav") + "; warm hops averaged: " + std::to_string(warm));
    EXPECT_NE(r.err.find("analyze: wrote stationary N'(z) over " + std::to_string(warm) + " warm hops to " + p("s.csv")),
              std::string::npos)
        << r.err;
    for (std::size_t i = 0; i < 240; ++i) {
        const auto f = split(stationary[9 + i], ',');
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0], test_support::bark_label(static_cast<int>(i + 1)));
        // With no warm rows, the expected mean is 0 instead of a division by zero.
        const double mean_l = warm ? sum_l[i] / static_cast<double>(warm) : 0.0;
        const double mean_r = warm ? sum_r[i] / static_cast<double>(warm) : 0.0;
        EXPECT_NEAR(std::stod(f[1]), mean_l, 1e-5) << stationary[9 + i];  // matrix values carry 5 decimals
        EXPECT_NEAR(std::stod(f[2]), mean_r, 1e-5) << stationary[9 + i];
    }
}

TEST_F(AnalyzeCommand, MonoSourceShortAndOddFiles) {
    // A one-channel file in source mode: the right channel is silent and the presentation says so.
    test_support::write_bytes(p("mono.wav"), test_support::wav_image({.channels = 1, .bits = 16},
                                                                     test_support::pcm_data(std::vector<int64_t>(1000, 16384), 2)));
    // The 16-bit value 16384 is half of full scale, so the left channel is a constant 0.5.
    auto r = run_quiet({"analyze", p("mono.wav"), "--mono-mode", "source"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(p("mono.features.csv"));
    // 1000 frames hold one 512-sample hop, so the file has seven lines of comments and header plus
    // that single row.
    ASSERT_EQ(lines.size(), 8u);  // 1000 frames: one hop, the other 488 samples are ignored
    EXPECT_EQ(lines[3],
              "# presentation: single microphone (mono source; right channel silent, not part of the measurement)");
    auto f = split(lines[7], ',');
    EXPECT_EQ(f[0], "0");
    EXPECT_EQ(f[3], "0.500000");
    EXPECT_EQ(f[4], "0.000000");
    // The anchor is a full-scale sine, whose RMS is 1/√2. A constant 0.5 therefore sits 20
    // log10(0.5 × √2) ≈ −3.01 dB below 96, which gives 92.99.
    EXPECT_EQ(f[5], "92.99");  // 20 log10(0.5) + 96 + 3.0103
    EXPECT_EQ(f[6], "-20.00");

    // Fewer samples than one hop: the comment lines and the header, no row.
    test_support::write_bytes(p("short.wav"), test_support::wav_image({.channels = 2, .bits = 24},
                                                                      test_support::pcm_data(std::vector<int64_t>(1000, 0), 3)));
    // 1000 three-byte samples over two channels make 500 frames, which is under one hop, so the
    // file holds only the comments and the header.
    r = run_quiet({"analyze", p("short.wav"), p("short.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_support::read_file(p("short.csv")), kComments + kHeader + "\n");

    // A NaN in a float file: that hop's RMS prints as NaN and its level as the SPL minimum.
    std::vector<float> left(1024, 0.5f), right(1024, 0.25f);
    left[700] = std::nanf("");
    test_support::write_stereo_f32(p("nan.wav"), left, right);
    r = run_quiet({"analyze", p("nan.wav"), p("nan.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    lines = lines_of(p("nan.csv"));
    ASSERT_EQ(lines.size(), 9u);
    f = split(lines[7], ',');
    EXPECT_EQ(f[3], "0.500000");
    EXPECT_EQ(f[5], "92.99");
    f = split(lines[8], ',');
    EXPECT_EQ(f[3], "NaN");
    EXPECT_EQ(f[4], "0.250000");
    EXPECT_EQ(f[5], "-20.00");
    EXPECT_EQ(f[6], "86.97");
}

}  // namespace
