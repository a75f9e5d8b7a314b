/*
 * Writes named marks as lines on standard error and lets the page's script send its own through a
 * WebKit message handler. Both paths end in startup_mark and depend on one process-wide flag,
 * which starts off. The flag has to be set before accept_page_marks runs, because that call
 * registers nothing while it is off and does not look again later.
 */
#include "host/gtk/startup_marks.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"

namespace corvel::desktop {
namespace {

std::atomic<bool> marks_on{false};
constexpr const char* kMarkHandler = "corvelMark";
constexpr size_t kLongestPageMark = 64;

}  // namespace

void enable_startup_marks() { marks_on.store(true); }

bool startup_marks_enabled() { return marks_on.load(std::memory_order_relaxed); }

void startup_mark(std::string_view name) {
  if (!startup_marks_enabled()) return;
  // A string_view need not end in a null byte, so its length goes along as the precision.
  std::fprintf(stderr, "corvel: mark %.*s\n", static_cast<int>(name.size()), name.data());
  std::fflush(stderr);
}

void accept_page_marks(WebKitUserContentManager* content) {
  if (!startup_marks_enabled()) return;
  // The reply form, like the bridge's: its signal hands over the value itself.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMarkHandler, nullptr);
  // The detail after "::" has to spell the same name as kMarkHandler, or the signal never reaches
  // this handler.
  g_signal_connect(content, "script-message-with-reply-received::corvelMark",
                   to_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     if (jsc_value_is_string(value)) {
                       char* text = jsc_value_to_string(value);
                       std::string name(text);
                       g_free(text);
                       // The limit counts UTF-8 bytes without the prefix: a name of 64 bytes is
                       // written, one of 65 is dropped, and the page gets its reply either way.
                       if (name.size() <= kLongestPageMark) startup_mark("page:" + name);
                     }
                     Ref<JSCValue> nothing(jsc_value_new_undefined(jsc_value_get_context(value)));
                     webkit_script_message_reply_return_value(reply, nothing.get());
                     return TRUE;
                   }),
                   nullptr);
}

}  // namespace corvel::desktop
