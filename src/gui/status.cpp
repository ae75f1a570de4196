/*
 * Formats the status figures as fixed-width text for the monospace panel. Ages, rates and sample
 * counts get compact units. Status lines pad the name to nine characters, and the detail rows pad
 * each cell so the grid columns line up. A missing age and a non-finite rate print as "--".
 */
#include "gui/status.hpp"

#include <cmath>

#include <fmt/format.h>

#include "util/text.hpp"
#include "version.hpp"

namespace gui {

std::string format_age(std::optional<std::chrono::duration<double>> age) {
    if (!age) return "--";
    const double seconds = age->count();
    // Examples: 0.25 s prints "250 ms", 3.14 s prints "3.1 s", and 42.6 s prints "43 s".
    if (seconds < 1.0) return fmt::format("{:.0f} ms", seconds * 1000.0);
    if (seconds < 10.0) return fmt::format("{:.1f} s", seconds);
    return fmt::format("{:.0f} s", seconds);
}

std::string format_sample_rate(float per_second) {
    if (!std::isfinite(per_second)) return "--";
    // Negative rates show as 0. The thresholds sit where rounding would roll over: 999.4 prints
    // "999", while 999.5 prints "1.0k" rather than "1000".
    const float v = per_second < 0.0f ? 0.0f : per_second;
    if (v >= 999'500.0f) return fmt::format("{:.1f}M", v / 1'000'000.0f);
    if (v >= 999.5f) return fmt::format("{:.1f}k", v / 1000.0f);
    return fmt::format("{:.0f}", v);
}

std::string format_sample_total(uint64_t count) {
    // Counts up to 999 print exactly, and up to 999,499 in thousands: 1,234 prints "1.2k". Above
    // that they print in millions, so 999,500 prints "1.0M" rather than "1000.0k".
    if (count <= 999) return fmt::format("{}", count);
    if (count <= 999'499) return fmt::format("{:.1f}k", static_cast<float>(count) / 1000.0f);
    return fmt::format("{:.1f}M", static_cast<float>(count) / 1'000'000.0f);
}

std::string status_line(std::string_view name, std::string_view value) { return fmt::format("{:<9} {}", name, value); }

std::string header_line() { return status_line(kProductName, auralith::VERSION); }

std::string gpu_line(const std::optional<std::string>& adapter_name) {
    return status_line("GPU", adapter_name ? std::string_view(*adapter_name) : std::string_view("(starting)"));
}

std::vector<std::string> status_lines(float fps, const analysis::AnalysisHealthSnapshot& h) {
    return {
        fmt::format("{:<9} {:>5.0f} FPS", "Render", fps),
        fmt::format("{:<9} {:>5.0f} Hz  age {:>6}", "Analysis", h.publish_rate, format_age(h.since_last_publish)),
        fmt::format("{:<9} {:>7}/s", "Overrun", format_sample_rate(h.overrun_rate)),
        fmt::format("{:<9} {:>7}/s", "Backlog", format_sample_rate(h.backlog_rate)),
    };
}

std::string log_row_label() { return fmt::format("{:<9} ", "Log"); }

std::string log_link_text(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path with no file name part, such as a root, is shown whole.
    return path_display(name.empty() ? path : name);
}

std::string path_display(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        // Each valid UTF-8 sequence is copied whole. Where none starts, that one byte becomes
        // U+FFFD and the scan moves on by one, so a broken sequence yields one replacement per bad
        // byte.
        if (const auto c = util::decode_utf8(bytes, i)) {
            out.append(bytes, i, c->length);
            i += c->length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string age_line(const analysis::AnalysisHealthSnapshot& h) {
    return fmt::format("{:<9} {:>6}", "age", format_age(h.since_last_publish));
}

std::vector<DetailRow> counter_rows(const analysis::AnalysisHealthSnapshot& h) {
    const auto rate = [](float r) { return fmt::format("{:>7}/s", format_sample_rate(r)); };
    const auto total = [](uint64_t n) { return fmt::format("{:>7}", format_sample_total(n)); };
    // The header cells use the value cells' widths: the rate column is 9 wide, a 7-wide figure
    // plus "/s".
    return {
        {"metric", fmt::format("{:>9}", "rate"), fmt::format("{:>7}", "total"), {}},
        {"publish", fmt::format("{:>7.0f}/s", h.publish_rate), total(h.published_stores), {}},
        {"overrun", rate(h.overrun_rate), total(h.overrun_samples), {}},
        {"backlog", rate(h.backlog_rate), total(h.backlog_samples), {}},
        {"skipped", rate(h.skipped_rate), total(h.skipped_samples), {}},
        {"clones", fmt::format("{:>7.1f}/s", h.clone_rate), total(h.snapshot_clones), {}},
    };
}

std::vector<DetailRow> node_rows(const analysis::AnalysisHealthSnapshot& h) {
    std::vector<DetailRow> rows;
    // With no nodes the result is empty, with no lone header row.
    if (h.nodes.empty()) return rows;
    rows.push_back({"node", fmt::format("{:>10}", "avg"), fmt::format("{:>10}", "max(s)"), fmt::format("{:>7}", "c/s")});
    for (const auto& n : h.nodes) {
        rows.push_back({std::string(n.name), fmt::format("{:>7.2f} ms", n.mean_ms), fmt::format("{:>7.2f} ms", n.max_ms),
                        fmt::format("{:>7.1f}", n.calls_per_second)});
    }
    return rows;
}

}  // namespace gui
