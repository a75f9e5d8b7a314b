#include "host/gtk/desktop_host_impl.hpp"

#include <utility>

namespace corvel::desktop {
namespace {

// A press this soon after the window gained focus is the click that activated it.
constexpr gint64 kActivationClickMicros = 250 * 1000;

}  // namespace

void DesktopHost::Impl::connect_input() {
  g_signal_connect(window, "focus-in-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->focused_at = g_get_monotonic_time();
                     return FALSE;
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
}

}  // namespace corvel::desktop
