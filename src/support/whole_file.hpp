#pragma once
#include <filesystem>
#include <string>

namespace corvel {

/// Appends the file's whole content to `out`; false when it cannot be opened or read, with
/// errno saying why.
bool read_whole_file(const std::filesystem::path& path, std::string& out);

}  // namespace corvel
