// The panel's status figures: the three formatters at their unit edges, the header and status
// lines, the log link text, and the analysis-details rows of an empty and a busy health snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "gui/status.hpp"

namespace {

using Seconds = std::chrono::duration<double>;

TEST(PanelFormat, AgeSampleRateAndTotalAtTheirEdges) {
    struct AgeCase {
        std::optional<Seconds> age;
        const char* text;
    };
    // Ages under one second show whole milliseconds. From one second up to ten they show one
    // decimal, so 9.94 reads "9.9". Above that they show whole seconds, and an empty optional
    // shows "--".
    for (const AgeCase& c : {AgeCase{std::nullopt, "--"}, AgeCase{Seconds(0.0), "0 ms"}, AgeCase{Seconds(0.25), "250 ms"},
                             AgeCase{Seconds(1.0), "1.0 s"}, AgeCase{Seconds(9.94), "9.9 s"},
                             AgeCase{Seconds(12.0), "12 s"}}) {
        // The streamed value names the failing case; -1 marks the empty age.
        EXPECT_EQ(gui::format_age(c.age), c.text) << (c.age ? c.age->count() : -1.0);
    }
    struct RateCase {
        float rate;
        const char* text;
    };
    // Non-finite rates (NaN and infinity) show "--", and a negative rate is shown as "0" rather
    // than with a sign.
    for (const RateCase& c : {RateCase{NAN, "--"}, RateCase{INFINITY, "--"}, RateCase{-5.0f, "0"}, RateCase{0.0f, "0"},
                              RateCase{999.4f, "999"}, RateCase{999.5f, "1.0k"}, RateCase{999'499.0f, "999.5k"},
                              RateCase{999'500.0f, "1.0M"}, RateCase{2'500'000.0f, "2.5M"}}) {
        EXPECT_EQ(gui::format_sample_rate(c.rate), c.text) << c.rate;
    }
    struct TotalCase {
        uint64_t count;
        const char* text;
    };
    // Integer totals step through k and M at the same points as rates, so 12'345'678 reads
    // "12.3M".
    for (const TotalCase& c : {TotalCase{0, "0"}, TotalCase{999, "999"}, TotalCase{1000, "1.0k"},
                               TotalCase{999'499, "999.5k"}, TotalCase{999'500, "1.0M"},
                               TotalCase{12'345'678, "12.3M"}}) {
        EXPECT_EQ(gui::format_sample_total(c.count), c.text) << c.count;
    }
}

// A GPU name that is not known yet shows a starting placeholder under the same padded label.
TEST(PanelStatus, HeaderAndStatusLines) {
    EXPECT_EQ(gui::header_line(), "Auralith  0.1.0");
    EXPECT_EQ(gui::gpu_line(std::nullopt), "GPU       (starting)");
    EXPECT_EQ(gui::gpu_line(std::string("llvmpipe")), "GPU       llvmpipe");

    analysis::AnalysisHealthSnapshot h;
    h.publish_rate = 93.6f;
    h.since_last_publish = Seconds(0.25);
    h.overrun_rate = 1500.0f;
    h.backlog_rate = NAN;
    // The render rate 59.7 rounds to 60 and the publish rate 93.6 to 94. An overrun rate of 1500
    // per second reads "1.5k", and the NaN backlog rate shows "--" right-aligned in the same
    // column.
    const std::vector<std::string> expected{
        "Render       60 FPS",
        "Analysis     94 Hz  age 250 ms",
        "Overrun      1.5k/s",
        "Backlog        --/s",
    };
    EXPECT_EQ(gui::status_lines(59.7f, h), expected);
    // Before any publication.
    EXPECT_EQ(gui::status_lines(0.0f, {})[1], "Analysis      0 Hz  age     --");
}

TEST(PanelStatus, LogLinkShowsTheFileName) {
    EXPECT_EQ(gui::log_row_label(), "Log       ");
    EXPECT_EQ(gui::log_link_text("/home/u/.local/state/auralith/logs/auralith.log"), "auralith.log");
    EXPECT_EQ(gui::log_link_text("/"), "/");  // no last component: the whole path
    // A byte that is not valid UTF-8 is replaced by the three-byte sequence shown instead of being
    // passed through.
    EXPECT_EQ(gui::log_link_text("/tmp/a\xff" "b.log"), "a\xEF\xBF\xBD" "b.log");
    // path_display leaves valid multi-byte UTF-8 unchanged.
    EXPECT_EQ(gui::path_display("/tmp/\xc3\xa9t\xc3\xa9/x.log"), "/tmp/\xc3\xa9t\xc3\xa9/x.log");
}

// A default snapshot still yields the header and all five counter rows. Rates are padded to nine
// characters and totals to seven, and only the clones rate carries a decimal ("0.0/s").
TEST(PanelAnalysisDetails, RowsOfAnEmptySnapshot) {
    const analysis::AnalysisHealthSnapshot empty;
    EXPECT_EQ(gui::age_line(empty), "age           --");
    const std::vector<gui::DetailRow> expected{
        {"metric", "     rate", "  total", ""},
        {"publish", "      0/s", "      0", ""},
        {"overrun", "      0/s", "      0", ""},
        {"backlog", "      0/s", "      0", ""},
        {"skipped", "      0/s", "      0", ""},
        {"clones", "    0.0/s", "      0", ""},
    };
    EXPECT_EQ(gui::counter_rows(empty), expected);
    EXPECT_TRUE(gui::node_rows(empty).empty());  // the section shows "--" under "nodes"
}

// 5'400 stores read "5.4k", while 999 overruns stay below the k step. Both 2'000'000 and 2'000'999
// collapse to "2.0M", and a clone rate of 60.04 keeps one decimal as "60.0".
TEST(PanelAnalysisDetails, RowsOfABusySnapshot) {
    analysis::AnalysisHealthSnapshot h;
    h.since_last_publish = Seconds(1.5);
    h.published_stores = 5'400;
    h.overrun_samples = 999;
    h.backlog_samples = 2'000'000;
    h.skipped_samples = 2'000'999;
    h.snapshot_clones = 12;
    h.publish_rate = 93.6f;
    h.overrun_rate = 512.0f;
    h.backlog_rate = 48'000.0f;
    h.skipped_rate = 48'512.0f;
    h.clone_rate = 60.04f;
    h.nodes = {{"cqt", 100, 0.1234f, 2.5f, 93.75f}, {"loudness_and_sharpness", 100, 12.0f, 31.456f, 9.0f}};
    EXPECT_EQ(gui::age_line(h), "age        1.5 s");
    const std::vector<gui::DetailRow> counters{
        {"metric", "     rate", "  total", ""},
        {"publish", "     94/s", "   5.4k", ""},
        {"overrun", "    512/s", "    999", ""},
        {"backlog", "  48.0k/s", "   2.0M", ""},
        {"skipped", "  48.5k/s", "   2.0M", ""},
        {"clones", "   60.0/s", "     12", ""},
    };
    EXPECT_EQ(gui::counter_rows(h), counters);
    // Node times are shown in milliseconds with two decimals, so 0.1234 becomes 0.12 and 31.456
    // becomes 31.46. The last column has one decimal (93.75 gives 93.8), and a long node name is
    // kept whole.
    const std::vector<gui::DetailRow> nodes{
        {"node", "       avg", "    max(s)", "    c/s"},
        {"cqt", "   0.12 ms", "   2.50 ms", "   93.8"},
        {"loudness_and_sharpness", "  12.00 ms", "  31.46 ms", "    9.0"},
    };
    EXPECT_EQ(gui::node_rows(h), nodes);
}

}  // namespace
