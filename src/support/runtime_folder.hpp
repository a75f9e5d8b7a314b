#pragma once
// The private folder beside a running program: its command socket and its kept page token, one
// of each per store, named by the store's key.
#include <filesystem>
#include <optional>
#include <string>

#include "support/expected.hpp"

namespace corvel {

/// $XDG_RUNTIME_DIR/corvel when the user has a runtime folder, else {temp}/corvel-{uid}: the
/// temporary folder is shared, so the user id keeps each user's folder apart.
std::filesystem::path runtime_folder(const std::optional<std::string>& runtime_dir, const std::filesystem::path& temp_dir,
                                     unsigned uid);

/// Makes the folder (mode 0700) or checks the one there: a real folder, not a link, owned by
/// this user, that nobody else may enter. Anything else is refused with the reason: in a shared
/// temporary folder someone else may have made it first.
Status make_private_folder(const std::filesystem::path& folder);

/// Only checks, as make_private_folder does, without making anything.
Status check_private_folder(const std::filesystem::path& folder);

/// Where the program of a store listens for the command line.
std::filesystem::path command_socket_path(const std::filesystem::path& folder, const std::string& store_key);
/// Where `--serve` keeps its page token between starts.
std::filesystem::path kept_token_path(const std::filesystem::path& folder, const std::string& store_key);

}  // namespace corvel
