/*
 * Turns a folder on disk into a list of runnable services by looking for marker files.
 * detect_services checks the folder, derives its label and picks the Python program from the
 * search path, then calls detect_at for the root and for each known sub-folder that exists.
 * detect_at tries its rules in a fixed order (Node, Docker, Rust, Python), and make_service turns
 * what a rule found into a Service with a new identifier. A package.json that cannot be read or
 * parsed only silences the Node rule, so the other rules still run.
 */
#include "commands/detection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "support/child_process.hpp"
#include "support/utf8.hpp"
#include "support/uuid.hpp"

namespace fs = std::filesystem;

namespace corvel {
namespace {

// Follows symbolic links; a dangling link or an unreachable path counts as absent.
bool present(const fs::path& folder, const char* name) {
  // The error_code overload keeps exists from throwing on a file system error; such an error gives
  // false.
  std::error_code ec;
  return fs::exists(folder / name, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The whole content of a regular file, or nothing. Anything else (a directory, a FIFO, a
// device) is treated as unreadable so that detection can never block or run unbounded.
std::optional<std::string> read_regular_file(const fs::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; otherwise the call would
  // wait here, before fstat could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  // The type is checked on the open descriptor rather than on the path, so the file checked is the
  // file read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes;
    std::array<char, 16384> chunk;
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n > 0) {
        bytes.append(chunk.data(), static_cast<size_t>(n));
      } else if (n == 0) {
        // Set only at end of file, so a read error part-way gives nothing rather than a cut-off
        // text. An empty file gives an empty string, not nullopt.
        content = std::move(bytes);
        break;
      } else if (errno != EINTR) {
        // An interrupted read is tried again by the loop; another error ends it with content still
        // unset.
        break;
      }
    }
  }
  ::close(fd);
  return content;
}

// Exactly one JSON value followed only by white space. A byte-order mark is not white space,
// and later duplicate keys simply replace earlier ones.
std::optional<Json> read_package_json(const fs::path& folder) {
  const auto bytes = read_regular_file(folder / "package.json");
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  // The mark is itself valid UTF-8, so the check above lets it pass and it has to be refused
  // separately.
  if (std::string_view(*bytes).starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    return Json::parse(*bytes);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// What a rule found, before detect_at adds the folder and label through make_service.
struct Row {
  std::string name;  // empty: the folder label
  std::string command;
  std::optional<uint16_t> port;
};

// The package's script that `npm run {name}` or `npm start` runs, when it is text.
std::optional<std::string> script_text(const Json& scripts, const char* name) {
  const auto it = scripts.find(name);
  if (it == scripts.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A row whose server takes the port its script names over the stack's usual one.
Row script_row(const Json& package, std::string name, const char* script, std::optional<uint16_t> port) {
  const std::string command = std::string_view(script) == "start" ? "npm start" : std::string("npm run ") + script;
  // The caller's port stays unless the script is text and names a valid one: for Vite, "vite
  // --port 3333" gives 3333, while "vite --port $PORT" keeps 5173.
  const auto scripts = package.find("scripts");
  if (scripts != package.end() && scripts->is_object())
    if (const auto text = script_text(*scripts, script))
      if (const auto named = script_port(*text)) port = named;
  return Row{std::move(name), command, port};
}

// Frameworks are looked for before scripts, and one that is found gives its row even if the
// package does not list the script it runs. Without a framework a dev or start script is needed.
std::optional<Row> node_row(const fs::path& folder) {
  const auto package = read_package_json(folder);
  if (!package || !package->is_object()) return std::nullopt;

  std::unordered_set<std::string> dependencies;
  for (const char* member : {"dependencies", "devDependencies", "peerDependencies"}) {
    const auto it = package->find(member);
    if (it == package->end() || !it->is_object()) continue;
    for (const auto& entry : it->items()) dependencies.insert(entry.key());
  }
  if (!dependencies.empty()) {
    // The order decides when several are present. Keys are compared whole, so next-auth does not
    // count as next.
    if (dependencies.contains("next")) return script_row(*package, "Frontend (Next.js)", "dev", 3000);
    if (dependencies.contains("vite")) return script_row(*package, "Frontend (Vite)", "dev", 5173);
    if (dependencies.contains("@strapi/strapi")) return script_row(*package, "Strapi", "develop", 1337);
  }

  const auto scripts = package->find("scripts");
  if (scripts == package->end() || !scripts->is_object()) return std::nullopt;
  // Only the key counts here: a dev of null still gives "npm run dev", without a port.
  if (scripts->contains("dev")) return script_row(*package, "", "dev", std::nullopt);
  if (scripts->contains("start")) return script_row(*package, "", "start", std::nullopt);
  return std::nullopt;
}

std::optional<Row> python_row(const fs::path& folder, const DetectionHost& host) {
  if (present(folder, "manage.py")) return Row{"Django", host.python + " manage.py runserver", 8000};
  if (present(folder, "pyproject.toml") && present(folder, "main.py"))
    return Row{"Python", host.python + " main.py", std::nullopt};
  return std::nullopt;
}

std::string_view unquoted(std::string_view word) {
  // The size check comes first: front and back need a non-empty word, and a lone quote must not
  // pair with itself.
  if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
    return word.substr(1, word.size() - 2);
  return word;
}

// A port as a script writes it: digits, perhaps quoted.
std::optional<uint16_t> port_number(std::string_view text) {
  // Still needed after script_words: PORT='8081' begins with P, so its quotes are left on until
  // the prefix is cut off.
  text = unquoted(text);
  // Five digits at most keep stoul from overflowing; 99999 passes here and fails the range check
  // below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(std::string(text));
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Words of a script, split at white space, with the quotes around a word taken off.
std::vector<std::string_view> script_words(std::string_view script) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < script.size()) {
    const size_t start = script.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(script.find_first_of(" \t\n", start), script.size());
    // Quotes do not hold white space together: "a b" in quotes becomes two words, each keeping its
    // one quote mark.
    words.push_back(unquoted(script.substr(start, end - start)));
    at = end;
  }
  return words;
}

// The last component, ignoring trailing separators and "." steps; none for the root or a
// path ending in "..".
std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  // Empty parts and "." are passed over, so "/shop///" and "/shop/." both give shop. Without a
  // further separator, end is the size and start moves past it, which ends the loop.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

constexpr std::array<const char*, 6> kSubFolders = {"backend", "server", "api", "frontend", "client", "web"};

}  // namespace

DetectionHost detection_host(const std::string& search_path) {
  DetectionHost host;
  if (!find_program("python", search_path) && find_program("python3", search_path)) host.python = "python3";
  return host;
}

std::optional<uint16_t> script_port(std::string_view script) {
  const auto words = script_words(script);
  // The first valid port wins, and a bad value does not stop the search: "--port $PORT -p 4000"
  // gives 4000. "-p 8080:80" gives none, as the colon is no digit.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    std::optional<uint16_t> port;
    if (word.starts_with("PORT="))
      port = port_number(word.substr(5));
    else if (word.starts_with("--port="))
      port = port_number(word.substr(7));
    else if ((word == "--port" || word == "-p") && i + 1 < words.size())
      port = port_number(words[i + 1]);
    if (port) return port;
  }
  return std::nullopt;
}

Service make_service(const std::string& name, const std::string& command, const std::string& label,
                     const fs::path& folder, std::optional<uint16_t> port) {
  Service s;
  s.id = new_uuid_v4();
  s.name = name;
  s.command = command;
  s.cwd = lossy_utf8(folder.native());
  s.folder_label = label;
  s.port = port;
  s.enabled = true;
  return s;
}

void detect_at(const fs::path& folder, const std::string& label, std::vector<Service>& out, const DetectionHost& host) {
  const auto add = [&](const Row& row) {
    out.push_back(make_service(row.name.empty() ? label : row.name, row.command, label, folder, row.port));
  };
  // The groups do not look at each other's results, so one folder can give up to four services.
  if (const auto row = node_row(folder)) add(*row);
  if (present(folder, "docker-compose.yml") || present(folder, "docker-compose.yaml"))
    add(Row{"Docker", "docker compose up", std::nullopt});
  if (present(folder, "Cargo.toml")) add(Row{"Rust", "cargo run", std::nullopt});
  if (const auto row = python_row(folder, host)) add(*row);
}

Expected<DetectionResult> detect_services(const std::string& path, const std::string& search_path) {
  const fs::path root(path);
  if (!is_folder(root)) return fail(path + " is not a directory");

  DetectionResult result;
  const auto last = last_component(path);
  // The root, or a path ending in "..", has no usable last component and serves whole as its
  // label.
  result.folder_label = last ? lossy_utf8(*last) : path;

  const DetectionHost host = detection_host(search_path);
  detect_at(root, result.folder_label, result.services, host);
  for (const char* name : kSubFolders) {
    const fs::path sub = root / name;
    // Links are followed, so a linked folder counts; a plain file or a dangling link of that name
    // is passed over.
    if (is_folder(sub)) detect_at(sub, result.folder_label + "/" + name, result.services, host);
  }
  if (present(root, ".env.example") && !present(root, ".env"))
    result.warnings.push_back("Missing .env file (.env.example exists)");
  return result;
}

}  // namespace corvel
