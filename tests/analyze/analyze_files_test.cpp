// The `analyze` command's files under careless and hostile use, as a user meets it: the built
// binary in a child process. A failed run leaves earlier results and the input as they were and
// no temporary file behind; outputs that cannot be written fail before the analysis; results are
// replaced whole; paths never break the comment lines.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/analyze_text.hpp"
#include "../support/subprocess.hpp"
#include "../support/wav_file.hpp"
#include "analyze.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::split;

// Every entry below a directory (files, links, pipes), relative to it.
std::set<std::string> entries_in(const fs::path& dir) {
    // The iteration descends into subdirectories, and each entry is stored relative to the
    // directory. Two snapshots taken before and after a run therefore compare equal exactly when
    // no entry was added, removed or renamed anywhere below it.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().lexically_relative(dir).string());
    return out;
}

// A stereo 16-bit file of `hops` hops and 300 frames more: a chord, different in the two ears.
std::string chord_wav(std::size_t hops) {
    // With 40 hops this gives 20780 frames per channel. The left ear takes the sum of the two
    // tones scaled by 32767, and the right ear takes their difference scaled by 16000, so the ears
    // carry different signals.
    const std::size_t n = hops * 512 + 300;
    const auto a = test_support::sine(n, 440.0, 0.3), b = test_support::sine(n, 1250.0, 0.1);
    std::vector<int64_t> samples;
    for (std::size_t i = 0; i < n; ++i) {
        samples.push_back(static_cast<int64_t>(std::lround((a[i] + b[i]) * 32767.0)));
        samples.push_back(static_cast<int64_t>(std::lround((a[i] - b[i]) * 16000.0)));
    }
    return test_support::wav_image({.channels = 2, .bits = 16}, test_support::pcm_data(samples, 2));
}

class AnalyzeFiles : public ::testing::Test {
protected:
    // Every test starts with a 40-hop and a 10-hop input, plus four outputs that each hold a known
    // line. A test can then tell an untouched earlier result from a rewritten one by its bytes.
    void SetUp() override {
        test_support::write_bytes(p("in.wav"), chord_wav(40));
        test_support::write_bytes(p("short.wav"), chord_wav(10));
        for (const auto* name : {"out.csv", "s.csv", "l.csv", "r.csv"}) {
            test_support::write_bytes(p(name), std::string("an earlier result in ") + name + "\n");
        }
    }
    std::string p(const std::string& name) const { return (dir.path() / name).string(); }

    // Logging at the default levels and no log file: standard error holds the command's own
    // lines, then the fatal report.
    test_support::ProcessResult run(const std::vector<std::string>& args, const test_support::ChildLimits& limits = {}) {
        // This prepends the subcommand and passes HOME and XDG_STATE_HOME as nullopt, so the child
        // has no state directory to put a log file in. That is why every fatal report ends with
        // tail().
        std::vector<std::string> all{"analyze"};
        all.insert(all.end(), args.begin(), args.end());
        return test_support::run_auralith(all, {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}},
                                          std::nullopt, limits);
    }
    // This is the common end of every fatal report: a blank line, the no-log-file sentence,
    // another blank line, and the program name with auralith::VERSION.
    static std::string tail() {
        return std::string("\n\nNo log file could be written for this run.\n\nauralith ") + std::string(auralith::VERSION) +
               "\n";
    }

    test_support::TempDir dir;
};

