#include "host/gtk/desktop_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/gtk/automation_seam.hpp"
#include "host/gtk/bridge_message.hpp"
#include "host/gtk/event_queue.hpp"
#include "host/gtk/host_requests.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/gtk/window_icon.hpp"
#include "models/models.hpp"
#include "support/utf8.hpp"

namespace corvel::desktop {
namespace {

#ifdef CORVEL_DEV_SERVER_URL
constexpr const char* kDevServerUrl = CORVEL_DEV_SERVER_URL;
#else
constexpr const char* kDevServerUrl = nullptr;
#endif

constexpr const char* kProductName = "Corvel";
constexpr const char* kApplicationId = "dev.corvel.corvel";
constexpr const char* kWindowLabel = "main";
constexpr const char* kMessageHandler = "corvel";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The page's header is 3.5rem high and keeps 6rem free at its left for these buttons.
constexpr int kHeaderHeight = 56;
constexpr int kControlSize = 20;
constexpr int kControlInset = 12;
constexpr int kControlGap = 6;
// A press this soon after the window gained focus is the click that activated it.
constexpr gint64 kActivationClickMicros = 250 * 1000;
constexpr int kEvaluationsInFlight = 2;
constexpr guint kAutomationPaintMillis = 200;
constexpr const char* kAutomationPaintScript =
    "document.body && (document.body.style.outlineColor ="
    " document.body.style.outlineColor === 'transparent' ? 'currentcolor' : 'transparent');";

constexpr const char* kControlsCss = R"CSS(
button.corvel-control {
  min-width: 20px; min-height: 20px; padding: 0; margin: 0;
  border: none; border-radius: 50%; box-shadow: none; outline: none;
  background-image: none; background-color: alpha(#ffffff, 0.10);
  color: #a1a1aa; -gtk-icon-shadow: none;
  transition: background-color 120ms ease-out, color 120ms ease-out;
}
button.corvel-control:hover { background-color: alpha(#ffffff, 0.20); color: #f4f4f5; }
button.corvel-control:active { background-color: alpha(#ffffff, 0.28); }
button.corvel-control.close:hover { background-color: #e5484d; color: #ffffff; }
button.corvel-control.close:active { background-color: #c4373c; }
)CSS";

// Without a compositor GTK frames the window with resize borders in the light theme's colour;
// this window is not resizable and its page is dark, so a hairline in the page's border
// colour stays. With a compositor the theme's own frame and shadow are kept.
constexpr const char* kWindowCss = R"CSS(
window.solid-csd decoration { margin: 0; padding: 1px; border: none; border-radius: 0;
  box-shadow: inset 0 0 0 1px #27272a; }
)CSS";

/// Runs fn on the main loop; safe from any thread. Replies to the page's calls go first: they
/// must not wait behind event deliveries that a flood keeps queueing.
enum class MainWork { Reply, Other };
void on_main(std::function<void()> fn, MainWork work = MainWork::Other) {
  g_idle_add_full(
      work == MainWork::Reply ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

/// The one answer owed to a bridge message. WebKit objects are only touched on the main
/// thread; when a reply never comes (the program ends first) the target is left behind.
struct ReplyTarget {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void send_reply(ReplyTarget* target, bool ok, const std::string& text) {
  if (ok) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(target->js, bytes);
    webkit_script_message_reply_return_value(target->reply, value);
    g_object_unref(value);
    g_bytes_unref(bytes);
  } else {
    webkit_script_message_reply_return_error_message(target->reply, text.c_str());
  }
  webkit_script_message_reply_unref(target->reply);
  g_object_unref(target->js);
  delete target;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, is_valid_utf8(text) ? std::string(text) : lossy_utf8(text));
  return out;
}

/// Dialog buttons read "_" as a mnemonic mark; the page's labels are plain text.
std::string plain_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

bool starts_with(const char* text, const char* prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

/// A plain function as a GObject signal handler (G_CALLBACK is a macro: commas inside a
/// lambda would split its argument).
template <class R, class... A>
GCallback to_callback(R (*fn)(A...)) {
  return reinterpret_cast<GCallback>(fn);
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

struct DesktopHost::Impl : std::enable_shared_from_this<Impl> {
  struct Press {
    guint button;
    double x_root;
    double y_root;
    guint32 time;
  };

  DesktopOptions options;
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  const CommandDispatcher* dispatcher = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page_id;
  bool close_guard = false;
  int evaluating = 0;
  bool startup_mark = false;
  std::optional<Press> last_press;
  gint64 focused_at = 0;
  bool swallow_release = false;
  // A drag from outside the process over the view.
  bool drag_inside = false;
  bool drag_have_paths = false;
  bool drop_pending = false;
  std::vector<std::string> drag_paths;
  guint drag_leave_source = 0;
  std::vector<guint> signal_sources;
  AutomationSeam automation;  // used only under --automation

  ~Impl() {
    events->set_wake(nullptr);
    for (guint source : signal_sources) g_source_remove(source);
    if (drag_leave_source != 0) g_source_remove(drag_leave_source);
    if (window != nullptr) gtk_widget_destroy(window);
  }

  std::weak_ptr<Impl>* weak() { return new std::weak_ptr<Impl>(weak_from_this()); }
  static std::shared_ptr<Impl> lock(gpointer weak) { return static_cast<std::weak_ptr<Impl>*>(weak)->lock(); }
  static void drop_weak(gpointer weak) { delete static_cast<std::weak_ptr<Impl>*>(weak); }

  Status build();
  GtkWidget* build_controls();
  WebKitWebView* build_view();

  // The bridge.
  void receive(const std::string& text, ReplyTarget* target);
  void serve_host_request(const std::string& name, const Json& args, ReplyTarget* target);
  void adopt_page(const std::string& id);
  void drain();

  // The window.
  bool veto_close();
  void end_window();
  void pick_folder(ReplyTarget* target);
  void confirm(const Confirm& request, ReplyTarget* target);
  void open_url(const std::string& url, ReplyTarget* target);

  // Drags from outside the process.
  static bool is_outside_file_drag(GdkDragContext* context);
  void drag_motion(GtkWidget* widget, GdkDragContext* context, guint time);
  void drag_data(GdkDragContext* context, GtkSelectionData* data, guint time);
  void drag_drop(GtkWidget* widget, GdkDragContext* context, guint time);
  void emit(const char* event, std::string payload) { events->deliver(event, std::move(payload)); }
  std::string paths_payload() const {
    std::string out = "{\"paths\":[";
    for (size_t i = 0; i < drag_paths.size(); ++i) {
      if (i > 0) out += ',';
      out += json_string(drag_paths[i]);
    }
    return out + "]}";
  }
};

// ---- Building the window -------------------------------------------------------------------

Status DesktopHost::Impl::build() {
  const auto pixels = window_icon_rgba();
  GBytes* icon_bytes = g_bytes_new_static(pixels.data(), pixels.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(icon_bytes);

  view = build_view();
  if (view == nullptr) return fail("cannot create the web view");
  // WebKit starts its processes for the load while the window is being built.
  webkit_web_view_load_uri(view, kDevServerUrl != nullptr ? kDevServerUrl : kPageEntryUri);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_role(GTK_WINDOW(window), kWindowLabel);
  GtkCssProvider* frame_css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(frame_css, kWindowCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(frame_css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(frame_css);
  // A title bar that is never shown: the window draws its own frame and shadow, the title is
  // not drawn, and the page reaches the top edge with the buttons floating over it.
  GtkWidget* titlebar = gtk_event_box_new();
  gtk_widget_set_no_show_all(titlebar, TRUE);
  gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_widget_set_size_request(overlay, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), build_controls());
  gtk_container_add(GTK_CONTAINER(window), overlay);

  g_signal_connect(window, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<Impl*>(self)->veto_close();
                   }),
                   this);
  g_signal_connect(window, "destroy", to_callback(+[](GtkWidget*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     // WebKit may keep the view, its context or its content manager a little
                     // longer (an automation session holds the view): none of them may call
                     // back into a host that is going away.
                     g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(impl->view), impl);
                     g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(impl->view), impl);
                     g_signal_handlers_disconnect_by_data(impl->view, impl);
                     impl->window = nullptr;
                     impl->view = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  g_signal_connect(window, "focus-in-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->focused_at = g_get_monotonic_time();
                     return FALSE;
                   }),
                   this);

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<Impl*>(self)->end_window();
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  if (options.automation) {
    // Without compositing, WebKit takes an automation screenshot after the page's next paint,
    // and an idle page never paints: WebDriver's screenshot would wait for ever. A style change
    // that draws nothing visible makes that paint come.
    signal_sources.push_back(g_timeout_add(
        kAutomationPaintMillis,
        +[](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          if (impl->view != nullptr) {
            webkit_web_view_evaluate_javascript(impl->view, kAutomationPaintScript, -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
          }
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  events->set_wake([weak = weak_from_this()] {
    on_main([weak] {
      if (auto self = weak.lock()) self->drain();
    });
  });

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return done();
}

GtkWidget* DesktopHost::Impl::build_controls() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kControlsCss, -1, nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kControlGap);
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  gtk_widget_set_margin_start(box, kControlInset);
  gtk_widget_set_margin_top(box, (kHeaderHeight - kControlSize) / 2);

  struct Control {
    const char* icon;
    const char* tooltip;
    const char* style;
    void (*action)(GtkButton*, gpointer);
  };
  const Control controls[] = {
      {"window-close-symbolic", "Close", "close",
       +[](GtkButton*, gpointer self) { gtk_window_close(GTK_WINDOW(static_cast<Impl*>(self)->window)); }},
      {"window-minimize-symbolic", "Minimise", "minimize",
       +[](GtkButton*, gpointer self) { gtk_window_iconify(GTK_WINDOW(static_cast<Impl*>(self)->window)); }},
      {"window-maximize-symbolic", "Maximise", "maximize",
       +[](GtkButton*, gpointer self) {
         GtkWindow* window = GTK_WINDOW(static_cast<Impl*>(self)->window);
         if (gtk_window_is_maximized(window))
           gtk_window_unmaximize(window);
         else
           gtk_window_maximize(window);
       }},
  };
  for (const Control& control : controls) {
    GtkWidget* image = gtk_image_new_from_icon_name(control.icon, GTK_ICON_SIZE_MENU);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 12);
    GtkWidget* button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), image);
    gtk_widget_set_size_request(button, kControlSize, kControlSize);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_tooltip_text(button, control.tooltip);
    GtkStyleContext* style = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(style, "corvel-control");
    gtk_style_context_add_class(style, control.style);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(button, "clicked", to_callback(control.action), this);
    gtk_container_add(GTK_CONTAINER(box), button);
  }
  g_object_unref(css);
  return box;
}

WebKitWebView* DesktopHost::Impl::build_view() {
  // Nothing of the page is kept on disk: no cache or storage outside the program's own store.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context, kPageScheme,
      +[](WebKitURISchemeRequest* request, gpointer) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        auto* answer = new SchemeResponse(answer_page_request(path != nullptr ? path : ""));
        GBytes* bytes = g_bytes_new_with_free_func(answer->body.data(), answer->body.size(),
                                                   [](gpointer data) { delete static_cast<SchemeResponse*>(data); },
                                                   answer);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
        webkit_uri_scheme_response_set_status(response, answer->status, answer->reason);
        const std::string& type = answer->content_type;
        webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, kProductName);
          webkit_application_info_set_version(info, 0, 1, 0);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          // The session drives the one window there is; it never opens another.
          g_signal_connect(session, "create-web-view",
                           to_callback(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<Impl*>(self)->view;
                           }),
                           self);
        }),
        this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::corvel",
                   to_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* target = new ReplyTarget{webkit_script_message_reply_ref(reply),
                                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
                     if (!jsc_value_is_string(value)) {
                       send_reply(target, false, "bridge messages are JSON text");
                       return TRUE;
                     }
                     char* text = jsc_value_to_string(value);
                     std::string message(text);
                     g_free(text);
                     static_cast<Impl*>(self)->receive(message, target);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  const std::string bridge = bridge_script(kMessageHandler);
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Compositing off: on a machine without GPU acceleration it only costs memory and frames.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,                     //
      "enable-developer-extras", kDevServerUrl != nullptr,                                        //
      "enable-back-forward-navigation-gestures", FALSE,                                           //
      "javascript-can-open-windows-automatically", FALSE,                                         //
      "enable-write-console-messages-to-stdout", kDevServerUrl != nullptr,                        //
      nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                         //
                                            "web-context", context,                       //
                                            "user-content-manager", content,              //
                                            "settings", settings,                         //
                                            "is-controlled-by-automation", options.automation,  //
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  // Zoom shortcuts and gestures stay without effect: the page is laid out for one scale.
  g_signal_connect(view, "notify::zoom-level", to_callback(+[](GObject* object, GParamSpec*, gpointer) {
                     auto* web_view = WEBKIT_WEB_VIEW(object);
                     if (webkit_web_view_get_zoom_level(web_view) != 1.0) webkit_web_view_set_zoom_level(web_view, 1.0);
                   }),
                   nullptr);

  // The page's window.close() (and a WebDriver session ending) is a close like the button's.
  g_signal_connect(view, "close", to_callback(+[](WebKitWebView*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     if (!impl->veto_close()) impl->end_window();
                   }),
                   this);

  // The page never navigates away: addresses of other sites open in the default browser, and
  // files are never opened in the view.
  g_signal_connect(view, "decide-policy",
                   to_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const bool own = starts_with(uri, "corvel://localhost/") || starts_with(uri, "about:") ||
                                      (kDevServerUrl != nullptr && starts_with(uri, kDevServerUrl));
                     if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     webkit_policy_decision_ignore(decision);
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

  // A crashed web process takes the page with it: start the page again, from a clean bridge.
  g_signal_connect(view, "web-process-terminated",
                   to_callback(+[](WebKitWebView* web_view, WebKitWebProcessTerminationReason, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     impl->adopt_page("");
                     webkit_web_view_reload(web_view);
                   }),
                   this);

  // The last primary-button press is where a window drag starts from. The click that only
  // activates the window is not passed to the page.
  g_signal_connect(view, "button-press-event",
                   to_callback(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* impl = static_cast<Impl*>(self);
                     if (event->type != GDK_BUTTON_PRESS) return FALSE;
                     const bool activating =
                         !impl->options.automation &&
                         (!gtk_window_is_active(GTK_WINDOW(impl->window)) ||
                          g_get_monotonic_time() - impl->focused_at < kActivationClickMicros);
                     if (activating) {
                       impl->focused_at = 0;
                       impl->swallow_release = true;
                       gtk_window_present_with_time(GTK_WINDOW(impl->window), event->time);
                       return TRUE;
                     }
                     if (event->button == GDK_BUTTON_PRIMARY)
                       impl->last_press = Press{event->button, event->x_root, event->y_root, event->time};
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event", to_callback(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                     auto* impl = static_cast<Impl*>(self);
                     return std::exchange(impl->swallow_release, false);
                   }),
                   this);

  // Drags from other programs that carry files are reported to the page and never reach
  // WebKit, which would open the file; drags inside the page stay WebKit's.
  g_signal_connect(view, "drag-motion",
                   to_callback(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                  gpointer self) -> gboolean {
                     if (!is_outside_file_drag(context)) return FALSE;
                     static_cast<Impl*>(self)->drag_motion(widget, context, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "drag-leave", to_callback(+[](GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
                     if (!is_outside_file_drag(context)) return;
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     auto* impl = static_cast<Impl*>(self);
                     // GTK sends a leave right before every drop: only a leave that no drop
                     // follows is one.
                     if (impl->drag_leave_source != 0) return;
                     impl->drag_leave_source = g_idle_add(
                         +[](gpointer self) -> gboolean {
                           auto* impl = static_cast<Impl*>(self);
                           impl->drag_leave_source = 0;
                           if (impl->drag_inside && !impl->drop_pending) {
                             impl->drag_inside = false;
                             impl->drag_have_paths = false;
                             impl->drag_paths.clear();
                             impl->emit("host-drag-leave", "{}");
                           }
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   this);
  g_signal_connect(view, "drag-drop",
                   to_callback(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                  gpointer self) -> gboolean {
                     if (!is_outside_file_drag(context)) return FALSE;
                     static_cast<Impl*>(self)->drag_drop(widget, context, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view, "drag-data-received",
                   to_callback(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                  guint, guint time, gpointer self) {
                     if (!is_outside_file_drag(context)) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     static_cast<Impl*>(self)->drag_data(context, data, time);
                   }),
                   this);
  return view;
}

// ---- The bridge ----------------------------------------------------------------------------

void DesktopHost::Impl::receive(const std::string& text, ReplyTarget* target) {
  auto message = parse_bridge_message(text);
  if (!message) {
    send_reply(target, false, message.error());
    return;
  }
  if (message->page != page_id) adopt_page(message->page);
  std::visit(Overloaded{
                 [&](CallMessage& call) {
                   if (options.automation && AutomationSeam::is_automation_call(call.cmd)) {
                     auto answer = automation.serve(call.cmd, call.args);
                     send_reply(target, answer.ok(), answer ? *answer : answer.error());
                     return;
                   }
                   if (is_host_service(call.cmd)) {
                     serve_host_request(call.cmd, call.args, target);
                     return;
                   }
                   const bool mark = startup_mark && call.cmd == "list_projects";
                   dispatcher->dispatch(call.cmd, std::move(call.args), [target, mark](CommandReply reply) {
                     on_main(
                         [target, mark, reply = std::move(reply)] {
                           send_reply(target, reply.ok, reply.text);
                           static bool marked = false;  // main thread only
                           if (mark && !std::exchange(marked, true)) {
                             std::fputs("corvel: first list_projects answered\n", stderr);
                             std::fflush(stderr);
                           }
                         },
                         MainWork::Reply);
                   });
                 },
                 [&](ListenMessage& listen) {
                   events->listen(listen.event);
                   send_reply(target, true, "null");
                 },
                 [&](UnlistenMessage& unlisten) {
                   events->unlisten(unlisten.event);
                   send_reply(target, true, "null");
                 },
             },
             message->body);
}

void DesktopHost::Impl::adopt_page(const std::string& id) {
  // A new document: the old one's subscriptions, waiting events and close guard go with it.
  page_id = id;
  events->reset();
  close_guard = false;
}

void DesktopHost::Impl::drain() {
  // At most two evaluations on their way: one running in the page while the next one
  // travels, and none beyond, so the page keeps drawing frames between batches in a flood.
  while (evaluating < kEvaluationsInFlight && view != nullptr) {
    auto batch = events->take();
    if (!batch) return;
    ++evaluating;
    const std::string script = delivery_script(*batch);
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer weak) {
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error))
            g_object_unref(value);
          if (error != nullptr) g_error_free(error);  // the page went away meanwhile: nothing to do
          auto self = lock(weak);
          drop_weak(weak);
          if (!self) return;
          --self->evaluating;
          self->drain();
        },
        weak());
  }
}

void DesktopHost::Impl::serve_host_request(const std::string& name, const Json& args, ReplyTarget* target) {
  auto request = decode_host_request(name, args);
  if (!request) {
    send_reply(target, false, request.error());
    return;
  }
  std::visit(Overloaded{
                 [&](const OpenUrl& open) { open_url(open.url, target); },
                 [&](const PickFolder&) { pick_folder(target); },
                 [&](const Confirm& confirmation) { confirm(confirmation, target); },
                 [&](const WriteClipboard& write) {
                   gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), write.text.data(),
                                          static_cast<gint>(write.text.size()));
                   send_reply(target, true, "null");
                 },
                 [&](const SetCloseGuard& guard) {
                   close_guard = guard.enabled;
                   send_reply(target, true, "null");
                 },
                 [&](const CloseWindow&) {
                   send_reply(target, true, "null");
                   // After the reply has left, not inside the message's own handler.
                   on_main([weak = weak_from_this()] {
                     if (auto self = weak.lock()) self->end_window();
                   });
                 },
                 [&](const StartDrag&) {
                   if (!last_press || window == nullptr) {
                     send_reply(target, false, "there is no button press to drag the window from");
                     return;
                   }
                   gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(last_press->button),
                                              static_cast<gint>(last_press->x_root),
                                              static_cast<gint>(last_press->y_root), last_press->time);
                   send_reply(target, true, "null");
                 },
             },
             *request);
}

// ---- The window's services -----------------------------------------------------------------

bool DesktopHost::Impl::veto_close() {
  // Only a page that still listens can let the close pass later; otherwise it closes at once.
  if (!close_guard || !events->listening("host-close-requested")) return false;
  emit("host-close-requested", "{}");
  return true;
}

void DesktopHost::Impl::end_window() {
  if (window != nullptr) gtk_widget_destroy(window);  // "destroy" ends the main loop
}

void DesktopHost::Impl::pick_folder(ReplyTarget* target) {
  if (options.automation) {
    if (auto answer = automation.folder_asked()) {
      send_reply(target, true, *answer ? json_string(**answer) : "null");
      return;
    }
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Choose a folder", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", to_callback(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::string value = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         value = json_string(folder);
                         g_free(folder);
                       }
                     }
                     send_reply(static_cast<ReplyTarget*>(data), true, value);
                     g_object_unref(dialog);
                   }),
                   target);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DesktopHost::Impl::confirm(const Confirm& request, ReplyTarget* target) {
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), plain_label(request.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), plain_label(request.ok_label).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // GTK 3 no longer draws the message type; the warning sign goes beside the text, where
  // message dialogs used to show it.
  GtkWidget* text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  if (GtkWidget* row = gtk_widget_get_parent(text); GTK_IS_BOX(row)) {
    GtkWidget* sign = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(sign, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), sign, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), sign, 0);
    gtk_widget_show(sign);
  }
  g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* dialog, gint response, gpointer data) {
                     send_reply(static_cast<ReplyTarget*>(data), true, response == GTK_RESPONSE_ACCEPT ? "true" : "false");
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   target);
  gtk_widget_show(dialog);
  // A test's queued answer presses the real dialog's button once it is on screen.
  if (auto answer = options.automation ? automation.confirm_asked(request) : std::nullopt) {
    const gint response = *answer ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
    g_object_ref(dialog);
    on_main([dialog, response] {
      // Unless it was answered meanwhile: a destroyed dialog is no longer visible.
      if (gtk_widget_get_visible(dialog)) gtk_dialog_response(GTK_DIALOG(dialog), response);
      g_object_unref(dialog);
    });
  }
}

void DesktopHost::Impl::open_url(const std::string& url, ReplyTarget* target) {
  struct Launch {
    ReplyTarget* target;
    std::string url;
  };
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          send_reply(launch->target, true, "null");
          return;
        }
        send_reply(launch->target, false, "cannot open " + launch->url + ": " + error->message);
        g_error_free(error);
      },
      new Launch{target, url});
}

