#pragma once
// A benchmark's own home: a fresh folder under the temporary directory, where the core it runs
// keeps its store, so that no benchmark touches the user's projects.
#include <filesystem>
#include <string>

#include "state/core_settings.hpp"
#include "support/uuid.hpp"

namespace corvel::bench {

struct BenchHome {
  BenchHome() : path(std::filesystem::temp_directory_path() / ("corvel-bench-" + new_uuid_v4())) {
    std::filesystem::create_directories(path);
  }
  ~BenchHome() { std::filesystem::remove_all(path); }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  /// The settings a core started with this folder as its HOME works with.
  CoreSettings settings() const {
    StartEnvironment environment = read_start_environment();
    std::erase_if(environment.entries,
                  [](const std::string& e) { return e.starts_with("HOME=") || e.starts_with("XDG_CONFIG_HOME=") || e.starts_with("XDG_STATE_HOME="); });
    environment.entries.push_back("HOME=" + path.string());
    return core_settings(environment);
  }

  std::filesystem::path path;
};

}  // namespace corvel::bench
