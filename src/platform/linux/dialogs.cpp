/*
 * Shows the native file chooser without blocking and builds the page's message boxes. For a file
 * dialog the caller's callback moves to the heap, travels as the signal's user data, and is run
 * and freed by the response handler, which also drops the dialog. Chosen files are answered as
 * URIs, not as plain paths.
 */
#include "platform/linux/dialogs.h"

#include <gtk/gtk.h>

#include <memory>

namespace zvk::platform {

namespace {

// GTK 3 filter patterns are case-sensitive; "*.[mM][pP]3" matches like the
// system dialogs of other platforms do.
std::string case_insensitive_glob(const std::string& extension) {
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob characters are escaped so that they match themselves; digits and non-ASCII bytes are
      // added as they are.
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

class GtkDialogBackend : public DialogBackend {
 public:
  void show(const DialogRequest& request, std::function<void(DialogAnswer)> done) override {
    bool save = request.kind == DialogRequest::Kind::SaveFile;
    GtkWindow* parent = nullptr;
    GApplication* application = g_application_get_default();
    if (application && GTK_IS_APPLICATION(application)) {
      // The parent may stay null, when there is no GTK application or no active window; the dialog
      // then opens without one.
      parent = gtk_application_get_active_window(GTK_APPLICATION(application));
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogRequest::Kind::OpenFiles);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    }
    for (const auto& filter : request.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, case_insensitive_glob(extension).c_str());
      }
      // The chooser takes over the new filter's floating reference, so nothing is released here.
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    // `show` returns before the user answers, so the callback has to outlive this call. From here
    // on the response handler owns it.
    auto* pending = new std::function<void(DialogAnswer)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(&GtkDialogBackend::on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership back, so the callback is freed on return from here, whatever the response
    // was.
    std::unique_ptr<std::function<void(DialogAnswer)>> done(static_cast<std::function<void(DialogAnswer)>*>(data));
    // The handler's data is about to be freed; disconnecting keeps a second response from using
    // it.
    g_signal_handlers_disconnect_by_data(dialog, data);
    // Any response but accept leaves the answer as constructed, and the callback still runs, so
    // the caller hears of a cancelled dialog as well.
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> entries;
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = files; item; item = item->next) {
        char* uri = g_file_get_uri(G_FILE(item->data));
        if (uri) entries.emplace_back(uri);
        g_free(uri);
      }
      // The list and a reference to each file in it belong to the caller, so both are released.
      g_slist_free_full(files, g_object_unref);
      answer = std::move(entries);
    }
    (*done)(std::move(answer));
    // The reference from gtk_file_chooser_native_new; the emission holds its own.
    g_object_unref(dialog);
  }
};

}  // namespace

std::shared_ptr<DialogBackend> make_dialog_backend() { return std::make_shared<GtkDialogBackend>(); }

GtkWidget* new_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text, bool question) {
  // The text is passed as an argument of "%s", so percent signs in a page's message are shown and
  // not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (question) gtk_dialog_add_button(GTK_DIALOG(dialog), "Отмена", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "ОК", GTK_RESPONSE_OK);
  return dialog;
}

}  // namespace zvk::platform
