#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

/// What detection needs to know of the machine the services will run on.
struct DetectionHost {
  /// The program that runs Python scripts there.
  std::string python = "python";
};

/// "python3" where the search path has no `python` but has `python3` (Debian and Ubuntu ship no
/// `python` by default); "python" otherwise.
DetectionHost detection_host(const std::string& search_path);

/// The port a package script starts its server on, when the script names one: `--port 3333`,
/// `--port=3333`, `-p 3333` or `PORT=3333`.
std::optional<uint16_t> script_port(std::string_view script);

/// Appends the services recognised in one folder (at most one per rule group, in group
/// order). Reads at most "package.json"; never fails.
void detect_at(const std::filesystem::path& folder, const std::string& label, std::vector<Service>& out,
               const DetectionHost& host = {});

/// A new enabled service with a fresh identifier, for a recognised service in `folder`.
Service make_service(const std::string& name, const std::string& command, const std::string& label,
                     const std::filesystem::path& folder, std::optional<uint16_t> port);

/// Inspects a dropped folder and its usual sub-folders for services that will run with the
/// search path given. Fails only when `path` is not a directory.
Expected<DetectionResult> detect_services(const std::string& path, const std::string& search_path);

}  // namespace corvel
