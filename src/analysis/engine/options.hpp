#pragma once
// What the realtime analyzer and the offline command hand to the engine.
#include <cstdint>

#include "calibration.hpp"

namespace analysis::engine {

struct AnalysisOptions {
    calibration::PsychoacousticCalibration calibration{};
    // 1 when both ears receive the signal; 0 when only the first channel is presented.
    uint8_t presentation = 1;
    // Set by the active scene: constant-Q spectra from the first hop instead of after the longest window.
    uint8_t scene_analyzer_flag = 0;
    // 0 free field, 1 diffuse field.
    uint8_t sound_field = 0;
};

}  // namespace analysis::engine
