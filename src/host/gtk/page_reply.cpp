/*
 * Sends a page call's one answer through WebKit and then drops both references; the empty reply_
 * marks it as sent.
 */
#include "host/gtk/page_reply.hpp"

namespace corvel::desktop {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* js)
    : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

void PageReply::send(bool ok, const std::string& text) {
  if (!reply_) return;
  if (ok) {
    Ref<GBytes, g_bytes_unref> bytes(g_bytes_new(text.data(), text.size()));
    // The page receives the JSON text as a string, not as a parsed value.
    Ref<JSCValue> value(jsc_value_new_string_from_bytes(js_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
  }
  reply_.reset();
  js_.reset();
}

}  // namespace corvel::desktop
