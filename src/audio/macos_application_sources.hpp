#pragma once
// Groups the tap library's audio processes into application entries: by bundle identifier when
// one is known, else by process id.
#include <optional>
#include <vector>

#include "audio/sources.hpp"
#include "orvex/process.hpp"

namespace audio {

// One entry per group that runs output or is the selection, in ascending byte order of the
// grouping keys ("bundle:{id}" before "pid:{pid}").
std::vector<AudioSourceInfo> application_sources(const std::vector<orvex::process::AudioProcess>& processes,
                                                 const std::optional<AudioSourceIdentity>& selected);

}  // namespace audio
