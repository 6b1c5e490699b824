#pragma once
// The file dialogs of the desktop: GtkFileChooserNative (the portal's
// dialogs where the desktop offers them).
#include <memory>

#include "shell/dialogs.h"

namespace zvk::platform {

std::shared_ptr<DialogBackend> make_dialog_backend();

}  // namespace zvk::platform
