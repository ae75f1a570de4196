#pragma once
// The settings panel's status figures: the formatters of ages, sample rates and counts, the four
// status lines, the header lines and the rows of the analysis details.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/health.hpp"

namespace gui {

inline constexpr std::string_view kProductName = "Auralith";

std::string format_age(std::optional<std::chrono::duration<double>> age);
std::string format_sample_rate(float per_second);
std::string format_sample_total(uint64_t count);

// A monospace status line: the name padded to 9 characters, a space, then the value text.
std::string status_line(std::string_view name, std::string_view value);

// "Auralith" with the build's version, and the GPU line, "(starting)" while the adapter is not known.
std::string header_line();
std::string gpu_line(const std::optional<std::string>& adapter_name);

// The four lines under the header: Render, Analysis, Overrun, Backlog.
std::vector<std::string> status_lines(float frames_per_second, const analysis::AnalysisHealthSnapshot& health);

// The log row: its padded name, and the link text (the file's name, or the whole path when it has
// none), invalid bytes replaced.
std::string log_row_label();
std::string log_link_text(const std::filesystem::path& path);
// A path's bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);
inline constexpr std::string_view kLogHover =
    "Click to show it in the file manager, right-click to copy the path. Send this file with a bug report; it "
    "holds the last two runs.";
inline constexpr std::string_view kNoticeHover =
    "Auralith continued with safe defaults. The log above contains the underlying filesystem or format error.";

// Analysis details: the age line, the counter grid (header row first) and the node grid (header
// row first; empty when there are no node rows, the section then shows "--").
struct DetailRow {
    std::string name;
    std::string first;
    std::string second;
    std::string third;  // node rows only
    friend bool operator==(const DetailRow&, const DetailRow&) = default;
};
std::string age_line(const analysis::AnalysisHealthSnapshot& health);
std::vector<DetailRow> counter_rows(const analysis::AnalysisHealthSnapshot& health);
std::vector<DetailRow> node_rows(const analysis::AnalysisHealthSnapshot& health);

}  // namespace gui