// ---- Drags from outside the process --------------------------------------------------------

bool DesktopHost::Impl::is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  static const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  return false;
}

void DesktopHost::Impl::drag_motion(GtkWidget* widget, GdkDragContext* context, guint time) {
  if (drag_leave_source != 0) {  // still inside after all
    g_source_remove(drag_leave_source);
    drag_leave_source = 0;
  }
  if (!drag_inside) {
    drag_inside = true;
    drag_have_paths = false;
    drop_pending = false;
    drag_paths.clear();
    // The paths arrive in drag-data-received, which then reports the enter.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (drag_have_paths) {
    emit("host-drag-over", "{}");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
}

void DesktopHost::Impl::drag_data(GdkDragContext* context, GtkSelectionData* data, guint time) {
  drag_paths.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        drag_paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (drop_pending) {
    emit("host-drop", paths_payload());
    gtk_drag_finish(context, TRUE, FALSE, time);
    drag_inside = drop_pending = drag_have_paths = false;
    drag_paths.clear();
    return;
  }
  if (!drag_have_paths) {
    drag_have_paths = true;
    emit("host-drag-enter", paths_payload());
  }
}

void DesktopHost::Impl::drag_drop(GtkWidget* widget, GdkDragContext* context, guint time) {
  if (drag_leave_source != 0) {
    g_source_remove(drag_leave_source);
    drag_leave_source = 0;
  }
  if (drag_have_paths) {
    emit("host-drop", paths_payload());
    gtk_drag_finish(context, TRUE, FALSE, time);
    drag_inside = drag_have_paths = false;
    drag_paths.clear();
    return;
  }
  // The data never came during the motion: ask once more and report the drop on arrival.
  drop_pending = true;
  drag_inside = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

// ---- The public face -----------------------------------------------------------------------

DesktopHost::DesktopHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopHost::~DesktopHost() = default;

Expected<std::unique_ptr<DesktopHost>> DesktopHost::open(DesktopOptions options) {
  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a window: no display is available");
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  const char* mark = std::getenv("CORVEL_STARTUP_MARK");
  impl->startup_mark = mark != nullptr && *mark != '\0';
  return std::unique_ptr<DesktopHost>(new DesktopHost(std::move(impl)));
}

std::shared_ptr<EventSink> DesktopHost::events() const { return impl_->events; }

Status DesktopHost::run(const CommandDispatcher& dispatcher) {
  impl_->dispatcher = &dispatcher;
  if (auto built = impl_->build(); !built) return built;
  gtk_main();
  impl_->events->set_wake(nullptr);
  return done();
}

}  // namespace corvel::desktop
