#include "commands/storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/unique_fd.hpp"
#include "support/whole_file.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

constexpr const char* kLegacyNames[] = {"Pellow", "Dunmere"};

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void take_over_legacy_store(const ProjectStore& store) {
  const auto& dir = store.dir();
  if (!dir || exists_any(*dir)) return;
  const auto& config = store.config_dir();
  if (!config) return;
  for (const char* legacy : kLegacyNames) {
    const fs::path old_dir = *config / legacy;
    if (exists_any(old_dir)) {
      std::error_code ignored;
      fs::rename(old_dir, *dir, ignored);
      return;
    }
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The store's one temporary file: a write that is cut short leaves at most this behind, and
// the next write takes it over.
constexpr const char* kTempName = ".db.json.tmp";

// Opens the temporary file and locks it against other programs writing the same store. While
// we waited, the writer before us may have renamed that file into place or removed it; then
// the name now stands for another file (or none) and we open it again.
UniqueFd open_locked_temp(const fs::path& temp) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fd;
    int locked;
    while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    if (locked == 0 && ::fstat(fd.get(), &held) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    if (locked != 0) return UniqueFd();
  }
  return UniqueFd();
}

// Temporaries of earlier versions had random names; an interrupted write left them behind.
void remove_stray_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".db.json.") && name != kTempName) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Writes the store's temporary file, flushes it, and renames it over the target, then flushes
// the directory so the rename itself survives a crash. The lock on the temporary is held until
// the rename, so two writers never mix their bytes.
bool replace_file_atomically(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  const fs::path temp = dir / kTempName;
  UniqueFd fd = open_locked_temp(temp);
  if (!fd) return false;
  remove_stray_temporaries(dir);
  // A temporary left by an interrupted write still holds its bytes and perhaps other rights.
  bool ok = ::fchmod(fd.get(), 0600) == 0 && ::ftruncate(fd.get(), 0) == 0 && write_all(fd.get(), bytes) &&
            ::fsync(fd.get()) == 0;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  fd.reset();  // lets the next writer in
  if (!ok) return false;
  if (const UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
  return true;
}

}  // namespace

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

Expected<std::vector<Project>> read_db(const ProjectStore& store) {
  take_over_legacy_store(store);
  const auto& dir = store.dir();
  if (!dir) return fail(dir.error());
  const fs::path file = *dir / "db.json";
  if (!exists_any(file)) return std::vector<Project>{};
  std::string text;
  if (!read_whole_file(file, text) || !is_valid_utf8(text))
    return fail("failed to read db file at " + path_text(file));
  if (trim_unicode_space(text).empty()) return std::vector<Project>{};
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("failed to parse db file at " + path_text(file));
  auto projects = read_projects(*parsed);
  if (!projects) return fail("failed to parse db file at " + path_text(file));
  return projects;
}

Status write_db(const ProjectStore& store, const std::vector<Project>& projects) {
  const auto& dir = store.dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec || !fs::is_directory(*dir, ec)) return fail("failed to create config dir " + path_text(*dir));
  const fs::path file = *dir / "db.json";
  std::string buffer;
  buffer.reserve(128);
  buffer = indented(to_json(projects));
  if (!replace_file_atomically(*dir, file, buffer)) return fail("failed to write db file at " + path_text(file));
  return done();
}

}  // namespace corvel
