#pragma once
// The file dialogs of the desktop: GtkFileChooserNative (the portal's
// dialogs where the desktop offers them); the page's message boxes.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/dialogs.h"

namespace zvk::platform {

std::shared_ptr<DialogBackend> make_dialog_backend();

// The page's alert ("ОК") or question ("Отмена", "ОК" answering
// GTK_RESPONSE_OK) in the program's own words, not GTK's stock buttons in the
// system's language. Not shown yet.
GtkWidget* new_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text, bool question);

}  // namespace zvk::platform
