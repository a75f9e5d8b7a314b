#pragma once
// Env files in the common dotenv form: NAME=value lines, quotes, comments and ${NAME}
// expansion. Errors name the line and what is wrong, never a value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvel {

struct DotenvEntry {
  std::string name;
  std::string value;
  bool operator==(const DotenvEntry&) const = default;
};

struct DotenvError {
  /// 1-based; for a quote left open, the line where it opened.
  int line = 0;
  std::string what;
  bool operator==(const DotenvError&) const = default;
};

/// What `$NAME` means before this file: the earlier files' values and the program's environment.
using DotenvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The entries of the file in order (a name may come twice; the later wins). Unquoted and
/// double-quoted values expand `${NAME}`, `$NAME` and `${NAME:-default}` from the entries above
/// them, then from `earlier`; unknown names expand to nothing.
std::variant<std::vector<DotenvEntry>, DotenvError> parse_dotenv(std::string_view text, const DotenvLookup& earlier);

/// Whether the text is a variable name: [A-Za-z_][A-Za-z0-9_]*.
bool is_env_name(std::string_view name);

}  // namespace corvel
