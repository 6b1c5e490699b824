#pragma once
// The edges a window without a system frame is resized by.
#include <gtk/gtk.h>

namespace zvk::gtk {

// Puts `content` into `window` under thin strips along its sides and squares
// at its corners that take no drawing, only the pointer: each shows its
// resize cursor and hands a press to the window manager (or to GDK's own
// resizing where there is none). While the window is maximised, tiled or
// full screen its edges are the screen's, and the strips are gone.
void add_with_resize_grips(GtkWindow* window, GtkWidget* content);

}  // namespace zvk::gtk
