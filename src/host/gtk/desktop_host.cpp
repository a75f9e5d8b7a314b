#include "host/gtk/desktop_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/common/host_services.hpp"
#include "host/common/page_calls.hpp"
#include "host/gtk/automation_seam.hpp"
#include "host/gtk/bridge_channel.hpp"
#include "host/gtk/bridge_message.hpp"
#include "host/gtk/event_delivery.hpp"
#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/host_requests.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/native_dialogs.hpp"
#include "host/gtk/page_reply.hpp"
#include "host/gtk/page_view.hpp"
#include "host/gtk/view_drags.hpp"
#include "host/gtk/window_chrome.hpp"
#include "support/json.hpp"

namespace corvel::desktop {
namespace {

// A press this soon after the window gained focus is the click that activated it.
constexpr gint64 kActivationClickMicros = 250 * 1000;
constexpr guint kAutomationPaintMillis = 200;
constexpr const char* kAutomationPaintScript =
    "document.body && (document.body.style.outlineColor ="
    " document.body.style.outlineColor === 'transparent' ? 'currentcolor' : 'transparent');";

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
  std::shared_ptr<EventDelivery> events = EventDelivery::create();
  const CoreCalls* core = nullptr;
  host::HostServices<PageReply> services;
  bool startup_marked = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page_id;
  bool close_guard = false;
  std::optional<Press> last_press;
  gint64 focused_at = 0;
  bool swallow_release = false;
  std::vector<SourceId> signal_sources;
  AutomationSeam automation;  // used only under --automation
  // The WebDriver session, while it exists: its handler must not outlive this host.
  GObject* automation_session = nullptr;

  ~Impl() {
    forget_automation_session();
    events->stop();
    signal_sources.clear();
    if (window != nullptr) gtk_widget_destroy(window);
  }

  Status build();
  void connect_window();
  void forget_automation_session() {
    if (automation_session == nullptr) return;
    g_signal_handlers_disconnect_by_data(automation_session, this);
    g_object_remove_weak_pointer(automation_session, reinterpret_cast<gpointer*>(&automation_session));
    automation_session = nullptr;
  }
  void connect_view();

  // The bridge.
  static void receive_message(gpointer self, std::string text, PageReply reply) {
    static_cast<Impl*>(self)->receive(text, std::move(reply));
  }
  void receive(const std::string& text, PageReply reply);
  void add_services();
  ReplyFn core_reply(PageReply reply, bool mark);
  void serve_host_request(const std::string& name, const Json& args, PageReply reply);
  void adopt_page(const std::string& id);

