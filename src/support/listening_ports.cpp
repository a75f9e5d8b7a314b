/*
 * Joins two views of /proc on the socket inode: the kernel's TCP tables map an inode to its port,
 * and the links in a process's fd folder tell which inodes it holds open. listening_ports_of takes
 * the table from its caller, so one reading can serve several calls, while port_holder reads a
 * fresh one and then walks the processes until one matches. Nothing is kept between calls, and the
 * two views are read one after the other, so processes may start or end in between.
 */
#include "support/listening_ports.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "support/process_session.hpp"

namespace corvel {
namespace {

// /proc/net/tcp's state for a listening socket.
constexpr std::string_view kListen = "0A";

std::string read_whole(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The socket inodes among a process's open descriptors ("socket:[12345]").
template <class Visit>
bool for_each_socket(pid_t pid, Visit visit) {
  std::array<char, 48> folder{};
  std::snprintf(folder.data(), folder.size(), "/proc/%d/fd", static_cast<int>(pid));
  DIR* dir = ::opendir(folder.data());
  // The process may have ended or belong to another user; both callers here ignore the result and
  // go on to the next process.
  if (!dir) return false;
  const int dir_fd = ::dirfd(dir);
  std::array<char, 64> target{};
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // readlinkat writes no terminator, so the view below takes its length from n.
    const ssize_t n = ::readlinkat(dir_fd, entry->d_name, target.data(), target.size() - 1);
    if (n <= 0) continue;
    const std::string_view link(target.data(), static_cast<size_t>(n));
    if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
    uint64_t inode = 0;
    // "socket:[12345]" has 14 characters: skipping 8 and taking 14 - 9 = 5 leaves "12345".
    const auto digits = link.substr(8, link.size() - 9);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc()) visit(inode);
  }
  ::closedir(dir);
  return true;
}

std::string command_of(pid_t pid) {
  std::array<char, 48> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/comm", static_cast<int>(pid));
  std::string name = read_whole(path.data());
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace

void parse_listening_sockets(std::string_view table, ListeningSockets& into) {
  bool header = true;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // A last line without a newline consumes the rest, which ends the loop.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (header) {
      header = false;
      continue;
    }
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
    std::array<std::string_view, 10> fields;
    size_t count = 0;
    while (count < fields.size()) {
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const size_t stop = line.find(' ');
      fields[count++] = line.substr(0, stop);
      line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    }
    // The count is tested first: in a short line the later fields are empty.
    if (count < fields.size() || fields[3] != kListen) continue;
    // "0100007F:1F90" gives "1F90", read in base 16 as port 8080.
    const size_t colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    const auto hex = fields[1].substr(colon + 1);
    unsigned port = 0;
    uint64_t inode = 0;
    if (std::from_chars(hex.data(), hex.data() + hex.size(), port, 16).ec != std::errc() || port == 0 || port > 65535)
      continue;
    if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec != std::errc() || inode == 0)
      continue;
    into.emplace(inode, static_cast<uint16_t>(port));
  }
}

ListeningSockets listening_sockets() {
  ListeningSockets sockets;
  parse_listening_sockets(read_whole("/proc/net/tcp"), sockets);
  parse_listening_sockets(read_whole("/proc/net/tcp6"), sockets);
  return sockets;
}

std::vector<uint16_t> listening_ports_of(std::span<const pid_t> processes, const ListeningSockets& sockets) {
  // One port may turn up many times, through an IPv4 and an IPv6 socket or a descriptor inherited
  // by children.
  std::set<uint16_t> ports;
  if (sockets.empty()) return {};
  for (const pid_t pid : processes)
    for_each_socket(pid, [&](uint64_t inode) {
      const auto it = sockets.find(inode);
      if (it != sockets.end()) ports.insert(it->second);
    });
  return {ports.begin(), ports.end()};
}

std::optional<PortHolder> port_holder(uint16_t port) {
  std::set<uint64_t> inodes;
  for (const auto& [inode, listening] : listening_sockets())
    if (listening == port) inodes.insert(inode);
  if (inodes.empty()) return std::nullopt;
  std::optional<PortHolder> holder;
  for (const pid_t pid : process_ids()) {
    for_each_socket(pid, [&](uint64_t inode) {
      // The visitor cannot stop the walk over descriptors, so the test of holder keeps the first
      // match.
      if (!holder && inodes.contains(inode)) {
        // getsid answers -1 on failure, which is stored as 0.
        const pid_t session = ::getsid(pid);
        holder = PortHolder{pid, session > 0 ? session : 0, command_of(pid)};
      }
    });
    if (holder) break;
  }
  return holder ? holder : PortHolder{};
}

}  // namespace corvel
