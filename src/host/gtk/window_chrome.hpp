#pragma once
#include <gtk/gtk.h>

namespace corvel::desktop {

inline constexpr const char* kProductName = "Corvel";
inline constexpr const char* kApplicationId = "dev.corvel.corvel";
inline constexpr const char* kWindowLabel = "main";

/// Makes the program's icon the default of its windows.
void set_default_window_icon();

/// The main window, not yet shown: fixed in size, without a visible title bar, with `content`
/// reaching its top edge and the window's own close, minimise and maximise buttons floating
/// over the content's header.
GtkWidget* new_main_window(GtkWidget* content);

}  // namespace corvel::desktop
