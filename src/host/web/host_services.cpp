#include "host/web/host_services.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>

#include "host/common/host_services.hpp"
#include "support/os_error.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace corvel::web {
namespace {

constexpr const char* kListFolders = "host_list_folders";

bool is_directory_entry(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  // Links to folders are folders to the user; fstatat follows them.
  struct stat info {};
  return fstatat(dir_fd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

// Case-insensitive first, as file browsers list, with byte order to break ties.
bool folder_order(const std::string& a, const std::string& b) {
  const auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
  };
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

host::HostServices<host::FnReply> web_host_services(const CoreCalls& core, const std::optional<fs::path>& home) {
  host::HostServices<host::FnReply> services;
  // The home folder is copied: the posted work may outlive the host that holds the table.
  services[kListFolders] = [&core, home](Json args, host::FnReply reply) {
    boost::asio::post(core.executor(), [home, args = std::move(args), reply = std::move(reply)] {
      auto result = host::caught([&] { return list_folders(args, home); });
      reply.send(result.ok(), result ? compact(result.value()) : result.error());
    });
  };
  return services;
}

namespace {

std::string invalid_argument(const char* key, const Json& value, const char* expected) {
  std::string message = "invalid args `";
  message += key;
  message += "` for command `";
  message += kListFolders;
  message += "`: invalid type: ";
  message += describe_json(value);
  message += ", expected ";
  message += expected;
  return message;
}

}  // namespace

Expected<OrderedJson> list_folders(const Json& args, const std::optional<fs::path>& home) {
  std::string requested;
  bool show_hidden = false;
  if (args.is_object())
    if (const auto hidden = args.find("showHidden"); hidden != args.end() && !hidden->is_null()) {
      if (!hidden->is_boolean()) return fail(invalid_argument("showHidden", *hidden, "a boolean"));
      show_hidden = hidden->get<bool>();
    }
  const auto it = args.is_object() ? args.find("path") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) {
    if (!home) return fail("Cannot find the home folder");
    requested = home->string();
  } else if (it->is_string()) {
    requested = it->get<std::string>();
  } else {
    return fail(invalid_argument("path", *it, "a string or null"));
  }
  // A typed path may start from the home folder, as in a shell.
  if (requested == "~" || requested.starts_with("~/")) {
    if (!home) return fail("Cannot find the home folder");
    requested = home->string() + requested.substr(1);
  }

  // Linux reads "//x" as "/x"; the path library keeps the doubled root.
  while (requested.starts_with("//")) requested.erase(0, 1);
  fs::path folder = fs::path(requested).lexically_normal();
  if (!folder.is_absolute()) return fail("Not an absolute path: " + lossy_utf8(requested));
  // "/a/b/" normalises to "/a/b/"; the page wants "/a/b" so that it can join names onto it.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  const std::string folder_text = folder.string();

  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_text.c_str()), &closedir);
  if (!dir) {
    const int error = errno;
    if (error == ENOENT) return fail("No folder at " + lossy_utf8(folder_text));
    if (error == ENOTDIR) return fail(lossy_utf8(folder_text) + " is not a folder");
    return fail("Cannot open folder " + lossy_utf8(folder_text) + ": " + os_error_text(error));
  }

  std::vector<std::string> names;
  size_t hidden = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Names that are not UTF-8 cannot travel to the page as text and so cannot be opened from
    // it either.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) continue;
    if (!is_directory_entry(dirfd(dir.get()), *entry)) continue;
    // Hidden folders stay hidden unless asked for, as in the system's own folder pickers; they
    // are counted, so that a folder holding only them does not look empty.
    const bool is_hidden = name.front() == '.';
    hidden += is_hidden;
    if (!is_hidden || show_hidden) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end(), folder_order);

  OrderedJson result = OrderedJson::object();
  result["path"] = lossy_utf8(folder_text);
  result["parent"] = folder.has_relative_path() ? OrderedJson(lossy_utf8(folder.parent_path().string())) : OrderedJson(nullptr);
  result["folders"] = names;
  result["hiddenFolders"] = hidden;
  return result;
}

}  // namespace corvel::web
