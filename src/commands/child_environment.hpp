#pragma once
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/core_settings.hpp"
#include "support/expected.hpp"

namespace corvel {

/// One value a service's environment is built from, and where it came from: "corvel" (the
/// core's environment with the enriched PATH, and the colour asks), an env file as written in
/// `envFiles`, or "service" (its own `env`).
struct EnvValue {
  std::string name;
  std::string value;
  std::string source;
  /// A later source set the same name.
  bool overridden = false;
  bool operator==(const EnvValue&) const = default;
};

/// Every value of the service's environment as the next start would build it, lowest
/// precedence first: the core's, each env file in order (read now), then the service's own
/// entries, then the colour and unbuffered-output asks unless something set them. A file that
/// cannot be read or parsed is refused: "Cannot read env file {file}: {reason}" or
/// "{file}:{line}: {what}", never with a value in the text.
Expected<std::vector<EnvValue>> environment_layers(const ChildEnvironment& inherited, const Service& service);

/// The layers as the page lists them: sorted by name, the value that won first, then those it
/// replaced (newest first), marked overridden.
std::vector<EnvValue> environment_listing(const std::vector<EnvValue>& layers);

/// A service's environment as NAME=VALUE entries, the core's order kept and later names added
/// after it. `child_path` receives the PATH the child gets.
Expected<std::vector<std::string>> child_environment(const ChildEnvironment& inherited, const Service& service,
                                                     std::string& child_path);

}  // namespace corvel