// Every case must exit with status 1, write nothing to standard output, contain its report, end
// with the common tail, and log no "wrote" line. The directory's entries, each regular file's
// bytes and the input's write time must all be as they were before the first case.
TEST_F(AnalyzeFiles, AFailedRunLeavesEarlierResultsTheInputAndNoTemporaryFile) {
    fs::create_directory(p("sub"));
    fs::create_symlink(p("l.csv"), p("link-to-l.csv"));
    const std::string long_name = p(std::string(300, 'n') + ".csv");
    // Root writes into a read-only directory; a file system that refuses every new file stands in.
    std::optional<std::string> read_only;
    // A directory with only read and execute permission refuses new files for its owner, but root
    // passes that check. As root, the test uses /sys when it exists; if neither applies, the
    // read-only case is left out.
    if (::geteuid() != 0) {
        fs::create_directory(p("ro"));
        fs::permissions(p("ro"), fs::perms::owner_read | fs::perms::owner_exec);
        read_only = p("ro/out.csv");
    } else if (fs::exists("/sys/kernel")) {
        read_only = "/sys/auralith-analyze-test.csv";
    }

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string report;           // the fatal report without the common tail
        bool exact = true;            // false: `report` is the start of the report
        bool before_analysis = true;  // the failure comes before the first hop is analysed
        test_support::ChildLimits limits{};
    };
    // The first four cases name one file twice: as the same path, through "..", through a symbolic
    // link, and as "./". The report names the later spelling and the earlier path. The "./" case
    // is a file that does not exist yet. The file-size and /dev/full cases fail only when bytes
    // are written, after the analysis has begun, so they set before_analysis to false.
    std::vector<Case> cases{
        {"features and stationary file on one path",
         {p("in.wav"), p("out.csv"), "--specific-loudness-csv", p("out.csv")},
         "failed to write " + p("out.csv") + "\n  caused by: the same file is already the output " + p("out.csv")},
        {"both matrices on one path spelled twice",
         {p("in.wav"), p("out.csv"), "--bark-matrix-left-csv", p("l.csv"), "--bark-matrix-right-csv", p("sub/../l.csv")},
         "failed to write " + p("sub/../l.csv") + "\n  caused by: the same file is already the output " + p("l.csv")},
        {"a matrix through a link to the other",
         {p("in.wav"), p("out.csv"), "--bark-matrix-left-csv", p("l.csv"), "--bark-matrix-right-csv", p("link-to-l.csv")},
         "failed to write " + p("link-to-l.csv") + "\n  caused by: the same file is already the output " + p("l.csv")},
        {"one new file twice",
         {p("in.wav"), p("new.csv"), "--bark-matrix-left-csv", p("./new.csv")},
         "failed to write " + p("./new.csv") + "\n  caused by: the same file is already the output " + p("new.csv")},
        {"a matrix on the input", {p("in.wav"), p("out.csv"), "--bark-matrix-left-csv", p("sub/../in.wav")},
         "failed to write " + p("sub/../in.wav") + "\n  caused by: the output would replace the input file"},
        {"name too long for the file system", {p("in.wav"), p("out.csv"), "--specific-loudness-csv", long_name},
         "failed to write " + long_name + "\n  caused by: File name too long"},
        {"empty output path", {p("in.wav"), ""}, "failed to write \n  caused by: No such file or directory"},
        {"a directory named with a slash", {p("in.wav"), p("out.csv"), "--specific-loudness-csv", p("sub/")},
         "failed to write " + p("sub/") + "\n  caused by: Is a directory"},
        {"a file as directory", {p("in.wav"), p("out.csv"), "--specific-loudness-csv", p("s.csv/x.csv")},
         "failed to write " + p("s.csv/x.csv") + "\n  caused by: Not a directory"},
        {"features file past the file size limit", {p("in.wav"), p("out.csv"), "--specific-loudness-csv", p("s.csv")},
         "failed to write " + p("out.csv") + "\n  caused by: File too large", true, false, {.file_size = 8192}},
        {"matrix past the file size limit", {p("short.wav"), p("out.csv"), "--bark-matrix-right-csv", p("r.csv")},
         "failed to write " + p("r.csv") + "\n  caused by: File too large", true, false, {.file_size = 8192}},
        {"disk full", {p("in.wav"), "/dev/full", "--specific-loudness-csv", p("s.csv")},
         "failed to write /dev/full\n  caused by: No space left on device", true, false},
    };
    // Only the start of this report is checked, because the system's error text after "caused by:"
    // depends on which of the two read-only settings applies.
    if (read_only) {
        cases.push_back({"read-only directory", {p("in.wav"), p("out.csv"), "--bark-matrix-left-csv", *read_only},
                         "failed to write " + *read_only + "\n  caused by: ", false});
    }

    // The entries and the bytes of every regular file are captured once, before any run. Since
    // every case must change nothing, all cases compare against this one snapshot.
    const auto before = entries_in(dir.path());
    std::map<std::string, std::string> contents;
    for (const auto& name : before) {
        if (fs::is_regular_file(p(name))) contents[name] = read_file(p(name));
    }
    // The write time catches a run that rewrote the input in place, even with the same bytes.
    const auto input_time = fs::last_write_time(p("in.wav"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.args, c.limits);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const auto report_at = r.err.find(c.report);
        ASSERT_NE(report_at, std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with(tail())) << r.err;
        if (c.exact) {
            EXPECT_EQ(r.err.substr(report_at), c.report + tail());
        }
        // The command logs the input's format just before it analyses the first hop.
        EXPECT_EQ(r.err.find("samples/channel") == std::string::npos, c.before_analysis) << r.err;
        EXPECT_EQ(r.err.find("analyze: wrote"), std::string::npos) << r.err;

        EXPECT_EQ(entries_in(dir.path()), before);
        for (const auto& [name, bytes] : contents) EXPECT_EQ(read_file(p(name)), bytes) << name;
        EXPECT_EQ(fs::last_write_time(p("in.wav")), input_time);
    }
    if (::geteuid() != 0) fs::permissions(p("ro"), fs::perms::owner_all);
}

