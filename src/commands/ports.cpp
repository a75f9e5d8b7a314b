#include "commands/ports.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "support/child_process.hpp"
#include "support/utf8.hpp"

namespace corvel {
namespace {

// Lines at LF; a CR before the LF goes with it; nothing follows a final LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Fields between runs of Unicode white space. The text is well-formed UTF-8 (lossy-decoded),
// so it can be walked one character at a time.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < line.size();) {
    const size_t len = std::min(utf8_sequence_length(static_cast<unsigned char>(line[i])), line.size() - i);
    const bool space = trim_unicode_space(line.substr(i, len)).empty();
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

// An unsigned decimal: ASCII digits, at most one leading "+", within the type's range.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(value);
}

std::optional<PortInfo> read_socket_line(std::string_view line) {
  const auto fields = split_fields(line);
  if (fields.size() < 9) return std::nullopt;
  const auto pid = read_unsigned<uint32_t>(fields[1]);
  if (!pid) return std::nullopt;
  const std::string_view name = fields[8];
  const size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = read_unsigned<uint16_t>(name.substr(colon + 1));
  if (!port) return std::nullopt;
  return PortInfo{*port, *pid, std::string(fields[0]), std::string(name.substr(0, colon))};
}

}  // namespace

std::vector<PortInfo> parse_lsof_listing(std::string_view output) {
  const std::string text = lossy_utf8(output);
  const auto lines = split_lines(text);
  std::vector<PortInfo> ports;
  std::set<std::pair<uint32_t, uint16_t>> taken;
  // The first line is lsof's column header.
  for (size_t i = 1; i < lines.size(); ++i) {
    auto info = read_socket_line(lines[i]);
    if (!info || !taken.emplace(info->pid, info->port).second) continue;
    ports.push_back(std::move(*info));
  }
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.port < b.port; });
  return ports;
}

boost::asio::awaitable<Expected<std::vector<PortInfo>>> list_listening_ports(boost::asio::any_io_executor executor,
                                                                                std::string search_path,
                                                                                std::vector<std::string> environment) {
  SpawnRequest request;
  request.program = "lsof";
  request.search_path = std::move(search_path);
  request.environment = std::move(environment);
  request.args = {"-iTCP", "-sTCP:LISTEN", "-P", "-n"};
  auto ran = co_await run_program(std::move(request), executor);
  if (!ran) co_return fail("lsof failed: " + ran.error());
  // With nothing listening lsof prints nothing and exits 1, so its status says nothing useful.
  co_return parse_lsof_listing(ran->out);
}

boost::asio::awaitable<Status> kill_port_process(boost::asio::any_io_executor executor, std::string search_path,
                                                std::vector<std::string> environment, uint32_t pid, bool force) {
  // kill(1) reads 0 as "my process group" and a value past INT32_MAX wraps to a negative
  // number meaning "every process I may signal"; neither is one process.
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    co_return fail("invalid pid " + std::to_string(pid));
  SpawnRequest request;
  request.program = "kill";
  request.search_path = std::move(search_path);
  request.environment = std::move(environment);
  request.args = {force ? "-9" : "-15", std::to_string(pid)};
  auto ran = co_await run_program(std::move(request), executor);
  if (!ran) co_return fail("kill failed: " + ran.error());
  const int status = ran->wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) co_return done();
  const std::string err = lossy_utf8(ran->err);
  const std::string_view message = trim_unicode_space(err);
  if (!message.empty()) co_return fail(std::string(message));
  const std::string code = WIFEXITED(status) ? "Some(" + std::to_string(WEXITSTATUS(status)) + ")" : "None";
  co_return fail("kill exited with status " + code);
}

}  // namespace corvel
