#pragma once
#include <filesystem>
#include <string_view>

namespace corvel {

/// One of Corvel's own programs (corvel-window, corvel-watch): beside the running one, as in a
/// build or in the package's private folder, else where the package puts them as seen from
/// the installed `corvel`.
std::filesystem::path own_program(std::string_view name);

}  // namespace corvel
