#pragma once
// Enumeration of Core Audio process objects with their pids, bundle identifiers, names and
// running flags.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvex/error.hpp"

namespace orvex::process {

struct AudioProcess {
    uint32_t object_id = 0;  // the id process taps take
    int32_t pid = 0;         // the operating-system process id
    std::optional<std::string> bundle_id;
    std::string name;  // "Unknown" when no running application names it
    bool is_running = false;
    bool is_running_input = false;
    bool is_running_output = false;
};

// Every readable process object, by lower-cased name then pid.
error::Result<std::vector<AudioProcess>> list_audio_processes();
error::Result<AudioProcess> read_audio_process(uint32_t object_id);
void sort_audio_processes(std::vector<AudioProcess>& processes);

}  // namespace orvex::process
