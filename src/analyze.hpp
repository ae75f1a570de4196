#pragma once
// The offline `analyze` mode: reads a WAV file, runs the analysis engine hop by hop over it and
// writes the features CSV, and on request the stationary specific-loudness CSV and the per-ear
// specific-loudness matrices.
//
// The pieces are separate so that tests reach each one: argument parsing and the run (analyze.cpp),
// WAV loading (analyze_wav.cpp), the hop driver (analyze_driver.cpp) and the text layouts
// (analyze_csv.cpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine/options.hpp"
#include "analysis/engine/snapshot.hpp"
#include "calibration.hpp"
#include "util/error.hpp"

namespace analyze {

// How a one-channel file fills the two analysed channels.
enum class MonoMode : uint8_t {
    Source = 0,    // left carries the signal, right is silent
    DualMono = 1,  // both channels carry the signal
};

struct AnalyzeArgs {
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<std::filesystem::path> specific_loudness_csv;
    std::optional<std::filesystem::path> bark_matrix_left_csv;
    std::optional<std::filesystem::path> bark_matrix_right_csv;
    calibration::PsychoacousticCalibration calibration{};
    uint8_t sound_field = 0;  // 0 free field, 1 diffuse field
    MonoMode mono_mode = MonoMode::DualMono;
};

// The one-line usage text of the command.
extern const std::string_view USAGE;

// Parses the arguments after "analyze".
util::Result<AnalyzeArgs> parse_args(std::span<const std::string> args);

// The features CSV next to the input: the input's extension replaced by "features.csv".
std::filesystem::path default_output_path(const std::filesystem::path& input);

// The decoded input: two channels of equal length, full scale at magnitude 1.
struct StereoAudio {
    std::vector<float> left;
    std::vector<float> right;
    float sample_rate = 0.0f;
    // 1: the channels are ear signals; 0: a single microphone (right channel silent).
    uint8_t presentation = 1;
};

// Reads a WAV file (8-bit unsigned, 16/24/32-bit integer, 32/64-bit float, plain or extensible
// format) into two channels: channels 0 and 1, or a one-channel file per `mono_mode`.
util::Result<StereoAudio> load_wav_stereo(const std::filesystem::path& input, MonoMode mono_mode);

// The roughness and tonality rate gates, with the command's own messages.
util::Result<void> check_sample_rate(float sample_rate);

// One hop of one ear's specific loudness N'(z).
struct BarkMatrixRow {
    std::vector<float> values;
    double time_s = 0.0;
};

struct AnalyzeOutput {
    std::string features_csv;
    std::string header_comments;
    std::vector<float> stationary_left;   // 240 means over the warm hops, or empty
    std::vector<float> stationary_right;
    std::vector<BarkMatrixRow> matrix_left;   // collected only when asked for
    std::vector<BarkMatrixRow> matrix_right;
    uint64_t warm_hops = 0;
};

// Which per-ear matrices the driver keeps; rows nobody writes out are not held in memory.
struct MatrixSelection {
    bool left = true;
    bool right = true;
};

// Runs the engine over the whole signal, one hop of 512 samples at a time, with the offline
// request set. Inputs are validated by the caller (rate gates, calibration).
AnalyzeOutput analyze_audio(const StereoAudio& audio, const analysis::engine::AnalysisOptions& options,
                            MatrixSelection matrices = {});

// The whole command over the arguments after "analyze".
util::Result<void> run(const std::vector<std::string>& args);

// ---- Text layouts -------------------------------------------------------------------------------

inline constexpr std::size_t kFeatureColumns = 70;
inline constexpr std::size_t kBarkBands = 240;

// The six comment lines shared by all outputs, each ending in a line feed.
std::string comment_lines(const analysis::engine::AnalysisOptions& options);

// The 70 column names joined by "," (no line feed).
std::string features_header();

// What the driver measures itself for one hop.
struct HopMeasurements {
    uint64_t hop = 0;
    uint64_t sample_index = 0;
    double time_s = 0.0;
    float rms_left = 0.0f;
    float rms_right = 0.0f;
    float spl_left_db = 0.0f;
    float spl_right_db = 0.0f;
};

// Appends one features row (70 fields and a line feed) for a hop and the snapshot it produced.
void append_feature_row(std::string& out, const HopMeasurements& hop, const analysis::AnalysisSnapshot& snapshot);

// The stationary specific-loudness CSV.
std::string stationary_csv(const AnalyzeOutput& output, const std::filesystem::path& input);

enum class Ear : uint8_t { Left, Right };

// The specific-loudness matrix of one ear.
std::string bark_matrix_csv(const AnalyzeOutput& output, Ear ear, const std::filesystem::path& input);

// A number in fixed notation with `decimals` decimals (the nearest decimal value); NaN, inf, -inf.
void append_fixed(std::string& out, double value, int decimals);

}  // namespace analyze
