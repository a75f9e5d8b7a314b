#include "host/gtk/desktop_host_impl.hpp"

#include <glib-unix.h>

#include <csignal>

namespace corvel::desktop {
namespace {

constexpr guint kAutomationPaintMillis = 200;
// One pixel in the top left corner that turns between the page's background and a shade no eye
// tells from it: a paint of one pixel, and one that always happens whatever the page's styles.
constexpr const char* kAutomationPaintScript =
    "(() => { if (!document.body) return;"
    " let dot = document.getElementById('corvel-paint-nudge');"
    " if (!dot) { dot = document.createElement('div'); dot.id = 'corvel-paint-nudge';"
    " dot.setAttribute('aria-hidden', 'true');"
    " dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';"
    " document.body.append(dot); }"
    " dot.style.backgroundColor = dot.style.backgroundColor === 'rgb(9, 9, 11)' ? 'rgb(10, 10, 12)' : 'rgb(9, 9, 11)'; })();";

}  // namespace

// ---- Building the window -------------------------------------------------------------------

Status DesktopHost::Impl::build() {
  set_default_window_icon();

  {
    auto content = new_bridge_channel<&Impl::receive_message>(this);
    accept_page_marks(content.get());
    view = new_page_view(content.get(), options.automation);
  }
  startup_mark("view-created");
  if (view == nullptr) return fail("cannot create the web view");
  // WebKit starts its processes for the load while the window is being built.
  webkit_web_view_load_uri(view, page_address());
  connect_view();

  window = new_main_window(GTK_WIDGET(view));
  connect_window();
  connect_input();
  events->start(view);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  startup_mark("window-shown");
  return done();
}

void DesktopHost::Impl::connect_window() {
  if (startup_marks_enabled()) {
    g_signal_connect(window, "map-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       startup_mark("window-mapped");
                       return FALSE;
                     }),
                     nullptr);
  }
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
    // and an idle page never paints: WebDriver's screenshot would wait for ever. A pixel that
    // changes by a shade no eye sees makes that paint come.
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

  if (startup_marks_enabled()) {
    g_signal_connect(view, "load-changed", to_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       constexpr const char* names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
                       startup_mark(names[event]);
                     }),
                     nullptr);
  }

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
                 [&](ReadyMessage& ready) {
                   events->page_ready(ready.batches);
                   reply.ok("null");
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

// ---- The public face -----------------------------------------------------------------------

DesktopHost::DesktopHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopHost::~DesktopHost() = default;

Expected<std::unique_ptr<DesktopHost>> DesktopHost::open(DesktopOptions options) {
  if (options.startup_mark) enable_startup_marks();
  startup_mark("host-open");
  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a window: no display is available");
  startup_mark("gtk-ready");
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

void DesktopHost::present() {
  if (impl_->window != nullptr) gtk_window_present(GTK_WINDOW(impl_->window));
}

void DesktopHost::stop() {
  on_main([weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->end_window();
  });
}

}  // namespace corvel::desktop
