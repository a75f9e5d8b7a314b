#pragma once
#include <string>
#include <vector>

#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

Expected<std::vector<Project>> list_projects();
Expected<Project> create_project_from_detection(const DetectionResult& detection);
Expected<Project> add_folder_to_project(const std::string& project_id, const DetectionResult& detection);
Status update_project(const Project& project);
Status delete_project(const std::string& project_id);

}  // namespace corvel
