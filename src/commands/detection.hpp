#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

/// Appends the services recognised in one folder (at most one per rule group, in group
/// order). Reads at most "package.json"; never fails.
void detect_at(const std::filesystem::path& folder, const std::string& label, std::vector<Service>& out);

/// A new enabled service with a fresh identifier, for a recognised service in `folder`.
Service make_service(const std::string& name, const std::string& command, const std::string& label,
                     const std::filesystem::path& folder, std::optional<uint16_t> port);

/// Inspects a dropped folder and its usual sub-folders. Fails only when `path` is not a directory.
Expected<DetectionResult> detect_services(const std::string& path);

}  // namespace corvel
