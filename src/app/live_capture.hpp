#pragma once
// The capture factory of the program: the capture front end behind the shell's capture handle.
#include "app/audio_ports.hpp"

namespace app {

// Builds captures of all system audio; other sources are not selectable through the shell yet.
CaptureFactory live_capture_factory();

}  // namespace app
