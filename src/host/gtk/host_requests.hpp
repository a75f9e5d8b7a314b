#pragma once
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"
#include "support/expected.hpp"

namespace corvel::desktop {

// The host services the page in the window "main" is granted (docs/bridge.md), decoded from a
// call's arguments. Anything else named host_… is refused.

struct PickFolder {};
struct Confirm {
  std::string title;
  std::string message;
  std::string ok_label;
  std::string cancel_label;
};
struct OpenUrl {
  std::string url;
};
struct WriteClipboard {
  std::string text;
};
struct SetCloseGuard {
  bool enabled = false;
};
struct SaveFile {
  std::string suggested_name;
  std::string text;
};
struct CloseWindow {};
struct StartDrag {};
/// A desktop notification about a service, shown only while the window is not the focused one;
/// activating it brings the window forward with the service's log open.
struct Notify {
  std::string title;
  std::string body;
  std::string service_id;
};

using HostRequest =
    std::variant<PickFolder, Confirm, OpenUrl, WriteClipboard, SaveFile, SetCloseGuard, CloseWindow, StartDrag, Notify>;

/// The granted host services, in the order the host registers them.
std::span<const std::string_view> granted_host_services();

/// The request for a granted host service with well-formed arguments, or the error the page
/// receives: "host service {name} is not available here" for anything not granted, the
/// invalid-arguments text of the core's commands for a missing or mistyped argument, and the
/// opener's refusal for an address it does not open.
Expected<HostRequest> decode_host_request(const std::string& name, const Json& args);

/// Whether the opener may hand the address to the system: only http and https addresses with
/// a host, and mailto and tel addresses, without white space or control characters.
Status check_openable_url(std::string_view url);

}  // namespace corvel::desktop
