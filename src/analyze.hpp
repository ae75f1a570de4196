#pragma once
// The offline `analyze` mode: reads a WAV file, runs the analysis engine hop by hop over it and
// writes the features CSV, and on request the stationary specific-loudness CSV and the per-ear
// specific-loudness matrices.
//
// The pieces are separate so that tests reach each one: argument parsing and the run (analyze.cpp),
// WAV reading (analyze_wav.cpp), the hop driver (analyze_driver.cpp), the text layouts
// (analyze_csv.cpp) and the output files (analyze_files.cpp). The run streams: the input is read a
// block at a time and rows are written as they come, so memory does not grow with the input.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine/options.hpp"
#include "analysis/engine/processor.hpp"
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

// An open WAV file (8-bit unsigned, 16/24/32-bit integer, 32/64-bit float, plain or extensible
// format) read as two channels a block at a time: channels 0 and 1, or a one-channel file per
// `mono_mode`.
class WavReader {
public:
    // Errors read "failed to open <input>" over the cause.
    static util::Result<WavReader> open(const std::filesystem::path& input, MonoMode mono_mode);

    WavReader(WavReader&&) noexcept;
    WavReader& operator=(WavReader&&) noexcept;
    ~WavReader();

    float sample_rate() const;
    uint8_t presentation() const;
    // The frame count the file holds, as the reader found it from the header and the file's size.
    uint64_t frames() const;

    // Reads up to min(left.size(), right.size()) frames; fewer only at the end of the data, 0 there.
    // Errors read "failed to decode integer samples" (or float samples) over "<input>: <cause>".
    util::Result<std::size_t> read(std::span<float> left, std::span<float> right);

private:
    struct State;
    explicit WavReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reads a whole WAV file into memory through `WavReader`.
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

inline constexpr std::size_t kHop = 512;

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

// The threads the process may run on (its CPU affinity), at least 1.
std::size_t available_threads();

// Receives a hop that produced a snapshot: the driver's measurements and the snapshot, both valid
// only during the call. An error stops the run.
using HopSink = std::function<util::Result<void>(const HopMeasurements&, const analysis::AnalysisSnapshot&)>;

// The engine with the offline request set, fed one hop of 512 samples at a time, and what the
// command measures itself per hop: the levels and the specific-loudness sums of the warm hops.
//
// With one thread every hop runs on the calling thread as it comes. With more, each ear's tonality
// and roughness model runs a batch of hops ahead on the other threads while the calling thread
// runs the rest of the engine over the batch before; the results are the same to the bit.
class HopDriver {
public:
    // Inputs are validated by the caller (rate gates, calibration). `threads` 0 means
    // available_threads().
    HopDriver(float sample_rate, const analysis::engine::AnalysisOptions& options, std::size_t threads = 0);
    HopDriver(HopDriver&&) noexcept;
    HopDriver& operator=(HopDriver&&) noexcept;
    ~HopDriver();

    // Analyses the whole hops of `left` and `right` (up to the shorter's length in whole hops; the
    // rest is ignored) and hands each hop that produced a snapshot to `sink`, in hop order. With
    // more than one thread a batch reaches the sink only once the next batch has come, or in
    // finish(). Stops at the sink's first error.
    util::Result<void> run_hops(std::span<const float> left, std::span<const float> right, const HopSink& sink);
    // Hands the hops still held back to the sink.
    util::Result<void> finish(const HopSink& sink);

    std::size_t threads() const { return threads_; }

    // The measurements of the last hop that produced a snapshot.
    const HopMeasurements& measurements() const { return measured_; }
    uint64_t warm_hops() const { return warm_hops_; }
    // The means over the warm hops, 240 values per ear, or empty while no hop was warm.
    std::vector<float> stationary_left() const;
    std::vector<float> stationary_right() const;

private:
    struct Parallel;

    // Analyses the next hop (exactly kHop samples per channel); the snapshot it produced, valid
    // until the next call, or null when it produced none.
    const analysis::AnalysisSnapshot* run_hop(std::span<const float> left, std::span<const float> right);
    util::Result<void> run_serial(std::span<const float> left, std::span<const float> right, std::size_t hops,
                                  const HopSink& sink);
    util::Result<void> run_batch(std::span<const float> left, std::span<const float> right, const HopSink& sink);

