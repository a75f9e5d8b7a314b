/*
 * Builds the content manager that gives top-frame documents the bridge script at their start and
 * takes their messages with replies.
 */
#include "host/gtk/bridge_channel.hpp"

#include "host/gtk/bridge_message.hpp"

namespace corvel::desktop::bridge_channel_detail {

namespace {
// Must equal the detail after "::" in `kMessageSignal`; if one changes alone, the connected
// callback no longer gets the messages.
constexpr const char* kMessageHandler = "corvel";
}  // namespace

Ref<WebKitUserContentManager> new_content_manager() {
  Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  const std::string bridge = bridge_script(kMessageHandler);
  Ref<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  return content;
}

}  // namespace corvel::desktop::bridge_channel_detail
