/*
 * Declares the commands that read and change the stored project list; an unknown project, a store
 * that cannot be read or a failed write comes back as an error in the result.
 */
#pragma once
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/core_settings.hpp"
#include "support/expected.hpp"

namespace corvel {

Expected<std::vector<Project>> list_projects(const ProjectStore& store);
Expected<Project> create_project_from_detection(const ProjectStore& store, const DetectionResult& detection);
Expected<Project> add_folder_to_project(const ProjectStore& store, const std::string& project_id, const DetectionResult& detection);
Status update_project(const ProjectStore& store, const Project& project);
Status delete_project(const ProjectStore& store, const std::string& project_id);

}  // namespace corvel
