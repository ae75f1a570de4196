/*
 * Parses the argument list and dispatches to help, version, the analyzer, a profiling run or the
 * interactive window. select_mode looks only at the first argument after the program name, and run
 * hands the remaining arguments to the chosen mode. Profile-run options go through
 * parse_profile_run, which checks each option–value pair against its own range. main_entry sets up
 * logging before anything else, so any failure is logged and then printed to standard error with
 * exit status 1.
 */
#include "command_line.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "analyze.hpp"
#include "app/app.hpp"
#include "diagnostics.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "version.hpp"

namespace command_line {

const std::string_view USAGE =
    "Usage:\n"
    "  auralith\n"
    "  auralith analyze <input.wav> [output.csv] [options]\n"
    "  auralith profile-run [options]\n"
    "  auralith --version\n"
    "\n"
    "Run `auralith analyze` or `auralith profile-run --help` for command options.";

const std::string_view PROFILE_RUN_USAGE =
    "Usage:\n"
    "  auralith profile-run [options]\n"
    "\n"
    "Options:\n"
    "  --scene <id>       Scene id (default: chroma_disk2)\n"
    "  --width <pixels>   Physical client width (default: 3840)\n"
    "  --height <pixels>  Physical client height (default: 2160)\n"
    "  --refresh-hz <hz>  Required monitor refresh (default: 160)\n"
    "  --warmup <seconds> Steady-state warmup (default: 15)\n"
    "  --duration <seconds> Measured interval (default: 120)\n"
    "  --gui <shown|hidden> Settings panel state (default: hidden)\n"
    "  --audio <disabled|live> Capture/analyzer workload (default: disabled)\n"
    "  --fullscreen <windowed|native> Window mode (default: windowed)\n"
    "  --render-scale <0.5..1.0> Override a scalable scene's render resolution\n"
    "  -h, --help         Show this help\n"
    "\n"
    "The disabled mode isolates deterministic GPU/UI work against the silent fallback\n"
    "store. The live mode captures the default output and runs the full analyzer; drive\n"
    "that output with a fixed stimulus for reproducible end-to-end captures.";

namespace {

std::string debug_quoted(std::string_view s) { return util::debug_string(s); }

// A failed write is detected from the flush result and the stream's error flag afterwards, with
// errno giving the reason.
util::Result<void> print_to_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return util::fail(std::string("failed to write to standard output: ") + std::strerror(errno));
    }
    return {};
}

void print_to_stderr(const std::string& text) {
    // The exit path never fails on its own output.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// One of two words, named in this order in the error; returns 0 for the first, 1 for the second.
util::Result<int> parse_choice(std::string_view option, std::string_view value, std::string_view first,
                               std::string_view second) {
    if (value == first) return 0;
    if (value == second) return 1;
    return util::fail(std::string(option) + " must be `" + std::string(first) + "` or `" + std::string(second) +
                      "`, got " + debug_quoted(value));
}

// Applies one option–value pair to p, so a repeated option overwrites the earlier value. Warmup
// may be zero but duration may not, and the unknown-option error carries the full profile-run
// usage.
util::Result<void> apply_profile_option(app::ProfileOptions& p, std::string_view option, std::string_view value) {
    const std::string opt(option);
    if (option == "--scene") {
        p.scene_id = std::string(value);
    } else if (option == "--width" || option == "--height") {
        auto v = parse_profile_dimension(option, value);
        if (!v) return std::unexpected(v.error());
        (option == "--width" ? p.width : p.height) = *v;
    } else if (option == "--warmup" || option == "--duration") {
        const bool is_warmup = option == "--warmup";
        auto v = parse_profile_seconds(option, value, is_warmup);
        if (!v) return std::unexpected(v.error());
        (is_warmup ? p.warmup : p.duration) = *v;
    } else if (option == "--refresh-hz") {
        const auto v = util::parse_decimal<float>(value);
        if (!v || !std::isfinite(*v) || *v <= 0.0f) {
            return util::fail(opt + " must be a positive finite refresh rate, got " + debug_quoted(value));
        }
        p.refresh_hz = *v;
    } else if (option == "--render-scale") {
        const auto v = util::parse_decimal<float>(value);
        // Both bounds are inclusive: 0.5 and 1.0 pass, 0.49 fails.
        if (!v || !std::isfinite(*v) || *v < 0.5f || *v > 1.0f) {
            return util::fail(opt + " must be between 0.5 and 1.0, got " + debug_quoted(value));
        }
        p.render_scale = *v;
    } else if (option == "--gui") {
        auto v = parse_choice(option, value, "shown", "hidden");
        if (!v) return std::unexpected(v.error());
        // parse_choice returns the index of the matched word. For --gui, index 0 ("shown") means
        // shown; for --audio and --fullscreen, index 1 selects live capture or native fullscreen.
        p.gui_shown = *v == 0;
    } else if (option == "--audio") {
        auto v = parse_choice(option, value, "disabled", "live");
        if (!v) return std::unexpected(v.error());
        p.live_audio = *v == 1;
    } else if (option == "--fullscreen") {
        auto v = parse_choice(option, value, "windowed", "native");
        if (!v) return std::unexpected(v.error());
        p.native_fullscreen = *v == 1;
    } else {
        return util::fail("unknown profile-run option " + debug_quoted(option) + "\n\n" + std::string(PROFILE_RUN_USAGE));
    }
    return {};
}

}  // namespace

