#pragma once
// What one hop hands to its nodes, what a call of the hop loop returns, and the spectral-statistics
// node, which needs nothing but the 8192-point transform.
#include <complex>
#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "analysis/engine/snapshot.hpp"
#include "stft.hpp"

namespace analysis::engine {

class AnalysisProcessor;

// The constant-Q spectra of one hop (1296 bins per ear).
struct CqtSpectra {
    std::vector<std::complex<float>> left;
    std::vector<std::complex<float>> right;
    uint64_t sample_index = 0;  // the engine's sample count at this hop, as stamped on STFT frames
    uint64_t hop = 0;
    float sample_rate = 0.0f;
};

// The inputs of one hop, handed to every node of the hop. The frames live in buffers the engine
// reuses from hop to hop; a null pointer means the hop has no such frame.
struct HopContext {
    const stft::ComplexStftFrame* stft = nullptr;        // 8192-point transform
    const stft::ComplexStftFrame* short_stft = nullptr;  // 2048-point transform
    const CqtSpectra* cqt = nullptr;
    // Set by a node whenever it writes a requested output into the live snapshot; decides whether
    // the hop appends a snapshot to the result.
    bool emitted = false;
    // Set by a node whose output carries the hop's STFT (or constant-Q) frame position: the
    // snapshot's rate, hop and frame index are stamped once after the hop's nodes, so that nodes
    // running side by side never write the same members.
    bool stamp_stft = false;
    bool stamp_cqt = false;
};

// The result of one call of the hop loop.
struct ProcessorOutput {
    std::vector<AnalysisSnapshot> snapshots;  // one per producing hop, oldest first
    bool cancelled = false;
};

// A non-owning "stop now?" predicate, valid for the duration of the call it is passed to.
class CancelPredicate {
public:
    template <class F>
        requires(std::invocable<F&> && !std::same_as<std::remove_cvref_t<F>, CancelPredicate>)
    CancelPredicate(F&& f)  // NOLINT: implicit on purpose, so that lambdas pass directly
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object) { return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(object))()); }) {}

    bool operator()() const { return call_(object_); }

private:
    void* object_;
    bool (*call_)(void*);
};

// A node's work for one hop.
using NodeRunner = void (*)(AnalysisProcessor&, HopContext&);

// Spectral statistics of one ear's bins (bin 0 included), in 32-bit arithmetic.
struct SpectralStats {
    float centroid_hz = 0.0f;
    float rolloff_hz = 0.0f;  // 85 % of the power lies at or below it
    float flatness = 0.0f;    // geometric over arithmetic mean power, at most 1
};
SpectralStats compute_spectral_stats(std::span<const std::complex<float>> bins, uint64_t size, float sample_rate);

// Node `spectral_stats`: both ears of the hop's 8192-point frame.
void run_spectral_stats_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
