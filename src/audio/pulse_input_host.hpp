#pragma once
// The input host over the sound server: its sources are the input devices (monitor sources are
// reached through the output-device entries instead), a source's name is its id and its
// description the display name.
#include <memory>

#include "audio/input_host.hpp"

namespace audio::input {

std::shared_ptr<InputHost> pulse_input_host();

// The stream format used for a source's encoding: the capture's own when it has one, else F32
// (the server converts).
SampleFormat sample_format_for_pulse(int encoding);

}  // namespace audio::input
