/*
 * Turns GTK's drag signals on the web view into steps of an OutsideDrag and carries those steps
 * out. Each handler first checks that the drag is one of files from outside, then feeds the state
 * machine and passes the resulting step to DragWatch::apply. When a step asks for the paths,
 * gtk_drag_get_data answers later through drag-data-received, which feeds them back into the same
 * machine. The four handlers share one DragWatch, which belongs to the view.
 */
#include "host/gtk/view_drags.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/outside_drag.hpp"

namespace corvel::desktop {
namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// GTK knows a source widget only for drags that began in this process, so null means another
// program. The drag must also offer text/uri-list; dragged plain text without it is left alone.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  static const GdkAtom uris = uri_list();
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next)
    if (GDK_POINTER_TO_ATOM(target->data) == uris) return true;
  return false;
}

// A URI that does not name a local file converts to null and is skipped, so one file URI and one
// http URI give one path. A selection without URIs gives an empty list.
std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  return paths;
}

struct DragWatch {
  std::function<void(std::string_view, std::string)> emit;
  OutsideDrag drag;
  SourceId settle;

  /// Does what a step asks for; the widget and the context are those of the signal.
  void apply(OutsideDrag::Step step, GtkWidget* widget = nullptr, GdkDragContext* context = nullptr,
             guint time = 0) {
    // Cancelling comes before the scheduling below, so a step that asks for both keeps its new
    // settle.
    if (step.cancel_settle) settle.reset();
    if (step.event) emit(step.event->name, std::move(step.event->payload));
    if (step.ask_paths) gtk_drag_get_data(widget, context, uri_list(), time);
    // Reports success without asking the source to delete its data, so the files stay where they
    // are.
    if (step.finish) gtk_drag_finish(context, TRUE, FALSE, time);
    // GTK sends drag-leave just before drag-drop too, so a leave alone does not show that the drag
    // has gone. The idle callback runs after the signals at hand, and a step in between can still
    // cancel it.
    if (step.settle_later) {
      settle = SourceId(g_idle_add(
          +[](gpointer data) -> gboolean {
            auto* watch = static_cast<DragWatch*>(data);
            // Returning G_SOURCE_REMOVE ends the source, so its id is let go rather than removed a
            // second time. This has to precede apply, which may store a new id.
            watch->settle.forget();
            // No signal is at hand here, so widget and context are null: a settle step must
            // neither ask for paths nor finish the drag.
            watch->apply(watch->drag.settle());
            return G_SOURCE_REMOVE;
          },
          this));
    }
  }
};

}  // namespace

void report_outside_drags(WebKitWebView* view, std::function<void(std::string_view, std::string)> emit) {
  auto owned = std::make_unique<DragWatch>();
  owned->emit = std::move(emit);
  DragWatch* watch = owned.get();
  // Call this once per view: the key holds one watch, and setting it again destroys the former
  // one, to which connected handlers still point.
  g_object_set_data_full(G_OBJECT(view), "corvel-outside-drag", give(std::move(owned)), destroy_given<DragWatch>);

  g_signal_connect(view, "drag-motion",
                   to_callback(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                  gpointer data) -> gboolean {
                     if (!is_outside_file_drag(context)) return FALSE;
                     auto* watch = static_cast<DragWatch*>(data);
                     watch->apply(watch->drag.motion(), widget, context, time);
                     gdk_drag_status(context, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   watch);
  g_signal_connect(view, "drag-leave", to_callback(+[](GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
                     if (!is_outside_file_drag(context)) return;
                     // This signal has no return value that could end it, as TRUE does for
                     // drag-motion, so the emission is stopped by name to keep later handlers from
                     // running.
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     auto* watch = static_cast<DragWatch*>(data);
                     watch->apply(watch->drag.leave());
                   }),
                   watch);
  g_signal_connect(view, "drag-drop",
                   to_callback(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                  gpointer data) -> gboolean {
                     if (!is_outside_file_drag(context)) return FALSE;
                     auto* watch = static_cast<DragWatch*>(data);
                     watch->apply(watch->drag.drop(), widget, context, time);
                     return TRUE;
                   }),
                   watch);
  g_signal_connect(view, "drag-data-received",
                   to_callback(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                  guint, guint time, gpointer data) {
                     if (!is_outside_file_drag(context)) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     auto* watch = static_cast<DragWatch*>(data);
                     watch->apply(watch->drag.paths(paths_of(selection)), widget, context, time);
                   }),
                   watch);
}

}  // namespace corvel::desktop
