#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "host/common/page_calls.hpp"
#include "support/json.hpp"
#include "support/expected.hpp"

namespace corvel::web {

/// The web host's own services: only `host_list_folders`, which reads the file system and so
/// runs on the core's executor, off the host's loop. `core` must outlive the table.
host::HostServices<host::FnReply> web_host_services(const CoreCalls& core,
                                                   const std::optional<std::filesystem::path>& home);

/// `host_list_folders`: the visible sub-folders of `path` (null or absent: the home folder),
/// sorted as a folder browser shows them, with the folder's parent.
Expected<OrderedJson> list_folders(const Json& args, const std::optional<std::filesystem::path>& home);

}  // namespace corvel::web
