/*
 * Lists, creates, extends, replaces and deletes the projects in the store. Listing reads the store
 * directly, while each change goes through change_store, which hands the full list to a small
 * function and writes the list back. An unknown id or a refused dependency returns before the
 * write, so the stored list stays as it was.
 */
#include "commands/projects.hpp"

#include <algorithm>

#include "commands/service_dependencies.hpp"
#include "commands/storage.hpp"
#include "support/time_stamp.hpp"
#include "support/uuid.hpp"

namespace corvel {
namespace {

std::string not_found(const std::string& id) { return "project " + id + " not found"; }

// One read-change-write cycle under the store lock. `change` edits the list and answers its
// result, or a failure, in which case nothing is written.
template <class T, class F>
Expected<T> change_store(const ProjectStore& store, F change) {
  // Held until the function returns, after the write. Otherwise two changes could read the same
  // list, and the later write would drop the earlier change.
  auto guard = store.lock();
  auto projects = read_db(store);
  if (!projects) return fail(projects.error());
  Expected<T> result = change(*projects);
  if (!result) return result;
  if (auto written = write_db(store, *projects); !written) return fail(written.error());
  return result;
}

}  // namespace

Expected<std::vector<Project>> list_projects(const ProjectStore& store) { return read_db(store); }

Expected<Project> create_project_from_detection(const ProjectStore& store, const DetectionResult& detection) {
  return change_store<Project>(store, [&](std::vector<Project>& projects) -> Expected<Project> {
    // Only the project gets a new id. The services keep their detected ids, so two projects made
    // from one detection share them.
    Project project{new_uuid_v4(), detection.folder_label, std::nullopt, detection.services, time_stamp_now()};
    projects.push_back(project);
    return project;
  });
}

Expected<Project> add_folder_to_project(const ProjectStore& store, const std::string& project_id, const DetectionResult& detection) {
  return change_store<Project>(store, [&](std::vector<Project>& projects) -> Expected<Project> {
    auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == project_id; });
    if (it == projects.end()) return fail(not_found(project_id));
    // Appended without a check for duplicates: adding the same folder twice lists its services
    // twice.
    it->services.insert(it->services.end(), detection.services.begin(), detection.services.end());
    return *it;
  });
}

Status update_project(const ProjectStore& store, const Project& project) {
  return change_store<Done>(store, [&](std::vector<Project>& projects) -> Status {
    auto it = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == project.id; });
    if (it == projects.end()) return fail(not_found(project.id));
    // A deleted service is no longer waited for; any other dependency must make sense.
    Project updated = project;
    // Must come before the check, which would otherwise refuse a dependency on a service that this
    // very update deletes.
    forget_deleted_dependencies(updated, *it);
    if (auto checked = check_dependencies(updated); !checked) return checked;
    *it = std::move(updated);
    return done();
  });
}

Status delete_project(const ProjectStore& store, const std::string& project_id) {
  return change_store<Done>(store, [&](std::vector<Project>& projects) -> Status {
    // Removes all records with this id, not just the first.
    const auto removed = std::erase_if(projects, [&](const Project& p) { return p.id == project_id; });
    if (removed == 0) return fail(not_found(project_id));
    return done();
  });
}

}  // namespace corvel
