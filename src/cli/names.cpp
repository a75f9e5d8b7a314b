/*
 * Turns a word typed by the user into services, and a project into a start order. A name is tried
 * as a service id, then as a service's name with or without its project, and last as a project's
 * name, which is expanded through start_order. The results hold pointers into the projects passed
 * in, so that vector must outlive them and stay unchanged. Ambiguous names fail with a text and
 * are never settled by picking one.
 */
#include "cli/names.hpp"

#include <algorithm>
#include <set>

namespace corvel::cli {

namespace {

// Compares byte by byte. The lambda takes unsigned char because tolower is undefined for negative
// values, which bytes above 127 can be as plain char.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string several(std::string_view name, const std::vector<ServiceRef>& found) {
  std::string text = std::string(name) + " matches several services: ";
  for (size_t i = 0; i < found.size(); ++i) text += (i > 0 ? ", " : "") + found[i].label();
  return text;
}

}  // namespace

std::string ServiceRef::label() const { return project->name + "/" + service->name; }

// Each round places the first remaining service that waits for nothing, so independent services
// keep the project's order. With web needing api and api needing db, listed in that order, the
// rounds place db, api, web.
std::vector<ServiceRef> start_order(const Project& project) {
  std::vector<const Service*> left;
  for (const auto& service : project.services)
    if (service.enabled) left.push_back(&service);
  std::vector<ServiceRef> order;
  std::set<std::string> placed;
  // A dependency outside the enabled services is started by the core with its dependent: it
  // does not hold the order back.
  const auto waits_for = [&](const Service& s) {
    if (!s.depends_on) return false;
    return std::any_of(s.depends_on->begin(), s.depends_on->end(), [&](const std::string& id) {
      return !placed.contains(id) &&
             std::any_of(left.begin(), left.end(), [&](const Service* other) { return other->id == id; });
    });
  };
  while (!left.empty()) {
    auto next = std::find_if(left.begin(), left.end(), [&](const Service* s) { return !waits_for(*s); });
    // A circle (the core refuses to store one): the rest in the project's order.
    if (next == left.end()) next = left.begin();
    order.push_back(ServiceRef{&project, *next});
    // The id is read before the erase, which invalidates the iterator.
    placed.insert((*next)->id);
    left.erase(next);
  }
  return order;
}

Expected<Named> resolve_name(const std::vector<Project>& projects, std::string_view name, bool allow_projects) {
  Named named;
  // Ids are searched through all the projects first, so an id wins over a service elsewhere that
  // has the same text as its name.
  for (const auto& project : projects)
    for (const auto& service : project.services)
      if (same_text(service.id, name)) {
        named.services.push_back(ServiceRef{&project, &service});
        return named;
      }
  std::vector<ServiceRef> found;
  // Splitting at the last slash lets a project's name contain slashes: "a/b/c" means service c of
  // project a/b.
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    const std::string_view project_name = name.substr(0, slash), service_name = name.substr(slash + 1);
    for (const auto& project : projects)
      if (same_text(project.name, project_name))
        for (const auto& service : project.services)
          if (same_text(service.name, service_name)) found.push_back(ServiceRef{&project, &service});
  } else {
    for (const auto& project : projects)
      for (const auto& service : project.services)
        if (same_text(service.name, name)) found.push_back(ServiceRef{&project, &service});
  }
  if (found.size() > 1) return fail(several(name, found));
  if (found.size() == 1) {
    named.services = std::move(found);
    return named;
  }
  // Reached only when no service matched. A name with a slash never falls back to a project.
  if (allow_projects && name.find('/') == std::string_view::npos) {
    std::vector<const Project*> matching;
    for (const auto& project : projects)
      if (same_text(project.name, name)) matching.push_back(&project);
    if (matching.size() == 1) {
      named.project = matching.front();
      named.services = start_order(*matching.front());
      return named;
    }
    if (matching.size() > 1) return fail(std::string(name) + " matches several projects");
  }
  return fail("No service or project named " + std::string(name));
}

// Short names come first, then the qualified ones, then projects. Duplicates are found by exact
// text, so "web" and "Web" are both listed although resolve_name treats them alike.
std::vector<std::string> every_name(const std::vector<Project>& projects) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  const auto add = [&](std::string name) {
    if (seen.insert(name).second) names.push_back(std::move(name));
  };
  for (const auto& project : projects)
    for (const auto& service : project.services) add(service.name);
  for (const auto& project : projects)
    for (const auto& service : project.services) add(project.name + "/" + service.name);
  for (const auto& project : projects) add(project.name);
  return names;
}

}  // namespace corvel::cli