util::Result<Mode> select_mode(std::span<const std::string> args) {
    // With no arguments the window opens interactively. Only args[1] decides the mode, and later
    // arguments are left to run.
    if (args.size() < 2) return Mode::Interactive;
    const std::string& first = args[1];
    if (first == "-h" || first == "--help") return Mode::Help;
    if (first == "-V" || first == "--version") return Mode::Version;
    if (first == "analyze") return Mode::Analyze;
    if (first == "profile-run") return Mode::ProfileRun;
    return util::fail("unknown command or option " + debug_quoted(first) + "\n\n" + std::string(USAGE));
}

bool prints_plain_failure(Mode mode) { return mode == Mode::Analyze || mode == Mode::ProfileRun; }

util::Result<std::chrono::nanoseconds> parse_profile_seconds(std::string_view option, std::string_view value,
                                                             bool zero_allowed) {
    const std::string opt(option);
    const auto v = util::parse_decimal<double>(value);
    if (!v) return util::fail(opt + " must be a finite number of seconds, got " + debug_quoted(value));
    if (!std::isfinite(*v) || *v < 0.0 || *v > 86400.0 || (!zero_allowed && *v == 0.0)) {
        return util::fail(opt + " must be " + (zero_allowed ? "non-negative" : "greater than zero") + ", got " +
                          debug_quoted(value));
    }
    // Rounds to whole nanoseconds: "1.5" gives 1500000000 ns, and the 86400 s ceiling is 8.64e13
    // ns.
    return std::chrono::nanoseconds(std::llround(*v * 1e9));
}

util::Result<uint32_t> parse_profile_dimension(std::string_view option, std::string_view value) {
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    uint32_t v = 0;
    // The digit check rejects "", "+", "-1" and " 5" outright. from_chars then reports values
    // above 4294967295 as out of range.
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!all_digits || ec != std::errc{} || ptr != digits.data() + digits.size()) {
        return util::fail(std::string(option) + " must be a positive integer, got " + debug_quoted(value));
    }
    // Zero parses cleanly, including "+0", so it is rejected here.
    if (v == 0) return util::fail(std::string(option) + " must be greater than zero");
    return v;
}

util::Result<std::optional<app::ProfileOptions>> parse_profile_run(std::span<const std::string> options) {
    // Help wins wherever it appears, even in a value's place, so "--scene --help" prints help
    // instead of failing.
    for (const auto& a : options) {
        if (a == "-h" || a == "--help") return std::optional<app::ProfileOptions>{};
    }
    app::ProfileOptions p;
    // Options are read in pairs, so an odd count means the last option has no value.
    for (size_t i = 0; i < options.size(); i += 2) {
        if (i + 1 == options.size()) {
            return util::fail("missing value for " + debug_quoted(options[i]) + "\n\n" + std::string(PROFILE_RUN_USAGE));
        }
        if (auto r = apply_profile_option(p, options[i], options[i + 1]); !r) return std::unexpected(r.error());
    }
    // Checked after all pairs, so it rejects an empty scene id whether it came from --scene or
    // from ProfileOptions itself.
    if (p.scene_id.empty()) return util::fail("--scene must not be empty");
    return std::optional<app::ProfileOptions>(std::move(p));
}

util::Result<void> run(Mode mode, std::span<const std::string> args) {
    // Everything after the mode word; with only the program name and mode word, the span is empty.
    const auto rest = args.size() > 2 ? args.subspan(2) : std::span<const std::string>{};
    switch (mode) {
        case Mode::Help:
            return print_to_stdout(std::string(USAGE) + "\n");
        case Mode::Version:
            return print_to_stdout("auralith " + std::string(auralith::VERSION) + "\n");
        case Mode::Analyze:
            return analyze::run(std::vector<std::string>(rest.begin(), rest.end()));
        case Mode::ProfileRun: {
            auto parsed = parse_profile_run(rest);
            if (!parsed) return std::unexpected(parsed.error());
            // An empty optional means help was asked for, so the usage is printed and nothing
            // runs.
            if (!*parsed) return print_to_stdout(std::string(PROFILE_RUN_USAGE) + "\n");
            return app::run_windowed(std::move(**parsed));
        }
        case Mode::Interactive:
            return app::run_windowed(std::nullopt);
    }
    return {};
}

int main_entry(int argc, char** argv) {
    const auto status = diagnostics::init_logging();
    const auto log = util::log::get("auralith");
    if (status.path) {
        log->info("Diagnostic log: {}", status.path->string());
    } else {
        log->warn("No diagnostic log file for this run: {}", status.reason);
    }

    const std::vector<std::string> args(argv, argv + argc);
    const auto mode = select_mode(args);
    // A failed mode selection is carried on as a failed run, so both paths share the error output
    // below.
    const auto result = mode ? run(*mode, args) : util::Result<void>(std::unexpected(mode.error()));
    if (result) return 0;

    log->error("Auralith exited with a fatal error: {}", result.error().full());
    const std::string message = diagnostics::fatal_message(result.error(), diagnostics::log_path());
    // Analyze and profile-run failures print the bare message. Every other mode, and an unknown
    // command (where mode holds an error), get the "Auralith" heading.
    print_to_stderr(mode && prints_plain_failure(*mode) ? message + "\n" : "Auralith\n\n" + message + "\n");
    return 1;
}

}  // namespace command_line
