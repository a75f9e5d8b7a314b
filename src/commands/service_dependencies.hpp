#pragma once
#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

/// Takes the services that `stored` held and `project` no longer holds (deleted) out of every
/// service's dependsOn.
void forget_deleted_dependencies(Project& project, const Project& stored);

/// Whether the project's dependencies and ready checks can be kept; the refusal, naming the
/// service, when not: a dependency outside the project, on itself, or in a circle, a ready
/// pattern that is no valid expression, a check that needs a port the service does not have.
Status check_dependencies(const Project& project);

}  // namespace corvel
