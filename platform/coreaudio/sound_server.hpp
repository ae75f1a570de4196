#pragma once
// On Linux a sound server (PulseAudio, or PipeWire serving its protocol) stands behind the audio
// objects, as Core Audio's own service does on macOS; unlike that service it may be missing or
// restarting while the program runs.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace coreaudio {

// Why no capture can start now: the sound server does not answer (the text names it and the
// cause). Nothing while it answers, and nothing for the synthetic model tests use.
std::optional<std::string> sound_server_unavailable();

// Why the server refused the last call of this thread that needed it (a tap read the server's
// world, a device opened its stream), once: the Core Audio calls return only a status code, and
// "not running" is not the cause when the server answered late. Nothing when none was refused.
std::optional<std::string> take_sound_server_refusal();

// What a live device's feed holds of the server's sound while its IO thread is held off (a busy
// machine can keep a thread waiting for seconds); a longer stall loses the excess, counted.
inline constexpr std::chrono::seconds kLiveFeedLength{4};

// The IO cycles in which a live device at `sample_rate` hands on a whole feed after such a stall,
// back to back: a consumer of its cycles that holds fewer can lose what the feed kept.
size_t live_feed_cycles(double sample_rate);

}  // namespace coreaudio
