#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/page_reply.hpp"

namespace corvel::desktop {

/// The page's way to the host: a content manager whose documents get the bridge script at
/// their start, and whose script message handler "corvel" takes the bridge's messages with a
/// reply each. Every message that is text reaches Receive(host, text, reply) on the main
/// thread, `host` being the signal handler's data; anything else is refused at once.
template <void (*Receive)(gpointer host, std::string text, PageReply reply)>
Ref<WebKitUserContentManager> new_bridge_channel(gpointer host);

namespace bridge_channel_detail {
inline constexpr const char* kMessageSignal = "script-message-with-reply-received::corvel";
Ref<WebKitUserContentManager> new_content_manager();
}  // namespace bridge_channel_detail

template <void (*Receive)(gpointer host, std::string text, PageReply reply)>
Ref<WebKitUserContentManager> new_bridge_channel(gpointer host) {
  auto content = bridge_channel_detail::new_content_manager();
  g_signal_connect(content.get(), bridge_channel_detail::kMessageSignal,
                   to_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer host) -> gboolean {
                     PageReply answer(reply, jsc_value_get_context(value));
                     if (!jsc_value_is_string(value)) {
                       answer.error("bridge messages are JSON text");
                       return TRUE;
                     }
                     char* text = jsc_value_to_string(value);
                     std::string message(text);
                     g_free(text);
                     Receive(host, std::move(message), std::move(answer));
                     return TRUE;
                   }),
                   host);
  return content;
}

}  // namespace corvel::desktop
