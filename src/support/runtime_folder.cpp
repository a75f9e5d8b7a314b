/*
 * Builds the paths of a per-user folder and the files in it, and makes or checks the folder
 * itself; the path functions touch no disk.
 */
#include "support/runtime_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"

namespace corvel {

namespace fs = std::filesystem;

fs::path runtime_folder(const std::optional<std::string>& runtime_dir, const fs::path& temp_dir, unsigned uid) {
  if (runtime_dir && !runtime_dir->empty()) return fs::path(*runtime_dir) / "corvel";
  return temp_dir / ("corvel-" + std::to_string(uid));
}

Status check_private_folder(const fs::path& folder) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0) return fail("cannot use " + folder.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(folder.string() + " belongs to another user");
  // One group or other bit is enough to refuse: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return fail(folder.string() + " may be entered by other users");
  return done();
}

Status make_private_folder(const fs::path& folder) {
  // EEXIST falls through to the check, which judges a folder this call did not make.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot make " + folder.string() + ": " + os_error_text(errno));
  return check_private_folder(folder);
}

fs::path command_socket_path(const fs::path& folder, const std::string& store_key) {
  return folder / (store_key + ".sock");
}

fs::path kept_token_path(const fs::path& folder, const std::string& store_key) {
  return folder / (store_key + ".token");
}

}  // namespace corvel
