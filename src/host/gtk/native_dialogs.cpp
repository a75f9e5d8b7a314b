/*
 * Shows the folder picker, the save dialog and the warning question, and answers the page from the
 * dialog's response signal. Each dialog function builds its dialog, hands the reply to
 * on_response, shows the dialog and returns; the answer follows later from the main loop. The
 * reply then belongs to the signal connection, so a handler must use it before it lets the dialog
 * go.
 */
#include "host/gtk/native_dialogs.hpp"

#include <memory>
#include <string>
#include <utility>

#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"
#include "support/json.hpp"

namespace corvel::desktop {
namespace {

/// Dialog buttons read "_" as a mnemonic mark; the page's labels are plain text.
std::string plain_label(const std::string& label) {
  // Works byte by byte, also on UTF-8, where no byte of a longer character equals an underscore.
  // "save_all" becomes "save__all", which GTK draws with one underscore.
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

/// Connects a response handler that gets the data (the reply, and what else it needs); the
/// dialog owns the data until it goes.
template <class Handler, class Data>
void on_response(gpointer dialog, Handler handler, Data data) {
  // The handler receives an untyped pointer and must cast it to exactly Data, since nothing checks
  // it: PageReply for pick_folder and confirm, Saving for save_file.
  g_signal_connect_data(dialog, "response", to_callback(handler), give(std::make_unique<Data>(std::move(data))),
                        [](gpointer given, GClosure*) { destroy_given<Data>(given); }, GConnectFlags{});
}

}  // namespace

void pick_folder(GtkWindow* parent, PageReply reply) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  on_response(
      chooser,
      +[](GtkNativeDialog* dialog, gint response, gpointer data) {
        // The chooser's one reference is ours from its creation; it goes with this answer.
        Ref<GtkNativeDialog> owned(dialog);
        std::string value = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            value = json_text(folder);
            g_free(folder);
          }
        }
        static_cast<PageReply*>(data)->ok(value);
      },
      std::move(reply));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status write_text_file(const std::string& path, const std::string& text) {
  GError* error = nullptr;
  // The explicit length writes text with zero bytes in it whole; with -1 GLib would stop at the
  // first one.
  if (g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) return done();
  std::string message = error ? error->message : "cannot write " + path;
  if (error) g_error_free(error);
  return fail(message);
}

void save_file(GtkWindow* parent, const SaveFile& request, PageReply reply) {
  // Carries a copy of the text, because the request may be gone by the time the user answers.
  struct Saving {
    PageReply reply;
    std::string text;
  };
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save logs", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.suggested_name.c_str());
  on_response(
      chooser,
      +[](GtkNativeDialog* dialog, gint response, gpointer data) {
        // Declared first, so it is released last on every return below, after the final use of
        // saving.
        Ref<GtkNativeDialog> owned(dialog);
        auto& saving = *static_cast<Saving*>(data);
        if (response != GTK_RESPONSE_ACCEPT) {
          saving.reply.ok("null");
          return;
        }
        char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        // Unlike the folder picker, which answers null here, a place without a local path is an
        // error: the user did choose, and null would read as a cancel.
        if (path == nullptr) {
          saving.reply.error("the chosen place is not a local file");
          return;
        }
        const std::string chosen(path);
        g_free(path);
        if (auto written = write_text_file(chosen, saving.text); !written) {
          saving.reply.error(written.error());
          return;
        }
        saving.reply.ok(json_text(chosen));
      },
      Saving{std::move(reply), request.text});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void confirm(GtkWindow* parent, const Confirm& request, PageReply reply,
             const std::function<std::optional<bool>()>& preset) {
  // Passing the texts through "%s" keeps a percent sign in them from being read as a format
  // directive.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), plain_label(request.cancel_label).c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), plain_label(request.ok_label).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // GTK 3 no longer draws the message type; the warning sign goes beside the text, where
  // message dialogs used to show it.
  GtkWidget* text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  // GTK_IS_BOX is also false for null, so without a box around the text the dialog just goes
  // without the sign.
  if (GtkWidget* row = gtk_widget_get_parent(text); GTK_IS_BOX(row)) {
    GtkWidget* sign = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(sign, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), sign, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), sign, 0);
    // Showing the dialog does not show children added by hand, so the sign needs its own call.
    gtk_widget_show(sign);
  }
  on_response(
      dialog,
      +[](GtkDialog* dialog, gint response, gpointer data) {
        // Closing the dialog without a button gives a response other than accept, hence false. The
        // reply goes first, as destroying the dialog drops the handler and its data.
        static_cast<PageReply*>(data)->ok(response == GTK_RESPONSE_ACCEPT ? "true" : "false");
        gtk_widget_destroy(GTK_WIDGET(dialog));
      },
      std::move(reply));
  gtk_widget_show(dialog);
  if (auto answer = preset()) {
    const gint response = *answer ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
    // The lambda holds a reference of its own, so the pointer stays valid even if the user answers
    // and the dialog is destroyed first. The preset answer takes the same path as a click, through
    // the response handler.
    on_main([dialog = Ref<GtkWidget>(GTK_WIDGET(g_object_ref(dialog))), response] {
      // Unless it was answered meanwhile: a destroyed dialog is no longer visible.
      if (gtk_widget_get_visible(dialog.get())) gtk_dialog_response(GTK_DIALOG(dialog.get()), response);
    });
  }
}

}  // namespace corvel::desktop
