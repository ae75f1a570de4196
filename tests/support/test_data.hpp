#pragma once
// Files under tests/data, which the build copies beside the test executables.
#include <filesystem>

namespace test_support {

inline std::filesystem::path test_data(const std::filesystem::path& relative) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "data" / relative;
}

}  // namespace test_support
