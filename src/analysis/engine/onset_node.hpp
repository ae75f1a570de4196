#pragma once
// Onset (positive spectral flux of the 8192-point magnitudes) and mel-band nodes.
#include <cstdint>
#include <span>
#include <vector>

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// How much one ear's spectrum rose since the previous run.
struct OnsetDescriptor {
    float envelope = 0.0f;          // 0..1
    float flux_centroid_hz = 0.0f;  // frequency centroid of the rise, >= 0
    float flux_spread = 0.0f;       // 1 equal rise in every bin .. 0 all in one bin
};

// Compares `magnitudes` with `previous` (bin 0 skipped), updates `previous` and, when given,
// fills `flux_out` with the per-bin positive flux.
OnsetDescriptor compute_onset_descriptor(std::span<const float> magnitudes, std::vector<float>& previous,
                                         uint64_t size, std::vector<float>* flux_out, float sample_rate);

// Node `onset`.
void run_onset_node(AnalysisProcessor& p, HopContext& ctx);
// Node `mel_bands`: log2(1 + band power) of each mel band.
void run_mel_bands_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
