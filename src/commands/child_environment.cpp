/*
 * Builds the environment a service's process gets, from weakest source to strongest: inherited
 * variables, env files in order, the service's own settings, then a few values added here.
 * environment_layers records every assignment with its source. The other two functions read that
 * record differently: environment_listing keeps overridden values for display, while
 * child_environment reduces it to one value per name. The order of the layers is what decides
 * which value wins, so new sources must be added at the right point.
 */
#include "commands/child_environment.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <utility>

#include "support/dotenv.hpp"
#include "support/os_error.hpp"
#include "support/whole_file.hpp"

namespace corvel {

Expected<std::vector<EnvValue>> environment_layers(const ChildEnvironment& inherited, const Service& service) {
  std::vector<EnvValue> layers;
  // Holds the latest value per name, for lookups while the layers are built; layers itself keeps
  // the older ones as well.
  std::unordered_map<std::string, std::string> current;
  const auto add = [&](std::string name, std::string value, const std::string& source) {
    current[name] = value;
    layers.push_back(EnvValue{std::move(name), std::move(value), source});
  };
  for (const auto& [name, value] : inherited.variables) add(name, value, "corvel");

  if (service.env_files)
    for (const auto& file : *service.env_files) {
      std::filesystem::path path(file);
      // A relative env file is found from the service's working directory, not from that of this
      // process.
      if (path.is_relative()) path = std::filesystem::path(service.cwd) / path;
      std::string text;
      if (!read_whole_file(path, text)) return fail("Cannot read env file " + file + ": " + os_error_text(errno));
      // A file can refer to inherited variables and to earlier files. The service's own env is
      // added later, so it is not visible here.
      const DotenvLookup earlier = [&](std::string_view name) -> std::optional<std::string> {
        auto it = current.find(std::string(name));
        return it == current.end() ? std::nullopt : std::optional(it->second);
      };
      auto parsed = parse_dotenv(text, earlier);
      if (const auto* wrong = std::get_if<DotenvError>(&parsed))
        return fail(file + ":" + std::to_string(wrong->line) + ": " + wrong->what);
      for (auto& entry : std::get<std::vector<DotenvEntry>>(parsed)) add(std::move(entry.name), std::move(entry.value), file);
    }

  if (service.env)
    for (const auto& [name, value] : *service.env) add(name, value, "service");

  // Dev servers print colour and Python prints at once only when they think a terminal reads
  // them; a pipe gets neither unless asked. The user's own settings win.
  if (!current.contains("FORCE_COLOR") && !current.contains("NO_COLOR")) add("FORCE_COLOR", "1", "corvel");
  if (!current.contains("PYTHONUNBUFFERED")) add("PYTHONUNBUFFERED", "1", "corvel");
  // Last, so nothing passes for another service: scripts and the ports panel tell by it where a
  // process came from.
  add("CORVEL_SERVICE_ID", service.id, "corvel");
  return layers;
}

// Names come out sorted by the map, and within a name the newest value first, which is the one in
// force. A PATH that is inherited and also set by the service gives the "service" entry, then the
// "corvel" entry marked overridden.
std::vector<EnvValue> environment_listing(const std::vector<EnvValue>& layers) {
  std::map<std::string, std::vector<const EnvValue*>> by_name;
  for (const auto& value : layers) by_name[value.name].push_back(&value);
  std::vector<EnvValue> listing;
  listing.reserve(layers.size());
  for (const auto& [name, values] : by_name)
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
      EnvValue shown = **it;
      shown.overridden = it != values.rbegin();
      listing.push_back(std::move(shown));
    }
  return listing;
}

Expected<std::vector<std::string>> child_environment(const ChildEnvironment& inherited, const Service& service,
                                                     std::string& child_path) {
  auto layers = environment_layers(inherited, service);
  if (!layers) return fail(layers.error());
  std::vector<std::pair<std::string, std::string>> vars;
  std::unordered_map<std::string, size_t> at;
  for (auto& value : *layers) {
    if (auto it = at.find(value.name); it != at.end()) {
      // A repeated name keeps its first position and takes the later value, so the process never
      // sees two entries for one name.
      vars[it->second].second = std::move(value.value);
      continue;
    }
    at.emplace(value.name, vars.size());
    vars.emplace_back(std::move(value.name), std::move(value.value));
  }
  std::vector<std::string> entries;
  entries.reserve(vars.size());
  for (auto& [k, v] : vars) {
    // child_path is written only when a PATH exists; otherwise the caller's string stays as it
    // was. It gets the final value, after all the layers are merged.
    if (k == "PATH") child_path = v;
    entries.push_back(k + "=" + v);
  }
  return entries;
}

}  // namespace corvel