    std::size_t threads_ = 1;
    std::unique_ptr<Parallel> parallel_;
    analysis::engine::AnalysisProcessor engine_;
    analysis::engine::ProcessorOutput produced_;
    analysis::engine::AnalysisOptions options_;
    float sample_rate_;
    uint64_t next_hop_ = 0;
    HopMeasurements measured_;
    std::vector<double> sum_left_;
    std::vector<double> sum_right_;
    uint64_t warm_hops_ = 0;
};

// Runs the engine over a whole signal held in memory, one hop of 512 samples at a time, with the
// offline request set. Inputs are validated by the caller (rate gates, calibration).
// `threads` as for HopDriver.
AnalyzeOutput analyze_audio(const StereoAudio& audio, const analysis::engine::AnalysisOptions& options,
                            MatrixSelection matrices = {}, std::size_t threads = 0);

// The whole command over the arguments after "analyze"; `threads` as for HopDriver.
util::Result<void> run(const std::vector<std::string>& args, std::size_t threads = 0);

// ---- Text layouts -------------------------------------------------------------------------------

inline constexpr std::size_t kFeatureColumns = 70;
inline constexpr std::size_t kBarkBands = 240;

// The six comment lines shared by all outputs, each ending in a line feed.
std::string comment_lines(const analysis::engine::AnalysisOptions& options);

// The 70 column names joined by "," (no line feed).
std::string features_header();


// Appends one features row (70 fields and a line feed) for a hop and the snapshot it produced.
void append_feature_row(std::string& out, const HopMeasurements& hop, const analysis::AnalysisSnapshot& snapshot);

// The stationary specific-loudness CSV.
std::string stationary_csv(const AnalyzeOutput& output, const std::filesystem::path& input);

enum class Ear : uint8_t { Left, Right };

// The specific-loudness matrix of one ear.
std::string bark_matrix_csv(const AnalyzeOutput& output, Ear ear, const std::filesystem::path& input);

// The lines of a matrix file before its rows: title, comments, input and row count, column names.
std::string bark_matrix_head(const std::string& header_comments, Ear ear, const std::filesystem::path& input,
                             std::size_t rows);

// Appends one matrix row: the time, then the values, and a line feed.
void append_matrix_row(std::string& out, double time_s, std::span<const float> values);

// A path as the comment lines show it: control characters escaped (\n, \r, \t, \xHH), so that a
// path never breaks a line; other paths unchanged.
std::string comment_path(const std::filesystem::path& path);

// ---- Output files ------------------------------------------------------------------------------

class SpoolFile;

// One output file. A regular file (or a new one) is written to a temporary file beside it and
// renamed over it only when complete, so a failed run leaves an earlier result as it was and no
// partial file. A target that exists and is not a regular file (a device, a named pipe) is
// written in place. Every error reads "failed to write <target>" over the cause.
class OutputFile {
public:
    // Creates the temporary file now, so that an unwritable output fails before any work.
    static util::Result<OutputFile> create(const std::filesystem::path& target);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file unless committed

    // Buffered; written out in large pieces.
    util::Result<void> write(std::string_view bytes);
    // Writes out the buffer and everything held in the spool since its creation.
    util::Result<void> append_spool(SpoolFile& spool);
    // Writes out the buffer and makes the bytes durable; nothing more may be written.
    util::Result<void> finish();
    // Renames the finished temporary file over the target.
    util::Result<void> commit();

    const std::filesystem::path& target() const { return target_; }

private:
    OutputFile() = default;
    util::Result<void> flush();
    util::Result<void> failure(int error) const;
    void discard();

    std::filesystem::path target_;     // as given, for messages
    std::filesystem::path temporary_;  // empty when written in place
    std::filesystem::path final_;      // where the rename goes: the target with links resolved
    int fd_ = -1;
    int pending_slot_ = -1;  // the entry that removes the temporary file if the run is killed
    std::string buffer_;
};

// Text held on disk until it can be placed in an output: an unnamed file that disappears when
// closed. The matrix rows wait here while their count, which heads the file, is not yet known.
class SpoolFile {
public:
    // In `directory`; errors read "failed to write <target>" over the cause.
    static util::Result<SpoolFile> create(const std::filesystem::path& directory, const std::filesystem::path& target);

    SpoolFile(SpoolFile&& other) noexcept;
    SpoolFile& operator=(SpoolFile&& other) noexcept;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile();

    util::Result<void> write(std::string_view bytes);

private:
    friend class OutputFile;
    SpoolFile() = default;
    util::Result<void> flush();

    std::filesystem::path target_;
    int fd_ = -1;
    std::string buffer_;
};

// The directory that holds a spool for an output.
std::filesystem::path spool_directory(const std::filesystem::path& target);

// Refuses, before any work, outputs that are the input or that name one file twice (also through
// links or different spellings): one would overwrite the other.
util::Result<void> check_distinct_outputs(const std::filesystem::path& input,
                                          std::span<const std::filesystem::path> outputs);

// A number in fixed notation with `decimals` decimals (the nearest decimal value); NaN, inf, -inf.
void append_fixed(std::string& out, double value, int decimals);

}  // namespace analyze
