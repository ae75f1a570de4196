#pragma once
// Writing to a file descriptor.
#include <string_view>

namespace util {

// Writes every byte, retrying short writes and interruptions. Returns 0 or the errno value (EIO
// when the descriptor takes nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace util
