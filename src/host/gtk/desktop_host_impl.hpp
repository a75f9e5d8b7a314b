#pragma once
// The desktop host's state, shared by its units: desktop_host.cpp (the window and the bridge),
// window_input.cpp (input rules) and desktop_services.cpp (the host's own services).
#include "host/gtk/desktop_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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
#include "host/gtk/desktop_notifications.hpp"
#include "host/gtk/event_delivery.hpp"
#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/host_requests.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/native_dialogs.hpp"
#include "host/gtk/page_reply.hpp"
#include "host/gtk/page_view.hpp"
#include "host/gtk/startup_marks.hpp"
#include "host/gtk/view_drags.hpp"
#include "host/gtk/window_chrome.hpp"
#include "support/json.hpp"

namespace corvel::desktop {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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
  std::shared_ptr<DesktopNotifications> notifications;  // made on the first one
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
  // window_input.cpp: focus, presses and releases, as the window's own rules want them.
  void connect_input();
  void forget_automation_session() {
    if (automation_session == nullptr) return;
    g_signal_handlers_disconnect_by_data(automation_session, this);
    g_object_remove_weak_pointer(automation_session, reinterpret_cast<gpointer*>(&automation_session));
    automation_session = nullptr;
  }
  void connect_view();

  // The bridge (desktop_host.cpp) and the host's own services (desktop_services.cpp).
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
  void notify(const Notify& notify, PageReply reply);
};

}  // namespace corvel::desktop
