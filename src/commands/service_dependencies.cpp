/*
 * Checks what the services of a project say about each other and about their own readiness, and
 * refuses a project with a message that names the services at fault. check_dependencies goes
 * through the services one by one, then has circle_in search the whole graph depth first.
 * forget_deleted_dependencies changes the project instead: it compares it with the stored one and
 * drops references to services that have since been removed.
 */
#include "commands/service_dependencies.hpp"

#include <algorithm>
#include <regex>
#include <unordered_map>
#include <unordered_set>

namespace corvel {
namespace {

// "a and b", "a, b and c".
std::string names_joined(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and ", the others a comma: three names give "a, b and c".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

Status check_ready_check(const Service& service) {
  if (!service.ready_when) return done();
  const ReadyCheck& check = *service.ready_when;
  // A Listening check may name a port of its own, but an Http check uses the service's port even
  // if the check names one.
  const bool needs_own_port = check.kind == ReadyCheck::Kind::Http || (check.kind == ReadyCheck::Kind::Listening && !check.port);
  if (needs_own_port && !service.port) return fail(service.name + " needs a port for its ready check");
  if (check.kind == ReadyCheck::Kind::LogLine) {
    try {
      // Built only to see whether it compiles, with the same grammar as log_line_check uses, so a
      // bad pattern is refused here with a message.
      std::regex(check.pattern.value_or(""), std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return fail("The ready pattern of " + service.name + " is not valid: " + e.what());
    }
  }
  return done();
}

// The first circle of dependencies, as the names of its services in their order.
std::optional<std::vector<std::string>> circle_in(const Project& project) {
  std::unordered_map<std::string, const Service*> by_id;
  for (const auto& service : project.services) by_id.emplace(service.id, &service);
  // OnPath means the visit of this service has not finished, so meeting it again closes a circle.
  // Done means everything behind it was searched, and it need not be entered twice.
  enum class Mark { New, OnPath, Done };
  std::unordered_map<std::string, Mark> marks;
  std::vector<const Service*> path;
  std::optional<std::vector<std::string>> found;
  const auto visit = [&](const auto& self, const Service& service) -> void {
    marks[service.id] = Mark::OnPath;
    path.push_back(&service);
    for (const auto& id : service.depends_on.value_or(std::vector<std::string>{})) {
      if (found) break;
      const auto next = by_id.find(id);
      if (next == by_id.end()) continue;
      const Mark mark = marks.contains(id) ? marks[id] : Mark::New;
      if (mark == Mark::OnPath) {
        // The circle may begin partway along the path. With a path of A, B, C where C depends on
        // B, the names are B and C, without A.
        const auto start = std::find_if(path.begin(), path.end(), [&](const Service* s) { return s->id == id; });
        std::vector<std::string> names;
        for (auto it = start; it != path.end(); ++it) names.push_back((*it)->name);
        found = names;
      } else if (mark == Mark::New) {
        self(self, *next->second);
      }
    }
    path.pop_back();
    marks[service.id] = Mark::Done;
  };
  for (const auto& service : project.services)
    if (!found && !marks.contains(service.id)) visit(visit, service);
  return found;
}

}  // namespace

// Only ids that the stored project has and the new one lacks are dropped. An id that neither has
// stays, so check_dependencies can still refuse it.
void forget_deleted_dependencies(Project& project, const Project& stored) {
  std::unordered_set<std::string> kept;
  for (const auto& service : project.services) kept.insert(service.id);
  std::unordered_set<std::string> deleted;
  for (const auto& service : stored.services)
    if (!kept.contains(service.id)) deleted.insert(service.id);
  for (auto& service : project.services)
    if (service.depends_on) std::erase_if(*service.depends_on, [&](const std::string& id) { return deleted.contains(id); });
}

Status check_dependencies(const Project& project) {
  std::unordered_set<std::string> ids;
  for (const auto& service : project.services) ids.insert(service.id);
  for (const auto& service : project.services) {
    for (const auto& id : service.depends_on.value_or(std::vector<std::string>{})) {
      if (id == service.id) return fail(service.name + " depends on itself");
      if (!ids.contains(id)) return fail(service.name + " depends on a service that is not in this project");
    }
    if (auto checked = check_ready_check(service); !checked) return checked;
  }
  // Comes last, when self-dependencies and unknown ids are already refused with clearer messages.
  // A circle found here thus has at least two services.
  if (const auto circle = circle_in(project)) return fail(names_joined(*circle) + " depend on each other in a circle");
  return done();
}

}  // namespace corvel
