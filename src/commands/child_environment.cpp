#include "commands/child_environment.hpp"

#include <algorithm>
#include <utility>

namespace corvel {

// The core's environment at start with PATH set to the enriched path, then the service's own
// entries.
std::vector<std::string> child_environment(const ChildEnvironment& inherited, const Service& service,
                                           std::string& child_path) {
  std::vector<std::pair<std::string, std::string>> vars = inherited.variables;
  const auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [k, v] : vars)
      if (k == name) {
        v = value;
        return;
      }
    vars.emplace_back(name, value);
  };
  if (service.env)
    for (const auto& [k, v] : *service.env) set(k, v);
  // Dev servers print colour and Python prints at once only when they think a terminal reads
  // them; a pipe gets neither unless asked. The user's own settings win.
  const auto is_set = [&](const char* name) {
    return std::any_of(vars.begin(), vars.end(), [&](const auto& entry) { return entry.first == name; });
  };
  if (!is_set("FORCE_COLOR") && !is_set("NO_COLOR")) vars.emplace_back("FORCE_COLOR", "1");
  if (!is_set("PYTHONUNBUFFERED")) vars.emplace_back("PYTHONUNBUFFERED", "1");
  std::vector<std::string> entries;
  entries.reserve(vars.size());
  for (auto& [k, v] : vars) {
    if (k == "PATH") child_path = v;
    entries.push_back(k + "=" + v);
  }
  return entries;
}

}  // namespace corvel
