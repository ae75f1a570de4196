#pragma once
// The vibrato analyzer's result for one hop and ear; kept apart from the analyzer so that the frame
// records can carry it without pulling in the model.
#include <cstdint>
#include <optional>

namespace analysis::vibrato {

// All zero, with no track, when there is no dominant partial.
struct VibratoEstimate {
    std::optional<uint64_t> track_id;  // the dominant partial track
    float frequency_hz = 0.0f;         // its latest frequency
    float rate_hz = 0.0f;              // 0 when no vibrato was found
    float depth_cents = 0.0f;
    float glide_cents_per_s = 0.0f;
    float confidence = 0.0f;           // 0..1

    friend bool operator==(const VibratoEstimate&, const VibratoEstimate&) = default;
};

}  // namespace analysis::vibrato
