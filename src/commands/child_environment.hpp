#pragma once
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/core_settings.hpp"

namespace corvel {

/// A service's environment as NAME=VALUE entries: the core's at start with PATH set to the
/// enriched path, then the service's own entries, then the colour and unbuffered-output asks
/// unless the service set them. `child_path` receives the PATH the child gets.
std::vector<std::string> child_environment(const ChildEnvironment& inherited, const Service& service,
                                           std::string& child_path);

}  // namespace corvel
