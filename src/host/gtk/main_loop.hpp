#pragma once
#include <glib.h>

#include <memory>
#include <utility>

#include "host/gtk/gobject_ref.hpp"

namespace corvel::desktop {

/// Replies to the page's calls go first: they must not wait behind event deliveries that a
/// flood keeps queueing.
enum class MainWork { Reply, Other };

/// Runs fn on the main loop; safe from any thread. fn may own what only the main thread may
/// release: it is destroyed there too (or never, when the loop has ended first).
template <class F>
void on_main(F fn, MainWork work = MainWork::Other) {
  g_idle_add_full(
      work == MainWork::Reply ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      give(std::make_unique<F>(std::move(fn))), destroy_given<F>);
}

/// A plain function as a GObject signal handler (G_CALLBACK is a macro: commas inside a
/// lambda would split its argument).
template <class R, class... A>
GCallback to_callback(R (*fn)(A...)) {
  return reinterpret_cast<GCallback>(fn);
}

}  // namespace corvel::desktop
