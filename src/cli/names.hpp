#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel::cli {

/// One service and the project it belongs to.
struct ServiceRef {
  const Project* project = nullptr;
  const Service* service = nullptr;
  /// "project/service", as the command line shows a service.
  std::string label() const;
};

/// What a NAME on the command line means.
struct Named {
  std::vector<ServiceRef> services;
  /// The name was a project's: `services` are its enabled ones, dependencies first.
  const Project* project = nullptr;
};

/// Finds what `name` means among the projects, case ignored: a service id, `project/service`,
/// a service's name, or (when `allow_projects`) a project's name. A service's name comes
/// before a project's: `project/service` is always exact. Fails with the text to show:
/// "No service or project named {name}" or "{name} matches several services: {labels}".
Expected<Named> resolve_name(const std::vector<Project>& projects, std::string_view name, bool allow_projects);

/// The enabled services of a project in an order that starts every service after those it
/// depends on, keeping the project's own order otherwise.
std::vector<ServiceRef> start_order(const Project& project);

/// Every NAME the command line takes, one per entry: service names, `project/service` and
/// project names, each once.
std::vector<std::string> every_name(const std::vector<Project>& projects);

}  // namespace corvel::cli
