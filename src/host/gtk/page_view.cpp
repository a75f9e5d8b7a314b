/*
 * Builds the web view that shows the page and serves the page's built-in files to it.
 * new_page_view sets up a context that knows the page's scheme, then the settings, and then the
 * view with its signal handlers. From then on WebKit calls answer_scheme_request for addresses of
 * that scheme, while the handlers hold the zoom at 1, keep navigation on the page and refuse
 * permissions. page_address tells what to load; loading is left to the caller.
 */
#include "host/gtk/page_view.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "host/common/page_files.hpp"
#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/host_requests.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/gtk/startup_marks.hpp"

namespace corvel::desktop {
namespace {

#ifdef CORVEL_DEV_SERVER_URL
constexpr const char* kDevServerUrl = CORVEL_DEV_SERVER_URL;
#else
constexpr const char* kDevServerUrl = nullptr;
#endif

bool starts_with(const char* text, const char* prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (startup_marks_enabled()) startup_mark(std::string("requested ") + (path != nullptr ? path : ""));
  auto answer = std::make_unique<host::PageAnswer>(host::answer_page_request({path != nullptr ? path : ""}));
  // Stays valid when answer is given away in the call below: only the ownership moves, and bytes
  // keeps the object until this function ends. That call reads through sent because the order of
  // its arguments is open, and answer may already be empty.
  const host::PageAnswer& sent = *answer;
  // The bytes lend the answer's body and release the answer with themselves.
  Ref<GBytes, g_bytes_unref> bytes(
      g_bytes_new_with_free_func(sent.body.data(), sent.body.size(), destroy_given<host::PageAnswer>, give(std::move(answer))));
  Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes.get())));
  webkit_uri_scheme_response_set_status(response.get(), sent.status, sent.reason);
  const std::string& type = sent.content_type;
  // This call gets the bare type: "text/html; charset=utf-8" gives "text/html". A type without a
  // semicolon stays whole, as find then returns npos.
  webkit_uri_scheme_response_set_content_type(response.get(), type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

const char* page_address() { return kDevServerUrl != nullptr ? kDevServerUrl : kPageEntryUri; }

WebKitWebView* new_page_view(WebKitUserContentManager* content, bool automation) {
  // Nothing of the page is kept on disk: no cache or storage outside the program's own store.
  Ref<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context.get(), kPageScheme, answer_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Secure lets the page count as a secure context, as over https; CORS-enabled lets CORS
  // requests, such as those for module scripts, use the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // WebDriver needs both this and the view's own automation property below.
  if (automation) webkit_web_context_set_automation_allowed(context.get(), TRUE);

  // Compositing off: on a machine without GPU acceleration it only costs memory and frames.
  Ref<WebKitSettings> settings(webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,  //
      "enable-developer-extras", kDevServerUrl != nullptr,                     //
      "enable-back-forward-navigation-gestures", FALSE,                        //
      "javascript-can-open-windows-automatically", FALSE,                      //
      "enable-write-console-messages-to-stdout", kDevServerUrl != nullptr,     //
      nullptr));

  // Context, content manager and automation can only be set while the view is constructed, hence
  // g_object_new with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                 //
                                            "web-context", context.get(),         //
                                            "user-content-manager", content,      //
                                            "settings", settings.get(),           //
                                            "is-controlled-by-automation", automation,  //
                                            nullptr));

  // Until the page paints, the view shows the page's background colour (grey-950), not white.
  const GdkRGBA page_background{9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &page_background);

  // Zoom shortcuts and gestures stay without effect: the page is laid out for one scale.
  g_signal_connect(view, "notify::zoom-level", to_callback(+[](GObject* object, GParamSpec*, gpointer) {
                     auto* web_view = WEBKIT_WEB_VIEW(object);
                     // Setting the level sends this signal again, and the test ends the loop: 1.2
                     // is set to 1.0, and the second call finds 1.0 and does nothing.
                     if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
                   }),
                   nullptr);

  // The page never navigates away: addresses of other sites open in the default browser, and
  // files are never opened in the view.
  g_signal_connect(view, "decide-policy",
                   to_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // A response decision is not a navigation decision and has no action to read,
                     // so it goes to WebKit's default before the cast below.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // The slash after localhost matters: without it, a host that merely begins
                     // with localhost would match as well.
                     const bool own = starts_with(uri, "corvel://localhost/") || starts_with(uri, "about:") ||
                                      (kDevServerUrl != nullptr && starts_with(uri, kDevServerUrl));
                     // FALSE lets WebKit go ahead. An own address asking for a new window falls
                     // through: it is ignored, and !own below keeps it out of the browser too.
                     if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     // The user gesture keeps a script from opening the browser by itself.
                     if (uri != nullptr && !own && webkit_navigation_action_is_user_gesture(action) &&
                         check_openable_url(uri))
                       g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
                     return TRUE;
                   }),
                   nullptr);

  g_signal_connect(view, "permission-request",
                   to_callback(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  // The view comes back with a floating reference, which the container it is put into takes over.
  return view;
}

}  // namespace corvel::desktop
