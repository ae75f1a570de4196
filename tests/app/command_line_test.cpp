/*
 * Tests the command-line front end in two layers. First come in-process calls to mode selection,
 * profile-run option parsing and fatal-report formatting. Then come whole runs of the built binary
 * through a subprocess helper. The in-process tests pin exact usage and error strings, and the
 * binary tests expect those same strings on standard error, followed by a log-file tail and a
 * version line. Each binary test gets a new fixture, so its XDG state directory and therefore its
 * expected log path are its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "command_line.hpp"
#include "diagnostics.hpp"
#include "../support/subprocess.hpp"
#include "util/text.hpp"

namespace {

using command_line::Mode;
using ProfileOptions = app::ProfileOptions;
using namespace std::chrono_literals;

// Held as std::string so tests can concatenate them and search them with find, starts_with and
// ends_with. Both are also compared byte for byte against what the binary prints for help and for
// failures.
const std::string kUsage(command_line::USAGE);
const std::string kProfileUsage(command_line::PROFILE_RUN_USAGE);

TEST(CommandLine, UsageTextsAreExact) {
    EXPECT_EQ(kUsage,
              "Usage:\n  auralith\n  auralith analyze <input.wav> [output.csv] [options]\n"
              "  auralith profile-run [options]\n  auralith --version\n\n"
              "Run `auralith analyze` or `auralith profile-run --help` for command options.");
    // Nineteen lines, no newline after the last.
    EXPECT_EQ(std::count(kProfileUsage.begin(), kProfileUsage.end(), '\n'), 18);
    // The default of 15 shown in this usage line must agree with the warmup that parse_profile_run
    // returns when no options are given, which ProfileRunOptions checks.
    EXPECT_NE(kProfileUsage.find("\n  --warmup <seconds> Steady-state warmup (default: 15)\n"), std::string::npos);
    EXPECT_TRUE(kProfileUsage.ends_with("for reproducible end-to-end captures."));
}

// select_mode decides from args[1] alone, so the "extra" word after --help is ignored. Matching is
// exact and case-sensitive: "Analyze", lower-case "-v" and the empty string are all unknown. A
// vector holding only the program name selects the interactive mode.
TEST(CommandLine, ModeFromFirstArgumentAlone) {
    struct Case {
        std::vector<std::string> args;
        std::optional<Mode> mode;  // none: unknown
    };
    const std::vector<Case> cases{
        {{"auralith"}, Mode::Interactive},
        {{"auralith", "-h"}, Mode::Help},
        {{"auralith", "--help", "extra"}, Mode::Help},
        {{"auralith", "-V"}, Mode::Version},
        {{"auralith", "--version"}, Mode::Version},
        {{"auralith", "analyze"}, Mode::Analyze},
        {{"auralith", "profile-run", "--help"}, Mode::ProfileRun},
        {{"auralith", "Analyze"}, std::nullopt},
        {{"auralith", "-v"}, std::nullopt},
        {{"auralith", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The last argument tells the cases apart in a failure trace, except the first case, where
        // it is the program name.
        SCOPED_TRACE(c.args.back());
        const auto m = command_line::select_mode(c.args);
        if (c.mode) {
            ASSERT_TRUE(m.has_value()) << m.error().full();
            EXPECT_EQ(*m, *c.mode);
        } else {
            ASSERT_FALSE(m.has_value());
            // The unknown-command text quotes the offending word through util::debug_string, then
            // adds a blank line and the whole usage. The binary test for unknown commands expects
            // this same text after the heading.
            EXPECT_EQ(m.error().full(), "unknown command or option " + util::debug_string(c.args[1]) + "\n\n" + kUsage);
        }
    }
    // prints_plain_failure marks the modes whose fatal report leaves out the heading line. The
    // binary tests below show analyze and profile-run failures without it and interactive failures
    // with it.
    EXPECT_TRUE(command_line::prints_plain_failure(Mode::Analyze));
    EXPECT_TRUE(command_line::prints_plain_failure(Mode::ProfileRun));
    EXPECT_FALSE(command_line::prints_plain_failure(Mode::Interactive));
}

// One profile-run parse: the option words that follow the subcommand, the exact full error text
// (or empty for success), and a check that runs only on success and is nullptr otherwise.
struct ProfileCase {
    std::vector<std::string> options;
    std::string error;                            // empty: parses
    std::function<void(const ProfileOptions&)> check;  // on success
};

TEST(CommandLine, ProfileRunOptions) {
    // ok returns its argument unchanged as a std::function, so success rows read as ok(...) while
    // failure rows carry nullptr in the same slot.
    const auto ok = [](std::function<void(const ProfileOptions&)> check) { return check; };
    const std::vector<ProfileCase> cases{
        {{}, "", ok([](const ProfileOptions& p) {
             EXPECT_EQ(p.scene_id, "chroma_disk2");
             EXPECT_FALSE(p.render_scale.has_value());
             EXPECT_EQ(p.warmup, 15s);
             EXPECT_EQ(p.duration, 120s);
             EXPECT_EQ(p.width, 3840u);
             EXPECT_EQ(p.height, 2160u);
             EXPECT_EQ(p.refresh_hz, 160.0f);
             EXPECT_FALSE(p.gui_shown || p.live_audio || p.native_fullscreen);
         })},
        // Dimensions.
        {{"--width", "+640", "--height", "007"}, "", ok([](const ProfileOptions& p) {
             EXPECT_EQ(p.width, 640u);
             EXPECT_EQ(p.height, 7u);
         })},
        {{"--width", "0"}, "--width must be greater than zero", nullptr},
        {{"--width", "+0"}, "--width must be greater than zero", nullptr},
        {{"--width", "-5"}, "--width must be a positive integer, got \"-5\"", nullptr},
        {{"--height", "+"}, "--height must be a positive integer, got \"+\"", nullptr},
        {{"--height", "-"}, "--height must be a positive integer, got \"-\"", nullptr},
        {{"--width", "4294967296"}, "--width must be a positive integer, got \"4294967296\"", nullptr},
        {{"--width", "4294967295"}, "", ok([](const ProfileOptions& p) { EXPECT_EQ(p.width, 4294967295u); })},
        {{"--width", " 640"}, "--width must be a positive integer, got \" 640\"", nullptr},
        {{"--width", ""}, "--width must be a positive integer, got \"\"", nullptr},
        // Seconds.
        {{"--warmup", "0", "--duration", "1.5e1"}, "", ok([](const ProfileOptions& p) {
             EXPECT_EQ(p.warmup, 0s);
             EXPECT_EQ(p.duration, 15s);
         })},
        {{"--warmup", "86400", "--duration", "0.000000001"}, "", ok([](const ProfileOptions& p) {
             EXPECT_EQ(p.warmup, 86400s);
             EXPECT_EQ(p.duration, 1ns);
         })},
        {{"--duration", "0"}, "--duration must be greater than zero, got \"0\"", nullptr},
        {{"--duration", "-1"}, "--duration must be greater than zero, got \"-1\"", nullptr},
        {{"--duration", "NaN"}, "--duration must be greater than zero, got \"NaN\"", nullptr},
        {{"--warmup", "90000"}, "--warmup must be non-negative, got \"90000\"", nullptr},
        {{"--warmup", "inf"}, "--warmup must be non-negative, got \"inf\"", nullptr},
        {{"--warmup", "1e400"}, "--warmup must be non-negative, got \"1e400\"", nullptr},
        {{"--warmup", "abc"}, "--warmup must be a finite number of seconds, got \"abc\"", nullptr},
        {{"--warmup", "0x10"}, "--warmup must be a finite number of seconds, got \"0x10\"", nullptr},
        // Refresh rate and render scale.
        {{"--refresh-hz", "59.94", "--render-scale", "0.5"}, "", ok([](const ProfileOptions& p) {
             EXPECT_EQ(p.refresh_hz, 59.94f);
             EXPECT_EQ(p.render_scale, 0.5f);
         })},
        {{"--render-scale", "1.0"}, "", ok([](const ProfileOptions& p) { EXPECT_EQ(p.render_scale, 1.0f); })},
        {{"--refresh-hz", "0"}, "--refresh-hz must be a positive finite refresh rate, got \"0\"", nullptr},
        {{"--refresh-hz", "-60"}, "--refresh-hz must be a positive finite refresh rate, got \"-60\"", nullptr},
        {{"--refresh-hz", "inf"}, "--refresh-hz must be a positive finite refresh rate, got \"inf\"", nullptr},
        {{"--refresh-hz", "1e39"}, "--refresh-hz must be a positive finite refresh rate, got \"1e39\"", nullptr},
        {{"--refresh-hz", "fast"}, "--refresh-hz must be a positive finite refresh rate, got \"fast\"", nullptr},
        {{"--render-scale", "0.49"}, "--render-scale must be between 0.5 and 1.0, got \"0.49\"", nullptr},
        {{"--render-scale", "1.01"}, "--render-scale must be between 0.5 and 1.0, got \"1.01\"", nullptr},
        {{"--render-scale", "nan"}, "--render-scale must be between 0.5 and 1.0, got \"nan\"", nullptr},
        // Word choices, exact and case-sensitive.
        {{"--gui", "shown", "--audio", "live", "--fullscreen", "native"}, "", ok([](const ProfileOptions& p) {
             EXPECT_TRUE(p.gui_shown && p.live_audio && p.native_fullscreen);
         })},
        {{"--gui", "shown", "--gui", "hidden"}, "", ok([](const ProfileOptions& p) { EXPECT_FALSE(p.gui_shown); })},
        {{"--gui", "Shown"}, "--gui must be `shown` or `hidden`, got \"Shown\"", nullptr},
        {{"--audio", "on"}, "--audio must be `disabled` or `live`, got \"on\"", nullptr},
        {{"--fullscreen", "yes \"really\""}, "--fullscreen must be `windowed` or `native`, got \"yes \\\"really\\\"\"",
         nullptr},
        // Scene id.
        {{"--scene", "a", "--scene", "chroma_disk"}, "", ok([](const ProfileOptions& p) { EXPECT_EQ(p.scene_id, "chroma_disk"); })},
        {{"--scene", ""}, "--scene must not be empty", nullptr},
        // Pairs, names and their order of checks.
        {{"--width"}, "missing value for \"--width\"\n\n" + kProfileUsage, nullptr},
        {{"--width", "640", "--bogus"}, "missing value for \"--bogus\"\n\n" + kProfileUsage, nullptr},
        {{"--bogus", "1"}, "unknown profile-run option \"--bogus\"\n\n" + kProfileUsage, nullptr},
        {{"--width", "--height", "5"}, "--width must be a positive integer, got \"--height\"", nullptr},
    };
    for (const auto& c : cases) {
        // The label joins the option words, each followed by a space, so a failure trace shows the
        // whole row.
        std::string label;
        for (const auto& o : c.options) label += o + " ";
        SCOPED_TRACE(label);
        // The result is nested. The outer level holds either an error or an optional set of
        // options, and an empty optional means help was asked for.
        const auto r = command_line::parse_profile_run(c.options);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().full();
            ASSERT_TRUE(r->has_value());
            c.check(**r);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().full(), c.error);
        }
    }
}

// A help word anywhere among the options wins over every error shown here, whether it sits in a
// value slot, follows a zero width or follows an unknown option. The parse then succeeds with no
// options.
TEST(CommandLine, ProfileRunHelpWinsAnywhere) {
    for (const auto& options : std::vector<std::vector<std::string>>{
             {"-h"}, {"--scene", "-h"}, {"--width", "0", "--help"}, {"--bogus", "--help"}}) {
        const auto r = command_line::parse_profile_run(options);
        ASSERT_TRUE(r.has_value()) << r.error().full();
        EXPECT_FALSE(r->has_value());
    }
}

// fatal_message puts the outermost context first and each inner cause on its own indented "caused
// by" line. It then adds a blank line, either the log path or a no-log sentence, and the version
// line, with no trailing newline.
TEST(CommandLine, FatalMessageLayout) {
    const auto error = util::Error("read settings file `/tmp/s.json`")
                           .context("could not load the settings")
                           .context("start-up failed");
    EXPECT_EQ(diagnostics::fatal_message(error, std::filesystem::path("/var/log/auralith.log")),
              "start-up failed\n"
              "  caused by: could not load the settings\n"
              "  caused by: read settings file `/tmp/s.json`\n"
              "\n"
              "Log file:\n/var/log/auralith.log\n"
              "\n"
              "auralith 0.1.0");
    EXPECT_EQ(diagnostics::fatal_message(util::Error("boom"), std::nullopt),
              "boom\n\nNo log file could be written for this run.\n\nauralith 0.1.0");
}

// The flag passed to report_fatal_failure says whether this is a profile run. Both cases write an
// "[error]" line that joins the chain with ": ". Only the non-profile case also prints the heading
// and the full fatal message, ending in a newline.
TEST(CommandLine, ReportFatalFailurePrintsOutsideProfileRuns) {
    const auto error = util::Error("GPU lost").context("render failed");
    testing::internal::CaptureStderr();
    app::report_fatal_failure(false, error);
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("[error] render failed: GPU lost\n"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("Auralith\n\nrender failed\n  caused by: GPU lost\n\n"
                                "No log file could be written for this run.\n\nauralith 0.1.0\n"))
        << shown;

    testing::internal::CaptureStderr();
    app::report_fatal_failure(true, error);
    const std::string profiled = testing::internal::GetCapturedStderr();
    EXPECT_NE(profiled.find("[error] render failed: GPU lost\n"), std::string::npos) << profiled;
    EXPECT_EQ(profiled.find("Auralith\n"), std::string::npos) << profiled;
}

// ---- The built binary

// The start-up error of a windowed mode where no X server is named.
const std::string kNoDisplay =
    "failed to initialise the windowing library\n  caused by: X11: The DISPLAY environment variable is missing";

class CommandLineBinary : public testing::Test {
protected:
    test_support::TempDir state;
    // The log path expected under XDG_STATE_HOME. report_tail builds the expected end of every
    // fatal report from it.
    std::string log_file() const { return (state.path() / "auralith" / "logs" / "auralith.log").string(); }

    // Logging silenced, so standard error holds the fatal report alone.
    test_support::ProcessResult run_quiet(const std::vector<std::string>& args) {
        // Both XDG variables point into the temporary directory, so the run's log lands where
        // log_file() expects.
        return test_support::run_auralith(args, {{"XDG_STATE_HOME", state.path().string()},
                                                 {"XDG_RUNTIME_DIR", state.path().string()},
                                                 {"SPDLOG_LEVEL", "off"}});
    }
    // The default log level is kept, so the "[error]" line reaches both standard error and the log
    // file.
    test_support::ProcessResult run_logged(const std::vector<std::string>& args) {
        return test_support::run_auralith(args, {{"XDG_STATE_HOME", state.path().string()},
                                                 {"XDG_RUNTIME_DIR", state.path().string()}});
    }
    // Unlike fatal_message's own text, this ends in a newline, because the binary prints one after
    // the report.
    std::string report_tail() const { return "\n\nLog file:\n" + log_file() + "\n\nauralith 0.1.0\n"; }
};

// Version and help go to standard output with status 0. Profile-run help is reached even from a
// value slot.
TEST_F(CommandLineBinary, VersionAndHelp) {
    for (const char* arg : {"-V", "--version"}) {
        const auto r = run_logged({arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, "auralith 0.1.0\n") << arg;
    }
    for (const char* arg : {"-h", "--help"}) {
        const auto r = run_logged({arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, kUsage + "\n") << arg;
    }
    const auto r = run_logged({"profile-run", "--scene", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kProfileUsage + "\n");
}

TEST_F(CommandLineBinary, UnknownCommandPrintsHeadingMessageAndUsage) {
    // Only the first word is reported, and the trailing "x" is never looked at. Standard output
    // stays empty, and the heading comes before the message.
    const auto r = run_quiet({"--verison", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Auralith\n\nunknown command or option \"--verison\"\n\n" + kUsage + report_tail());
}

TEST_F(CommandLineBinary, FailureIsLoggedWithItsWholeChain) {
    // The invalid --gui value fails parsing, and the single error line carries the whole message
    // in both places it is written.
    const auto r = run_logged({"profile-run", "--gui", "on"});
    EXPECT_EQ(r.status, 1);
    const std::string line =
        "[auralith] [error] Auralith exited with a fatal error: --gui must be `shown` or `hidden`, got \"on\"\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_NE(test_support::read_file(log_file()).find(line), std::string::npos);
}

// Every row here expects status 1, an empty standard output, and standard error holding exactly
// the message plus the tail, with no heading.
TEST_F(CommandLineBinary, ProfileRunFailuresPrintWithoutHeading) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"profile-run", "--width", "-5"}, "--width must be a positive integer, got \"-5\""},
        {{"profile-run", "--width", "0"}, "--width must be greater than zero"},
        {{"profile-run", "--duration", "0"}, "--duration must be greater than zero, got \"0\""},
        {{"profile-run", "--warmup", "abc"}, "--warmup must be a finite number of seconds, got \"abc\""},
        {{"profile-run", "--scene", ""}, "--scene must not be empty"},
        {{"profile-run", "--frobnicate"}, "missing value for \"--frobnicate\"\n\n" + kProfileUsage},
        {{"profile-run", "--frobnicate", "1"}, "unknown profile-run option \"--frobnicate\"\n\n" + kProfileUsage},
        // Accepted options reach the start-up, which needs a display.
        {{"profile-run", "--width", "+640", "--render-scale", "0.75"}, kNoDisplay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = run_quiet(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + report_tail());
    }
}

TEST_F(CommandLineBinary, WindowedModeWithoutADisplay) {
    // With no arguments the interactive mode starts and fails for want of a display, and that
    // report does carry the heading.
    const auto interactive = run_quiet({});
    EXPECT_EQ(interactive.status, 1);
    EXPECT_EQ(interactive.err, "Auralith\n\n" + kNoDisplay + report_tail());

    // Whatever the offline command reports, it is printed without the heading.
    const auto analyze = run_quiet({"analyze"});
    EXPECT_EQ(analyze.status, 1);
    EXPECT_FALSE(analyze.err.starts_with("Auralith\n")) << analyze.err;
    EXPECT_TRUE(analyze.err.ends_with(report_tail())) << analyze.err;
}

TEST_F(CommandLineBinary, FatalReportWithoutLogFile) {
    // The XDG variables are not passed here, so the report ends with the no-log sentence instead
    // of a path.
    const auto r = test_support::run_auralith({"--bogus"}, {{"SPDLOG_LEVEL", "off"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Auralith\n\nunknown command or option \"--bogus\"\n\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with(kUsage + "\n\nNo log file could be written for this run.\n\nauralith 0.1.0\n")) << r.err;
}

TEST_F(CommandLineBinary, TextThatCannotBePrintedIsAFailure) {
    for (const char* arg : {"--version", "--help"}) {
        // Standard output goes to /dev/full, where every write fails with "No space left on
        // device". The failed write becomes a fatal report with status 1 rather than passing
        // silently.
        const auto r = test_support::run_auralith(
            {arg}, {{"XDG_STATE_HOME", state.path().string()}, {"SPDLOG_LEVEL", "off"}}, "/dev/full");
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_EQ(r.err, "Auralith\n\nfailed to write to standard output: No space left on device" + report_tail())
            << arg;
    }
}

}  // namespace
