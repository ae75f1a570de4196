#pragma once
// The analysis thread's side of the feature store: histories sized from the merged requests, and
// per emitting hop the new frames of the engine's snapshot appended and a complete, independent
// snapshot handed back for publication. Only new frames are appended, so a history of n frames
// holds the n newest distinct results of its feature.
#include <cstdint>

#include "analysis/engine/snapshot.hpp"
#include "analysis/store/snapshot.hpp"
#include "feature.hpp"

namespace analysis::store {

class FeatureStorePublisher {
public:
    // Histories sized from `requests` (history and GPU needs merged), gated by the rate; every
    // enabled history starts with one silent frame.
    static FeatureStorePublisher with_generation(const feature::FeatureRequestSet& requests, uint64_t generation,
                                                 uint8_t presentation, float sample_rate);

    // Appends what is new in `analysis` and returns a copy of the working snapshot (frame headers
    // copied, payload arrays shared). Later publishes never change a returned snapshot.
    FeatureStoreSnapshot publish(const engine::AnalysisSnapshot& analysis);

    uint64_t generation() const { return generation_; }
    const FeatureStoreSnapshot& working_snapshot() const { return snapshot_; }

private:
    FeatureStorePublisher() = default;

    FeatureStoreSnapshot snapshot_;
    uint64_t generation_ = 0;
};

}  // namespace analysis::store