  // The window.
  bool veto_close();
  void end_window();
  void open_url(const std::string& url, PageReply reply);
};

// ---- Building the window -------------------------------------------------------------------

Status DesktopHost::Impl::build() {
  set_default_window_icon();

  {
    auto content = new_bridge_channel<&Impl::receive_message>(this);
    view = new_page_view(content.get(), options.automation);
  }
  if (view == nullptr) return fail("cannot create the web view");
  // WebKit starts its processes for the load while the window is being built.
  webkit_web_view_load_uri(view, page_address());
  connect_view();

  window = new_main_window(GTK_WIDGET(view));
  connect_window();

  events->start(view);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return done();
}

void DesktopHost::Impl::connect_window() {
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
                     impl->forget_automation_session();
                     impl->events->drop_view();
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
    signal_sources.emplace_back(g_unix_signal_add(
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
    signal_sources.emplace_back(g_timeout_add(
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
}

void DesktopHost::Impl::connect_view() {
  if (options.automation) {
    g_signal_connect(
        webkit_web_view_get_context(view), "automation-started",
        to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          Ref<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
          webkit_application_info_set_name(info.get(), kProductName);
          webkit_application_info_set_version(info.get(), 0, 1, 0);
          webkit_automation_session_set_application_info(session, info.get());
          auto* impl = static_cast<Impl*>(self);
          impl->forget_automation_session();
          impl->automation_session = G_OBJECT(session);
          g_object_add_weak_pointer(impl->automation_session, reinterpret_cast<gpointer*>(&impl->automation_session));
          // The session drives the one window there is; it never opens another.
          g_signal_connect(session, "create-web-view",
                           to_callback(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<Impl*>(self)->view;
                           }),
                           self);
        }),
        this);
  }

  // The page's window.close() (and a WebDriver session ending) is a close like the button's.
  g_signal_connect(view, "close", to_callback(+[](WebKitWebView*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     if (!impl->veto_close()) impl->end_window();
                   }),
                   this);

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

  report_outside_drags(view, [weak = std::weak_ptr<EventDelivery>(events)](std::string_view event, std::string payload) {
    if (auto delivery = weak.lock()) delivery->emit(event, std::move(payload));
  });
}

// ---- The bridge ----------------------------------------------------------------------------

void DesktopHost::Impl::receive(const std::string& text, PageReply reply) {
  auto message = parse_bridge_message(text);
  if (!message) {
    reply.error(message.error());
    return;
  }
  if (message->page != page_id) adopt_page(message->page);
  std::visit(Overloaded{
                 [&](CallMessage& call) {
                   const bool mark = options.startup_mark && call.cmd == "list_projects";
                   host::route_page_call(*core, services, std::move(call.cmd), std::move(call.args), std::move(reply),
                                         [&](PageReply r) { return core_reply(std::move(r), mark); });
                 },
                 [&](ListenMessage& listen) {
                   events->listen(listen.event);
                   reply.ok("null");
                 },
                 [&](UnlistenMessage& unlisten) {
                   events->unlisten(unlisten.event);
                   reply.ok("null");
                 },
             },
             message->body);
}

void DesktopHost::Impl::add_services() {
  for (const std::string_view name : granted_host_services()) {
    services.emplace(name, [this, name = std::string(name)](Json args, PageReply reply) {
      serve_host_request(name, args, std::move(reply));
    });
  }
  if (!options.automation) return;
  for (const std::string_view name : AutomationSeam::kCalls) {
    services.emplace(name, [this, name = std::string(name)](Json args, PageReply reply) {
      auto answer = host::caught([&] { return automation.serve(name, args); });
      reply.send(answer.ok(), answer ? *answer : answer.error());
    });
  }
}

ReplyFn DesktopHost::Impl::core_reply(PageReply reply, bool mark) {
  // A reply function must be copyable; the reply itself is sent (and so emptied) on the main
  // thread, wherever the last copy goes.
  return [owed = std::make_shared<PageReply>(std::move(reply)), mark, weak = weak_from_this()](CommandReply answer) {
    on_main(
        [owed, mark, weak, answer = std::move(answer)] {
          owed->send(answer.ok, answer.text);
          auto self = weak.lock();
          if (mark && self && !std::exchange(self->startup_marked, true)) {
            std::fputs("corvel: first list_projects answered\n", stderr);
            std::fflush(stderr);
          }
        },
        MainWork::Reply);
  };
}

void DesktopHost::Impl::adopt_page(const std::string& id) {
  // A new document: the old one's subscriptions, waiting events and close guard go with it.
  page_id = id;
  events->reset();
  close_guard = false;
}

void DesktopHost::Impl::serve_host_request(const std::string& name, const Json& args, PageReply reply) {
  auto request = host::caught([&] { return decode_host_request(name, args); });
  if (!request) {
    reply.error(request.error());
    return;
  }
  std::visit(Overloaded{
                 [&](const OpenUrl& open) { open_url(open.url, std::move(reply)); },
                 [&](const PickFolder&) {
                   if (options.automation) {
                     if (auto answer = automation.folder_asked()) {
                       reply.ok(*answer ? json_text(**answer) : "null");
                       return;
                     }
                   }
                   pick_folder(GTK_WINDOW(window), std::move(reply));
                 },
                 [&](const Confirm& confirmation) {
                   // A test's queued answer presses the real dialog's button once it is on screen.
                   confirm(GTK_WINDOW(window), confirmation, std::move(reply), [&]() -> std::optional<bool> {
                     return options.automation ? automation.confirm_asked(confirmation) : std::nullopt;
                   });
                 },
                 [&](const WriteClipboard& write) {
                   gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), write.text.data(),
                                          static_cast<gint>(write.text.size()));
                   reply.ok("null");
                 },
                 [&](const SetCloseGuard& guard) {
                   close_guard = guard.enabled;
                   reply.ok("null");
                 },
                 [&](const CloseWindow&) {
                   reply.ok("null");
                   // After the reply has left, not inside the message's own handler.
                   on_main([weak = weak_from_this()] {
                     if (auto self = weak.lock()) self->end_window();
                   });
                 },
                 [&](const StartDrag&) {
                   if (!last_press || window == nullptr) {
                     reply.error("there is no button press to drag the window from");
                     return;
                   }
                   gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(last_press->button),
                                              static_cast<gint>(last_press->x_root),
                                              static_cast<gint>(last_press->y_root), last_press->time);
                   reply.ok("null");
                 },
             },
             *request);
}

// ---- The window's services -----------------------------------------------------------------

bool DesktopHost::Impl::veto_close() {
  // Only a page that still listens can let the close pass later; otherwise it closes at once.
  if (!close_guard || !events->listening("host-close-requested")) return false;
  events->emit("host-close-requested", "{}");
  return true;
}

void DesktopHost::Impl::end_window() {
  if (window != nullptr) gtk_widget_destroy(window);  // "destroy" ends the main loop
}

void DesktopHost::Impl::open_url(const std::string& url, PageReply reply) {
  struct Launch {
    PageReply reply;
    std::string url;
  };
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto launch = take<Launch>(data);
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          launch->reply.ok("null");
          return;
        }
        launch->reply.error("cannot open " + launch->url + ": " + error->message);
        g_error_free(error);
      },
      give(std::make_unique<Launch>(Launch{std::move(reply), url})));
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
  return std::unique_ptr<DesktopHost>(new DesktopHost(std::move(impl)));
}

std::shared_ptr<EventSink> DesktopHost::events() const { return impl_->events->sink(); }

Status DesktopHost::run(const CoreCalls& core) {
  impl_->core = &core;
  impl_->add_services();
  if (auto built = impl_->build(); !built) return fail("cannot open the window: " + built.error());
  gtk_main();
  impl_->events->stop();
  return done();
}

void DesktopHost::stop() {
  on_main([weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->end_window();
  });
}

}  // namespace corvel::desktop
