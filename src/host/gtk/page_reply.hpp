#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "host/gtk/gobject_ref.hpp"

namespace corvel::desktop {

/// The one answer owed to a bridge message. It holds WebKit objects, so it is sent and
/// destroyed on the main thread only; it may be moved anywhere in between.
class PageReply {
 public:
  /// Takes references of its own to both.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* js);

  /// Answers with JSON text (ok) or with an error message; later calls do nothing.
  void send(bool ok, const std::string& text);
  void ok(const std::string& json) { send(true, json); }
  void error(const std::string& message) { send(false, message); }

 private:
  Ref<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  Ref<JSCContext> js_;
};

}  // namespace corvel::desktop
