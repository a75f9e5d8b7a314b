#include "host/gtk/window_chrome.hpp"

#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/window_icon.hpp"

namespace corvel::desktop {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The page's header is 3.5rem high and keeps 6rem free at its left for these buttons.
constexpr int kHeaderHeight = 56;
constexpr int kControlSize = 20;
constexpr int kControlInset = 12;
constexpr int kControlGap = 6;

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
// The page's own background (grey-950), so that the window is never white before the page's
// first frame.
constexpr const char* kWindowCss = R"CSS(
window { background-color: #09090b; }
window.solid-csd decoration { margin: 0; padding: 1px; border: none; border-radius: 0;
  box-shadow: inset 0 0 0 1px #27272a; }
)CSS";

GtkWindow* window_of(GtkButton* button) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(button))); }

GtkWidget* build_controls() {
  Ref<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kControlsCss, -1, nullptr);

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
      {"window-close-symbolic", "Close", "close", +[](GtkButton* button, gpointer) { gtk_window_close(window_of(button)); }},
      {"window-minimize-symbolic", "Minimise", "minimize",
       +[](GtkButton* button, gpointer) { gtk_window_iconify(window_of(button)); }},
      {"window-maximize-symbolic", "Maximise", "maximize",
       +[](GtkButton* button, gpointer) {
         GtkWindow* window = window_of(button);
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
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(button, "clicked", to_callback(control.action), nullptr);
    gtk_container_add(GTK_CONTAINER(box), button);
  }
  return box;
}

}  // namespace

void set_default_window_icon() {
  const auto pixels = window_icon_rgba();
  Ref<GBytes, g_bytes_unref> bytes(g_bytes_new_static(pixels.data(), pixels.size()));
  Ref<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
  gtk_window_set_default_icon(icon.get());
}

GtkWidget* new_main_window(GtkWidget* content) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_role(GTK_WINDOW(window), kWindowLabel);
  Ref<GtkCssProvider> frame_css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(frame_css.get(), kWindowCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(frame_css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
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
  gtk_container_add(GTK_CONTAINER(overlay), content);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), build_controls());
  gtk_container_add(GTK_CONTAINER(window), overlay);
  return window;
}

}  // namespace corvel::desktop
