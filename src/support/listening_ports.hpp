#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvel {

/// Listening TCP sockets of this network namespace, IPv4 and IPv6: socket inode to port.
using ListeningSockets = std::unordered_map<uint64_t, uint16_t>;

/// The listening sockets in the text of /proc/net/tcp or /proc/net/tcp6 (header line first);
/// lines that do not read are left out.
void parse_listening_sockets(std::string_view table, ListeningSockets& into);

/// The machine's listening TCP sockets right now, from /proc/net/tcp and /proc/net/tcp6.
ListeningSockets listening_sockets();

/// The ports on which the processes listen, sorted, each once: their open socket descriptors
/// matched against the listening sockets.
std::vector<uint16_t> listening_ports_of(std::span<const pid_t> processes, const ListeningSockets& sockets);

/// Who listens on a port. `pid` 0 when some process listens but none could be told (its
/// descriptors cannot be read: another user's process).
struct PortHolder {
  pid_t pid = 0;
  pid_t session = 0;
  std::string command;
};

/// The holder of the first listening socket on the port, or nothing when nobody listens on it.
std::optional<PortHolder> port_holder(uint16_t port);

}  // namespace corvel
