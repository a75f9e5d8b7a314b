#include "commands/storage.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

constexpr const char* kStoreName = "Corvel";
constexpr const char* kLegacyNames[] = {"Pellow", "Dunmere"};
constexpr const char* kNoConfigDir = "could not resolve user config dir";

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// The platform's per-user configuration directory.
std::optional<fs::path> user_config_dir() {
#ifdef __APPLE__
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
#endif
}

bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void take_over_legacy_store() {
  auto store = app_config_dir();
  if (!store || exists_any(*store)) return;
  auto config = user_config_dir();
  if (!config) return;
  for (const char* legacy : kLegacyNames) {
    const fs::path old_dir = *config / legacy;
    if (exists_any(old_dir)) {
      std::error_code ignored;
      fs::rename(old_dir, *store, ignored);
      return;
    }
  }
}

bool read_whole_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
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

// Writes to a private temporary file in the same directory, flushes it, and renames it over
// the target, then flushes the directory so the rename itself survives a crash.
bool replace_file_atomically(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  std::string temp = (dir / ".db.json.XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

Expected<fs::path> app_config_dir() {
  auto config = user_config_dir();
  if (!config) return fail(kNoConfigDir);
  return *config / kStoreName;
}

Expected<std::vector<Project>> read_db() {
  take_over_legacy_store();
  auto dir = app_config_dir();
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

Status write_db(const std::vector<Project>& projects) {
  auto dir = app_config_dir();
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

std::unique_lock<std::mutex> lock_store() {
  static std::mutex store_mutex;
  return std::unique_lock(store_mutex);
}

}  // namespace corvel
