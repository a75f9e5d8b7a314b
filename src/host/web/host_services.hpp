#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "support/json.hpp"
#include "support/expected.hpp"

namespace corvel::web {

/// Answers a host service call of the web host. Only `host_list_folders` is granted here; every
/// other host service is refused. Runs file system work, so call it off the host's loop.
Expected<OrderedJson> call_host_service(const std::string& name, const Json& args,
                                        const std::optional<std::filesystem::path>& home);

/// `host_list_folders`: the visible sub-folders of `path` (null or absent: the home folder),
/// sorted as a folder browser shows them, with the folder's parent.
Expected<OrderedJson> list_folders(const Json& args, const std::optional<std::filesystem::path>& home);

}  // namespace corvel::web