// A successful run must keep the existing file's mode of owner read-write and group read, and must
// create new.csv with 0666 less the umask. It must write through link-to-r.csv into r.csv while
// the link stays a link. The final entry set shows that no temporary file was left.
TEST_F(AnalyzeFiles, ResultsAreReplacedWholeKeepingPermissionsAndLinks) {
    fs::permissions(p("out.csv"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(p("r.csv"), p("link-to-r.csv"));
    const auto r = run({p("in.wav"), p("out.csv"), "--specific-loudness-csv", p("new.csv"), "--bark-matrix-right-csv",
                        p("link-to-r.csv")});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_TRUE(read_file(p("out.csv")).starts_with(test_support::kAnalyzeComments + test_support::kFeaturesHeader));
    EXPECT_EQ(fs::status(p("out.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A new file gets the usual permissions of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(p("new.csv")).permissions() & fs::perms::all), 0666 & ~mask);
    // The link still points where it did, and the file it points to holds the matrix.
    EXPECT_TRUE(fs::is_symlink(p("link-to-r.csv")));
    EXPECT_TRUE(read_file(p("r.csv")).starts_with("# Zwicker-style specific loudness N'(z, t), right channel"));
    EXPECT_EQ(entries_in(dir.path()), (std::set<std::string>{"in.wav", "short.wav", "out.csv", "s.csv", "l.csv", "r.csv",
                                                             "new.csv", "link-to-r.csv"}));

    // A device is written in place: the same bytes reach standard output.
    const auto to_stdout = test_support::run_auralith({"analyze", p("in.wav"), "/dev/stdout"},
                                                      {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt},
                                                       {"SPDLOG_LEVEL", "off"}});
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, read_file(p("out.csv")));
}

// The child is spawned directly rather than through run, so the test has its pid and can signal it
// mid-run. The test waits until two new entries appear (the temporary files for the features and
// the left matrix) and then sends the signal. It then requires the child to end by that signal,
// the directory to be as before, and both earlier results to be unchanged.
TEST_F(AnalyzeFiles, AnInterruptedRunRemovesItsTemporaryFiles) {
    // Long enough that the run is still analysing when the signal comes.
    test_support::write_bytes(p("long.wav"), chord_wav(6000));
    const auto before = entries_in(dir.path());
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        std::vector<std::string> args{test_support::auralith_binary(), "analyze", p("long.wav"), p("out.csv"), "--bark-matrix-left-csv",
                                      p("l.csv")};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char quiet[] = "SPDLOG_LEVEL=off";
        char* envp[] = {quiet, nullptr};
        pid_t pid = 0;
        // argv[0] is the binary's path, which posix_spawn runs. The environment holds only
        // SPDLOG_LEVEL=off, so the child sees no HOME or state directory.
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp), 0);
        // Both temporary files exist once the analysis starts; a minute is far more than that takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // The loop polls every 5 ms. If the minute runs out first, the next check fails, but the
        // signal is still sent so the child does not outlive the test.
        while (entries_in(dir.path()).size() < before.size() + 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(entries_in(dir.path()).size(), before.size() + 2);
        ::kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The run must end as killed by that very signal, not with an exit status, and still have
        // removed its temporary files.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(entries_in(dir.path()), before);
        EXPECT_EQ(read_file(p("out.csv")), "an earlier result in out.csv\n");
        EXPECT_EQ(read_file(p("l.csv")), "an earlier result in l.csv\n");
    }
}

// 150 hops are 76800 frames plus 300, which is the 77100 samples per channel in the logged format
// line. The in-memory analysis gives seven header lines and one row per hop, 157 line feeds in
// all. Each streamed file must then equal the text functions applied to that in-memory output.
TEST_F(AnalyzeFiles, StreamedFilesEqualTheAnalysisInMemory) {
    // 150 hops cross the reader's blocks of 64 hops; the 300 frames after the last hop are dropped.
    test_support::write_bytes(p("long.wav"), chord_wav(150));
    const auto r = run({p("long.wav"), p("f.csv"), "--specific-loudness-csv", p("s.csv"), "--bark-matrix-left-csv",
                        p("l.csv"), "--bark-matrix-right-csv", p("r.csv")});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto audio = analyze::load_wav_stereo(p("long.wav"), analyze::MonoMode::DualMono);
    ASSERT_TRUE(audio.has_value());
    analysis::engine::AnalysisOptions options;
    const auto out = analyze::analyze_audio(*audio, options);
    ASSERT_EQ(std::count(out.features_csv.begin(), out.features_csv.end(), '\n'), 7 + 150);
    EXPECT_EQ(read_file(p("f.csv")), out.features_csv);
    EXPECT_EQ(read_file(p("s.csv")), analyze::stationary_csv(out, p("long.wav")));
    EXPECT_EQ(read_file(p("l.csv")), analyze::bark_matrix_csv(out, analyze::Ear::Left, p("long.wav")));
    EXPECT_EQ(read_file(p("r.csv")), analyze::bark_matrix_csv(out, analyze::Ear::Right, p("long.wav")));
    EXPECT_NE(r.err.find("analyze: " + p("long.wav") + " (48000 Hz, 77100 samples/channel"), std::string::npos) << r.err;
}

// The name holds a line feed, a carriage return, a tab, a 0x01 byte and DEL. The comment lines
// must show each as a backslash escape, so the stationary file keeps its 250 lines and the
// "0.1,9,9" in the name never becomes a data row.
TEST_F(AnalyzeFiles, ControlCharactersInTheInputPathAreEscapedInTheCommentLines) {
    const std::string name = "take\n0.1,9,9\r\t\x01\x7f.wav";
    fs::copy_file(p("short.wav"), p(name));
    const auto r = run({p(name), p("f.csv"), "--specific-loudness-csv", p("s.csv"), "--bark-matrix-left-csv", p("l.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shown = p("take\\n0.1,9,9\\r\\t\\x01\\x7f.wav");

    const auto stationary = split(read_file(p("s.csv")), '\n');
    ASSERT_EQ(stationary.size(), 1u + 6u + 2u + 240u + 1u);
    EXPECT_TRUE(stationary[7].starts_with("# input: " + shown + "; warm hops averaged: ")) << stationary[7];
    EXPECT_EQ(stationary[8], "bark,specific_loudness_left_sone_per_bark,specific_loudness_right_sone_per_bark");

    const auto matrix = split(read_file(p("l.csv")), '\n');
    ASSERT_GE(matrix.size(), 9u);
    // The split matrix has ten lines that are not rows: the title, six comment lines, the input
    // line, the column header and the empty rest. The printed hop count is therefore the size
    // minus ten.
    EXPECT_EQ(matrix[7], "# input: " + shown + "; hops: " + std::to_string(matrix.size() - 10));
    EXPECT_EQ(matrix[8], test_support::bark_matrix_header());

    // An ordinary path, spaces and all, is written as it is.
    EXPECT_EQ(analyze::comment_path("/data/my takes/é 1.wav"), "/data/my takes/é 1.wav");
    EXPECT_EQ(analyze::comment_path("a\\b"), "a\\b");
}

// A plain open for writing on a FIFO blocks until a reader appears. The run must still finish
// within 30 seconds and say on its first standard-error line that the log path is not a regular
// file. It must also write its output.
TEST_F(AnalyzeFiles, NamedPipeAtTheLogPathNeitherHangsNorStopsTheRun) {
    // With XDG_STATE_HOME set to the state directory, the log path becomes
    // state/auralith/logs/auralith.log, which is where the pipe is made.
    const fs::path logs = dir.path() / "state" / "auralith" / "logs";
    fs::create_directories(logs);
    ASSERT_EQ(::mkfifo((logs / "auralith.log").c_str(), 0600), 0);
    const auto r = test_support::run_auralith({"analyze", p("short.wav"), p("f.csv")},
                                              {{"XDG_STATE_HOME", p("state")}, {"HOME", std::nullopt}}, std::nullopt,
                                              {.timeout = std::chrono::seconds(30)});
    ASSERT_EQ(r.status, 0) << "(-9: killed at the time limit) " << r.err;
    EXPECT_NE(r.err.substr(0, r.err.find('\n'))
                  .find("No diagnostic log file for this run: failed to open " + (logs / "auralith.log").string() +
                        ": not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("analyze: wrote " + p("f.csv")), std::string::npos) << r.err;
}

TEST_F(AnalyzeFiles, OddInputs) {
    // An input named "-" is the file of that name, not standard input.
    fs::copy_file(p("short.wav"), p("-"));
    // The "-" is passed as a relative path, with the working directory set to the temporary
    // directory, so the child opens the file named "-" there and writes dash.csv beside it. The
    // 10-hop input gives seven header lines, ten rows and the empty rest.
    auto r = test_support::run_auralith({"analyze", "-", "dash.csv"},
                                        {{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}, {"SPDLOG_LEVEL", "off"}},
                                        std::nullopt, {.working_directory = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split(read_file(p("dash.csv")), '\n').size(), 7u + 10u + 1u);

    // A file that ends inside the data chunk's header: no frames, and a warning that says why.
    const std::string whole = chord_wav(1);
    // A RIFF chunk header is a four-byte id followed by a four-byte size. Cutting the file six
    // bytes past the start of "data" leaves only half of the size, so the run must still succeed,
    // write just the header block, and log a warning.
    const std::size_t data_at = whole.find("data");
    test_support::write_bytes(p("cut.wav"), whole.substr(0, data_at + 6));
    r = run({p("cut.wav"), p("cut.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(p("cut.csv")), test_support::kAnalyzeComments + test_support::kFeaturesHeader + "\n");
    EXPECT_NE(r.err.find("[warning] analyze: " + p("cut.wav") +
                         ": the file ends inside the data chunk's header; there are no frames to analyse"),
              std::string::npos)
        << r.err;
}

}  // namespace
