#pragma once
// The capture factory of the program: the capture front end behind the shell's capture handle.
#include "app/audio_ports.hpp"

namespace app {

// Builds captures of the given source (none: all system audio) through the capture front end.
CaptureFactory live_capture_factory();

}  // namespace app
