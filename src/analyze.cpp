// The `analyze` command: argument parsing and the run around the driver. Every output is created
// as a temporary file once the input's header has been read and checked, so an unwritable one fails
// at once; the input then streams through the driver and the rows go out as they come; the files
// replace earlier ones only when all of them are complete.
#include "analyze.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "util/log.hpp"
#include "util/text.hpp"

namespace analyze {

// This is also the error text when no arguments or no input path are given.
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

// Each flag's name, its option, and the message used when the flag is the last argument and so has
// no value.
constexpr OptionSpec kOptions[] = {
    {"--full-scale-sine-db", Option::FullScaleSine, "--full-scale-sine-db requires a value"},
    {"--sound-field", Option::SoundField, "--sound-field requires free|diffuse"},
    {"--mono-mode", Option::MonoMode, "--mono-mode requires source|dual-mono"},
    {"--specific-loudness-csv", Option::SpecificLoudness, "--specific-loudness-csv requires a path"},
    {"--bark-matrix-left-csv", Option::BarkLeft, "--bark-matrix-left-csv requires a path"},
    {"--bark-matrix-right-csv", Option::BarkRight, "--bark-matrix-right-csv requires a path"},
};

// Parses one flag's value into the arguments: the sound field is stored as 0 for free and 1 for
// diffuse, and the path options are kept unchecked here.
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
    // Reached only for a value outside the enumerators.
    return {};
}

// The files of one run, all created before the analysis starts.
struct RunOutputs {
    // Each file is present only if its option was given; features is always created.
    std::optional<OutputFile> features;
    std::optional<OutputFile> stationary;
    std::optional<OutputFile> matrix[2];     // left, right
    // The matrix head states the row count, which is known only at the end, so rows are spooled
    // until finish_outputs writes the head and copies them after it.
    std::optional<SpoolFile> matrix_rows[2];  // their rows, until the count that heads them is known
    std::size_t matrix_row_count = 0;
};

util::Result<RunOutputs> create_outputs(const AnalyzeArgs& args) {
    std::vector<std::filesystem::path> paths{args.output};
    for (const auto* path : {&args.specific_loudness_csv, &args.bark_matrix_left_csv, &args.bark_matrix_right_csv}) {
        if (*path) paths.push_back(**path);
    }
    // Checks that all output paths differ from one another and from the input, before any file is
    // created.
    if (auto r = check_distinct_outputs(args.input, paths); !r) return std::unexpected(r.error());

    RunOutputs out;
    auto open = [](std::optional<OutputFile>& slot, const std::filesystem::path& path) -> util::Result<void> {
        auto file = OutputFile::create(path);
        if (!file) return std::unexpected(std::move(file.error()));
        slot.emplace(std::move(*file));
        return {};
    };
    // Returns at the first failure; any files opened before it stay in the returned-away
    // RunOutputs.
    if (auto r = open(out.features, args.output); !r) return std::unexpected(r.error());
    if (args.specific_loudness_csv) {
        if (auto r = open(out.stationary, *args.specific_loudness_csv); !r) return std::unexpected(r.error());
    }
    const std::optional<std::filesystem::path>* matrix_paths[] = {&args.bark_matrix_left_csv, &args.bark_matrix_right_csv};
    for (int ear = 0; ear < 2; ++ear) {
        if (!*matrix_paths[ear]) continue;
        if (auto r = open(out.matrix[ear], **matrix_paths[ear]); !r) return std::unexpected(r.error());
        auto spool = SpoolFile::create(spool_directory(**matrix_paths[ear]), **matrix_paths[ear]);
        if (!spool) return std::unexpected(std::move(spool.error()));
        out.matrix_rows[ear].emplace(std::move(*spool));
    }
    return out;
}

// The rows of one hop: the features row, and each kept ear's matrix row when it carried loudness.
util::Result<void> write_hop(const HopMeasurements& m, const analysis::AnalysisSnapshot& snapshot, RunOutputs& out,
                             std::string& row) {
    // One row buffer is reused across hops and ears.
    row.clear();
    append_feature_row(row, m, snapshot);
    if (auto r = out.features->write(row); !r) return r;
    // A hop without a loudness snapshot writes no matrix row and does not count towards the row
    // count.
    if (!snapshot.loudness) return {};
    const analysis::store::SharedF32* patterns[] = {&snapshot.loudness->left_specific_loudness,
                                                    &snapshot.loudness->right_specific_loudness};
    for (int ear = 0; ear < 2; ++ear) {
        if (!out.matrix_rows[ear]) continue;
        const auto& pattern = *patterns[ear];
        row.clear();
        // An ear with no pattern passes an empty span, so it still gets a row for this hop.
        append_matrix_row(row, m.time_s, pattern ? std::span<const float>(*pattern) : std::span<const float>());
        if (auto r = out.matrix_rows[ear]->write(row); !r) return r;
    }
    // The count rises once per hop and is shared by both ears, because each kept ear gets a row on
    // the same hops.
    ++out.matrix_row_count;
    return {};
}

