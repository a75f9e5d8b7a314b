#include "host/gtk/display_failure.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace corvel::desktop {
namespace {

// Connects to a local socket by path (or, with a leading '\0', in the abstract namespace).
int connect_local(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 ? 0 : errno;
}

// The X server of a local display ":N" (or "unix:N"), reached as an X client would.
std::string x_reason(const std::string& name) {
  const auto colon = name.rfind(':');
  const std::string host = colon == std::string::npos ? name : name.substr(0, colon);
  if (colon == std::string::npos || (!host.empty() && host != "unix"))
    return "the X server could not be reached or refused the connection";
  std::string number = name.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "not a display name";
  const std::string socket = "/tmp/.X11-unix/X" + number;
  int error = connect_local(std::string(1, '\0') + socket);
  if (error != 0) error = connect_local(socket);
  if (error != 0) return "no X server answers there (" + os_error_text(error) + ")";
  // It answers, yet GTK could not open it: the server turned the program away.
  return "the X server refused the connection (this user may not use it: check XAUTHORITY or xhost)";
}

}  // namespace

std::string display_failure(const std::optional<std::string>& display, const std::optional<std::string>& wayland_display) {
  if (display && !display->empty()) return "Cannot open display " + *display + ": " + x_reason(*display);
  const std::string name = wayland_display.value_or("");
  return "Cannot open display " + name + ": the Wayland compositor could not be reached or refused the connection";
}

}  // namespace corvel::desktop
