/*
 * Turns a snapshot of the process environment into the settings the core runs with.
 * read_start_environment takes the snapshot; core_settings then derives the store folder, the
 * children's variables and the log folder from it without looking at the live environment again.
 * HOME is read in two ways: home_folder falls back to the user database, while the search path
 * uses the variable alone.
 */
#include "state/core_settings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "support/utf8.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace corvel {
namespace {

constexpr const char* kStoreName = "Corvel";
constexpr const char* kNoConfigDir = "could not resolve user config dir";

constexpr const char* kToolDirs[] = {
    "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
    "/Applications/Docker.app/Contents/Resources/bin", "/Applications/OrbStack.app/Contents/MacOS/bin"};

std::optional<std::string> value_of(const StartEnvironment& environment, std::string_view name) {
  return environment.value(name);
}

// A value that goes into another variable: one that is not well-formed UTF-8 counts as unset.
std::string text_of(const StartEnvironment& environment, std::string_view name) {
  auto value = value_of(environment, name);
  if (!value || !is_valid_utf8(*value)) return {};
  return *value;
}

// The platform's per-user configuration directory.
std::optional<fs::path> user_config_dir(const StartEnvironment& environment) {
#ifdef __APPLE__
  if (auto home = home_folder(environment)) return *home / "Library/Application Support";
  return std::nullopt;
#else
  // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask, and the home
  // folder decides instead.
  if (auto xdg = value_of(environment, "XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  if (auto home = home_folder(environment)) return *home / ".config";
  return std::nullopt;
#endif
}

std::string enriched_path(const StartEnvironment& environment) {
  std::string joined;
  for (const char* dir : kToolDirs) {
    if (!joined.empty()) joined += ':';
    joined += dir;
  }
  // Read through text_of, so an unset, empty or ill-formed HOME leaves the three home tool folders
  // out; account_home is not consulted.
  const std::string home = text_of(environment, "HOME");
  if (!home.empty())
    for (const char* tool : {"/.local/bin", "/.cargo/bin", "/.docker/bin"}) joined += ":" + home + tool;
  const std::string inherited = text_of(environment, "PATH");
  if (!inherited.empty()) joined += ":" + inherited;
  return joined;
}

ChildEnvironment child_environment(const StartEnvironment& environment) {
  ChildEnvironment children;
  children.path = enriched_path(environment);
  // Kept raw, unlike the PATH that goes into `path`: ill-formed bytes survive here.
  children.own_path = value_of(environment, "PATH").value_or("");
  children.own_environment = environment.entries;
  for (const auto& entry : environment.entries) {
    // Split at the first '=', so "B==2" gives B the value "=2"; an entry without '=' is dropped
    // here but stays in own_environment.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    children.variables.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  // The first PATH is the one the core itself goes by; it gives way to the enriched path.
  auto path = std::find_if(children.variables.begin(), children.variables.end(),
                           [](const auto& variable) { return variable.first == "PATH"; });
  // Overwriting in place keeps the variable's position; a second PATH entry further on is left as
  // it was.
  if (path == children.variables.end())
    children.variables.emplace_back("PATH", children.path);
  else
    path->second = children.path;
  return children;
}

}  // namespace

std::optional<std::string> StartEnvironment::value(std::string_view name) const {
  // The size check comes first so that entry[name.size()] is a character of the entry. Asking for
  // PATH passes over "PATHS=x", whose fifth character is 'S', and "PATH=" yields an empty string,
  // not nullopt.
  for (const auto& entry : entries)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<fs::path> home_folder(const StartEnvironment& environment) {
  if (auto home = environment.value("HOME"); home && !home->empty()) return fs::path(*home);
  return environment.account_home;
}

StartEnvironment read_start_environment() {
  StartEnvironment environment;
  for (char** e = environ; *e; ++e) environment.entries.emplace_back(*e);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // found->pw_dir points into `buffer`, so it is copied into a path before this function returns.
  // If the lookup fails or the folder is empty, account_home stays unset.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    environment.account_home = fs::path(found->pw_dir);
  return environment;
}

Expected<fs::path> store_dir(const StartEnvironment& environment) {
  const auto config = user_config_dir(environment);
  return config ? Expected<fs::path>(*config / kStoreName) : fail(kNoConfigDir);
}

CoreSettings core_settings(const StartEnvironment& environment) {
  CoreSettings settings;
  settings.store = std::make_shared<ProjectStore>(store_dir(environment), user_config_dir(environment));
  settings.children = std::make_shared<const ChildEnvironment>(child_environment(environment));
  settings.log_files = std::make_shared<LogFiles>(log_files_dir(value_of(environment, "XDG_STATE_HOME"), home_folder(environment)));
  return settings;
}

}  // namespace corvel
