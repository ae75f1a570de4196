// The `analyze` command: argument parsing and the run around the driver. Nothing is written until
// the input has been read and checked and every output's directory is known to exist.
#include "analyze.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "util/log.hpp"
#include "util/text.hpp"

namespace analyze {

const std::string_view USAGE =
    "usage: auralith analyze <input.wav> [output.csv] [--full-scale-sine-db <dB>] [--sound-field <free|diffuse>] "
    "[--mono-mode <source|dual-mono>] [--specific-loudness-csv <path>] [--bark-matrix-left-csv <path>] "
    "[--bark-matrix-right-csv <path>]";

namespace {

enum class Option { FullScaleSine, SoundField, MonoMode, SpecificLoudness, BarkLeft, BarkRight };

struct OptionSpec {
    std::string_view name;
    Option option;
    std::string_view missing_value;
};

constexpr OptionSpec kOptions[] = {
    {"--full-scale-sine-db", Option::FullScaleSine, "--full-scale-sine-db requires a value"},
    {"--sound-field", Option::SoundField, "--sound-field requires free|diffuse"},
    {"--mono-mode", Option::MonoMode, "--mono-mode requires source|dual-mono"},
    {"--specific-loudness-csv", Option::SpecificLoudness, "--specific-loudness-csv requires a path"},
    {"--bark-matrix-left-csv", Option::BarkLeft, "--bark-matrix-left-csv requires a path"},
    {"--bark-matrix-right-csv", Option::BarkRight, "--bark-matrix-right-csv requires a path"},
};

util::Result<void> apply_option(AnalyzeArgs& a, Option option, const std::string& value) {
    switch (option) {
        case Option::FullScaleSine: {
            const auto v = util::parse_decimal<float>(value);
            if (!v) {
                return std::unexpected(util::Error("not a decimal number")
                                           .context("invalid --full-scale-sine-db value " + util::debug_string(value)));
            }
            a.calibration.full_scale_sine_spl_db = *v;
            return {};
        }
        case Option::SoundField:
            if (value == "free") a.sound_field = 0;
            else if (value == "diffuse") a.sound_field = 1;
            else return util::fail("invalid --sound-field value " + util::debug_string(value) + " (free|diffuse)");
            return {};
        case Option::MonoMode:
            if (value == "source") a.mono_mode = MonoMode::Source;
            else if (value == "dual-mono") a.mono_mode = MonoMode::DualMono;
            else return util::fail("invalid --mono-mode value " + util::debug_string(value) + " (source|dual-mono)");
            return {};
        case Option::SpecificLoudness: a.specific_loudness_csv = value; return {};
        case Option::BarkLeft: a.bark_matrix_left_csv = value; return {};
        case Option::BarkRight: a.bark_matrix_right_csv = value; return {};
    }
    return {};
}

// Writes a whole text file, creating or truncating it.
util::Result<void> write_text(const std::filesystem::path& path, std::string_view text) {
    const std::string context = "failed to write " + path.string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::unexpected(util::Error(std::strerror(errno)).context(context));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) {
        return std::unexpected(util::Error(std::strerror(written ? errno : write_errno)).context(context));
    }
    return {};
}

// Refuses, before the analysis runs, an output that could not be created or that is the input
// itself: a long analysis should not end in a missing directory, and the input is never lost.
util::Result<void> check_output_path(const std::filesystem::path& output, const std::filesystem::path& input) {
    const std::string context = "failed to write " + output.string();
    std::error_code ec;
    if (std::filesystem::equivalent(output, input, ec)) {
        return std::unexpected(util::Error("the output would replace the input file").context(context));
    }
    if (std::filesystem::is_directory(output, ec)) {
        return std::unexpected(util::Error(std::strerror(EISDIR)).context(context));
    }
    const auto parent = output.parent_path().empty() ? std::filesystem::path(".") : output.parent_path();
    const auto status = std::filesystem::status(parent, ec);
    if (!std::filesystem::exists(status)) {
        return std::unexpected(util::Error(std::strerror(ENOENT)).context(context));
    }
    if (!std::filesystem::is_directory(status)) {
        return std::unexpected(util::Error(std::strerror(ENOTDIR)).context(context));
    }
    return {};
}

}  // namespace

