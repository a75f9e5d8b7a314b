/*
 * Turns a page's call, a service name plus JSON arguments, into a typed request, or into the error
 * text the page receives. The name is checked against the list of granted services before any
 * argument is read, then the branch for that name decodes its keys. Addresses to open must also
 * pass a check of scheme, characters and host. Nothing is carried out here; the result only
 * describes what was asked.
 */
#include "host/gtk/host_requests.hpp"

#include <algorithm>
#include <array>

#include "host/common/host_services.hpp"
#include "lib/command_args.hpp"

namespace corvel::desktop {
namespace {

// A name added here needs its own branch in decode_host_request(), since a granted name that no
// branch matches comes out as StartDrag.
constexpr std::array<std::string_view, 9> kGranted = {
    // opener, dialogs, clipboard, then the window's own services, then the desktop's notifications
    "host_open_url",        "host_pick_folder",  "host_confirm",           "host_write_clipboard", "host_save_file",
    "host_set_close_guard", "host_window_close", "host_window_start_drag", "host_notify",
};

Expected<std::string> text_arg(const std::string& name, const char* key, const Json& args) {
  return decode_key<std::string>(name, key, args);
}

// Changes ASCII letters only and does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const std::string_view> granted_host_services() { return kGranted; }

Status check_openable_url(std::string_view url) {
  const auto refuse = [&] {
    return fail("cannot open " + std::string(url) + ": only http, https, mailto and tel addresses are opened");
  };
  // A scheme is a letter followed by letters, digits, "+", "-" or "." up to the first colon.
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse();
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (scheme.empty() || !other)) return refuse();
    scheme += lower(c);
  }
  // Handlers split command lines and addresses differently; nothing that could be read as a
  // second argument or a second line reaches them.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return refuse();
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return refuse();
    // For "//user@host/" the search from 2 stops at 11, giving the 9 characters "user@host". With
    // no delimiter the length is huge and substr() cuts it at the end.
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // Skips any user part. Without an "@", rfind() gives npos, and npos + 1 wraps to 0, which
    // keeps the whole authority.
    const std::string_view host = authority.substr(authority.rfind('@') + 1);
    if (host.empty() || host.starts_with(':')) return refuse();
    return done();
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return refuse();
    return done();
  }
  return refuse();
}

Expected<HostRequest> decode_host_request(const std::string& name, const Json& args) {
  if (std::find(kGranted.begin(), kGranted.end(), name) == kGranted.end())
    return fail(host::host_service_refusal(name));

  if (name == "host_open_url") {
    auto url = text_arg(name, "url", args);
    if (!url) return fail(url.error());
    // Checked while decoding, so an OpenUrl request from here holds an address that passed.
    if (auto allowed = check_openable_url(*url); !allowed) return fail(allowed.error());
    return HostRequest(OpenUrl{std::move(*url)});
  }
  if (name == "host_pick_folder") return HostRequest(PickFolder{});
  if (name == "host_confirm") {
    Confirm confirm;
    // Keys are read in this order and the first bad one ends the call, so the order decides which
    // key the error names. The pointers lead into confirm, which is moved only after the loop.
    for (auto [key, field] : {std::pair{"title", &confirm.title}, std::pair{"message", &confirm.message},
                              std::pair{"okLabel", &confirm.ok_label}, std::pair{"cancelLabel", &confirm.cancel_label}}) {
      auto value = text_arg(name, key, args);
      if (!value) return fail(value.error());
      *field = std::move(*value);
    }
    return HostRequest(std::move(confirm));
  }
  if (name == "host_write_clipboard") {
    auto text = text_arg(name, "text", args);
    if (!text) return fail(text.error());
    return HostRequest(WriteClipboard{std::move(*text)});
  }
  if (name == "host_save_file") {
    SaveFile save;
    for (auto [key, field] : {std::pair{"suggestedName", &save.suggested_name}, std::pair{"text", &save.text}}) {
      auto value = text_arg(name, key, args);
      if (!value) return fail(value.error());
      *field = std::move(*value);
    }
    return HostRequest(std::move(save));
  }
  if (name == "host_set_close_guard") {
    auto enabled = decode_key<bool>(name, "enabled", args);
    if (!enabled) return fail(enabled.error());
    return HostRequest(SetCloseGuard{*enabled});
  }
  if (name == "host_window_close") return HostRequest(CloseWindow{});
  if (name == "host_notify") {
    Notify notify;
    for (auto [key, field] : {std::pair{"title", &notify.title}, std::pair{"body", &notify.body},
                              std::pair{"serviceId", &notify.service_id}}) {
      auto value = text_arg(name, key, args);
      if (!value) return fail(value.error());
      *field = std::move(*value);
    }
    return HostRequest(std::move(notify));
  }
  // Only host_window_start_drag is left by now: other names were refused at the top or returned
  // above.
  return HostRequest(StartDrag{});
}

}  // namespace corvel::desktop
