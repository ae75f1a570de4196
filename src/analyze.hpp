#pragma once
// The offline `analyze` mode: reads a WAV file, runs the analysis hop by hop and writes the
// features CSV (and optional specific-loudness files).
#include <string>
#include <vector>

#include "util/error.hpp"

namespace analyze {

// Runs the command over the arguments after "analyze" (possibly none).
util::Result<void> run(const std::vector<std::string>& args);

}  // namespace analyze