// The input a block at a time, whole hops through the driver; a partial hop at the end is dropped.
util::Result<void> analyse_stream(WavReader& reader, HopDriver& driver, RunOutputs& out) {
    // Reads 64 hops per block. At most kHop - 1 frames carry over, so each read always has room.
    constexpr std::size_t kBlockFrames = 64 * kHop;
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    std::string row;
    const HopSink sink = [&](const HopMeasurements& m, const analysis::AnalysisSnapshot& snapshot) {
        return write_hop(m, snapshot, out, row);
    };
    std::size_t held = 0;
    for (;;) {
        auto got = reader.read(std::span(left).subspan(held), std::span(right).subspan(held));
        if (!got) return std::unexpected(std::move(got.error()));
        held += *got;
        // Rounds down to whole hops; with 3.5 hops held, 3 go to the driver and the half hop moves
        // to the front for the next read.
        const std::size_t used = held / kHop * kHop;
        if (auto w = driver.run_hops(std::span(left).first(used), std::span(right).first(used), sink); !w) return w;
        std::copy(left.begin() + used, left.begin() + held, left.begin());
        std::copy(right.begin() + used, right.begin() + held, right.begin());
        held -= used;
        // A read of zero frames ends the stream. The carried partial hop is discarded, and finish
        // lets the driver emit its last rows through the same sink.
        if (*got == 0) return driver.finish(sink);
    }
}

// Completes every file; nothing has replaced an earlier result yet.
util::Result<void> finish_outputs(RunOutputs& out, const HopDriver& driver, const std::string& comments,
                                  const std::filesystem::path& input) {
    // The features rows were written as they came, so here the file only needs finishing.
    if (auto r = out.features->finish(); !r) return r;
    if (out.stationary) {
        // The stationary file is written whole at the end from the driver's accumulated left and
        // right patterns and its warm-hop count.
        AnalyzeOutput means;
        means.header_comments = comments;
        means.stationary_left = driver.stationary_left();
        means.stationary_right = driver.stationary_right();
        means.warm_hops = driver.warm_hops();
        if (auto r = out.stationary->write(stationary_csv(means, input)); !r) return r;
        if (auto r = out.stationary->finish(); !r) return r;
    }
    for (int ear = 0; ear < 2; ++ear) {
        if (!out.matrix[ear]) continue;
        OutputFile& file = *out.matrix[ear];
        const Ear which = ear == 0 ? Ear::Left : Ear::Right;
        // Writes the head with the final row count, then appends the spooled rows after it.
        if (auto r = file.write(bark_matrix_head(comments, which, input, out.matrix_row_count)); !r) return r;
        if (auto r = file.append_spool(*out.matrix_rows[ear]); !r) return r;
        if (auto r = file.finish(); !r) return r;
    }
    return {};
}

// Moves the finished files into place, in the order of the command's report.
util::Result<void> commit_outputs(RunOutputs& out, const HopDriver& driver) {
    // Each file replaces its target only now, after every file has finished. If one commit fails,
    // the files committed before it stay in place.
    const auto log = util::log::get("auralith::analyze");
    if (auto r = out.features->commit(); !r) return r;
    log->info("analyze: wrote {}", out.features->target().string());
    if (out.stationary) {
        if (auto r = out.stationary->commit(); !r) return r;
        log->info("analyze: wrote stationary N'(z) over {} warm hops to {}", driver.warm_hops(),
                  out.stationary->target().string());
    }
    for (int ear = 0; ear < 2; ++ear) {
        if (!out.matrix[ear]) continue;
        if (auto r = out.matrix[ear]->commit(); !r) return r;
        log->info("analyze: wrote {}-hop {}-channel N'(z, t) matrix to {}", out.matrix_row_count,
                  ear == 0 ? "left" : "right", out.matrix[ear]->target().string());
    }
    return {};
}

}  // namespace

std::filesystem::path default_output_path(const std::filesystem::path& input) {
    std::filesystem::path out = input;
    // replace_extension adds the dot, so a/song.wav becomes a/song.features.csv.
    return out.replace_extension("features.csv");
}

// Flags may come anywhere, and each takes the next argument as its value even if that starts with
// "--". A repeated flag keeps its last value, and positionals after the second are ignored.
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

util::Result<void> run(const std::vector<std::string>& arguments, std::size_t threads) {
    const auto log = util::log::get("auralith::analyze");
    auto parsed = parse_args(arguments);
    if (!parsed) return std::unexpected(parsed.error());
    const AnalyzeArgs& args = *parsed;

    // The calibration is rejected before the input is opened, so no files are created for a bad
    // value.
    if (const auto message = args.calibration.validation_error()) {
        return util::fail("invalid --full-scale-sine-db calibration: " + std::string(*message));
    }
    auto reader = WavReader::open(args.input, args.mono_mode);
    if (!reader) return std::unexpected(reader.error());
    // The sample rate is checked before the outputs are created, so an unsupported input leaves no
    // temporary files behind.
    if (auto r = check_sample_rate(reader->sample_rate()); !r) return r;
    auto outputs = create_outputs(args);
    if (!outputs) return std::unexpected(outputs.error());

    log->info("analyze: {} ({} Hz, {} samples/channel, full-scale sine = {} dB SPL)", args.input.string(),
              util::display_float(reader->sample_rate()), reader->frames(),
              util::display_float(args.calibration.full_scale_sine_spl_db));

    analysis::engine::AnalysisOptions options;
    options.calibration = args.calibration;
    options.presentation = reader->presentation();
    options.scene_analyzer_flag = 0;
    options.sound_field = args.sound_field;
    const std::string comments = comment_lines(options);
    // The comment lines and the column header go out before the first hop row.
    if (auto r = outputs->features->write(comments + features_header() + "\n"); !r) return r;

    // The driver is built only after the header is written, and its rows then stream through
    // analyse_stream's sink.
    HopDriver driver(reader->sample_rate(), options, threads);
    if (auto r = analyse_stream(*reader, driver, *outputs); !r) return r;
    if (auto r = finish_outputs(*outputs, driver, comments, args.input); !r) return r;
    // The files are committed only after all of them have finished.
    return commit_outputs(*outputs, driver);
}

}  // namespace analyze
