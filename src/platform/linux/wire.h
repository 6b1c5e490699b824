#pragma once
// The Linux layer handed to the program: the implementations of the core's
// interfaces, registered on the application once at start, and the GTK
// shell's options for this desktop.
#include "platform/linux/desktop.h"
#include "platform/linux/shell/shell.h"
#include "shell/app.h"

namespace zvk::platform {

// Registers the file manager, desktop integration, tray, web-view
// tuning, media controls, secret store, launch at sign-in and restart after
// an update on `app`, and makes the desktop's file dialogs and the media
// stack's encoder of stored files the program's.
void install(App& app, const Identity& identity);

gtk::ShellOptions shell_options(const Identity& identity);

}  // namespace zvk::platform
