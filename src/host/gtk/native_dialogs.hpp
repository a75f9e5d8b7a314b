#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "host/gtk/host_requests.hpp"
#include "host/gtk/page_reply.hpp"

namespace corvel::desktop {

// The system's own dialogs, modal to the window, answering the page's call when they close.
// Neither blocks: the main loop keeps serving the page meanwhile.

/// The folder picker. Answers the folder's path as a JSON string, or null when cancelled.
void pick_folder(GtkWindow* parent, PageReply reply);

/// Writes the text to the file at `path` (replaced whole: a reader sees the old file or the new
/// one); the error names the path.
Status write_text_file(const std::string& path, const std::string& text);

/// The save dialog, offering the suggested name (and asking before it replaces a file); writes
/// the text to the chosen file and answers its path as a JSON string, null when cancelled, or
/// the error when the file cannot be written.
void save_file(GtkWindow* parent, const SaveFile& request, PageReply reply);

/// A warning question with the page's title, text and button labels; Cancel is the default.
/// Answers true for the OK button and false otherwise. Once the dialog is on screen, `preset`
/// is asked for an answer given in advance; that one presses the dialog's own button.
void confirm(GtkWindow* parent, const Confirm& request, PageReply reply,
             const std::function<std::optional<bool>()>& preset);

}  // namespace corvel::desktop
