#pragma once
#include <filesystem>
#include <vector>

#include "models/models.hpp"
#include "state/core_settings.hpp"
#include "support/expected.hpp"

namespace corvel {

/// The stored projects; an absent store file is an empty list. Takes over a legacy store
/// directory when the store directory does not exist yet.
Expected<std::vector<Project>> read_db(const ProjectStore& store);

/// Replaces the store file's content with the list. The file is written to one temporary file
/// beside the store and renamed over it, so a reader never sees a partial file and a write cut
/// short leaves at most that one temporary behind; it is readable by its owner only.
Status write_db(const ProjectStore& store, const std::vector<Project>& projects);

/// A path as text for messages (ill-formed UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace corvel