std::filesystem::path default_output_path(const std::filesystem::path& input) {
    std::filesystem::path out = input;
    return out.replace_extension("features.csv");
}

util::Result<AnalyzeArgs> parse_args(std::span<const std::string> args) {
    if (args.empty()) return util::fail(std::string(USAGE));
    AnalyzeArgs a;
    std::vector<const std::string*> positionals;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionSpec* spec = nullptr;
        for (const auto& o : kOptions) {
            if (arg == o.name) spec = &o;
        }
        if (spec) {
            if (i + 1 == args.size()) return util::fail(std::string(spec->missing_value));
            if (auto r = apply_option(a, spec->option, args[++i]); !r) return std::unexpected(r.error());
        } else if (arg.size() >= 2 && arg.starts_with("--")) {
            return util::fail("unknown flag " + arg);
        } else {
            positionals.push_back(&arg);
        }
    }
    if (positionals.empty()) return util::fail(std::string(USAGE));
    a.input = *positionals[0];
    a.output = positionals.size() > 1 ? std::filesystem::path(*positionals[1]) : default_output_path(a.input);
    return a;
}

util::Result<void> run(const std::vector<std::string>& arguments) {
    const auto log = util::log::get("auralith::analyze");
    auto parsed = parse_args(arguments);
    if (!parsed) return std::unexpected(parsed.error());
    const AnalyzeArgs& args = *parsed;

    if (const auto message = args.calibration.validation_error()) {
        return util::fail("invalid --full-scale-sine-db calibration: " + std::string(*message));
    }
    auto audio = load_wav_stereo(args.input, args.mono_mode);
    if (!audio) return std::unexpected(audio.error());
    if (auto r = check_sample_rate(audio->sample_rate); !r) return r;

    const std::optional<std::filesystem::path>* optional_outputs[] = {
        &args.specific_loudness_csv, &args.bark_matrix_left_csv, &args.bark_matrix_right_csv};
    if (auto r = check_output_path(args.output, args.input); !r) return r;
    for (const auto* path : optional_outputs) {
        if (!*path) continue;
        if (auto r = check_output_path(**path, args.input); !r) return r;
    }

    log->info("analyze: {} ({} Hz, {} samples/channel, full-scale sine = {} dB SPL)", args.input.string(),
              util::display_float(audio->sample_rate), audio->left.size(),
              util::display_float(args.calibration.full_scale_sine_spl_db));

    analysis::engine::AnalysisOptions options;
    options.calibration = args.calibration;
    options.presentation = audio->presentation;
    options.scene_analyzer_flag = 0;
    options.sound_field = args.sound_field;
    const MatrixSelection matrices{args.bark_matrix_left_csv.has_value(), args.bark_matrix_right_csv.has_value()};
    const AnalyzeOutput output = analyze_audio(*audio, options, matrices);
    *audio = StereoAudio{};  // the samples are not needed while the files are written

    if (auto r = write_text(args.output, output.features_csv); !r) return r;
    log->info("analyze: wrote {}", args.output.string());

    if (args.specific_loudness_csv) {
        if (auto r = write_text(*args.specific_loudness_csv, stationary_csv(output, args.input)); !r) return r;
        log->info("analyze: wrote stationary N'(z) over {} warm hops to {}", output.warm_hops,
                  args.specific_loudness_csv->string());
    }
    const std::pair<const std::optional<std::filesystem::path>*, Ear> matrix_files[] = {
        {&args.bark_matrix_left_csv, Ear::Left}, {&args.bark_matrix_right_csv, Ear::Right}};
    for (const auto& [path, ear] : matrix_files) {
        if (!*path) continue;
        if (auto r = write_text(**path, bark_matrix_csv(output, ear, args.input)); !r) return r;
        const auto rows = ear == Ear::Left ? output.matrix_left.size() : output.matrix_right.size();
        log->info("analyze: wrote {}-hop {}-channel N'(z, t) matrix to {}", rows, ear == Ear::Left ? "left" : "right",
                  (*path)->string());
    }
    return {};
}

}  // namespace analyze
