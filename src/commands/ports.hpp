#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

/// The listening sockets in lsof's table (header line first), one record per (pid, port) as
/// printed first, sorted by port; lines that do not read are left out.
std::vector<PortInfo> parse_lsof_listing(std::string_view output);

/// Every listening TCP socket of the machine, as `lsof` (found in the search path, run with the
/// environment given) reports it right now.
boost::asio::awaitable<Expected<std::vector<PortInfo>>> list_listening_ports(boost::asio::any_io_executor executor,
                                                                                std::string search_path,
                                                                                std::vector<std::string> environment);

/// Sends SIGKILL (force) or SIGTERM to one process through the system's `kill` program, found
/// in the search path and run with the environment given. Does not wait for the process to end.
boost::asio::awaitable<Status> kill_port_process(boost::asio::any_io_executor executor, std::string search_path,
                                                 std::vector<std::string> environment, uint32_t pid, bool force);

}  // namespace corvel
