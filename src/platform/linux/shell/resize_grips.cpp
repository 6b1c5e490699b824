/*
 * Lays eight invisible event boxes over the window's content, each tied to one window edge or
 * corner. A box's alignment decides both where it lies and which way it stretches, and a primary
 * press on it starts a resize drag for its edge. A handler for window state changes hides or shows
 * all the boxes together.
 */
#include "platform/linux/shell/resize_grips.h"

namespace zvk::gtk {

namespace {

// Thin enough to leave the page its clicks, wide enough to find; the
// corners reach further along both sides, as a hand aims less exactly there.
constexpr int kSide = 5;
constexpr int kCorner = 14;

// `across` and `down` are the horizontal and vertical alignment in the overlay: FILL runs along
// that direction, START and END hold to one end. `cursor` must be a string that lives on, since
// the realize handler keeps the bare pointer.
struct Grip {
  GdkWindowEdge edge;
  GtkAlign across;
  GtkAlign down;
  const char* cursor;
};

// Corners last: they lie above the sides they cross.
constexpr Grip kGrips[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};

// Any one of these bits is enough to hide the grips.
constexpr GdkWindowState kEdgesElsewhere =
    static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);

GtkWidget* new_grip(const Grip& grip) {
  GtkWidget* box = gtk_event_box_new();
  // An input-only window over the page: nothing of the page is painted over.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
  gtk_widget_set_halign(box, grip.across);
  gtk_widget_set_valign(box, grip.down);
  // A corner is a grip that fills neither direction. The top side has FILL and START, so it asks
  // for width -1 (no minimum, stretched by the alignment) and height 5; the top left corner has
  // START twice and asks for 14 by 14.
  bool corner = grip.across != GTK_ALIGN_FILL && grip.down != GTK_ALIGN_FILL;
  int width = corner ? kCorner : grip.across == GTK_ALIGN_FILL ? -1 : kSide;
  int height = corner ? kCorner : grip.down == GTK_ALIGN_FILL ? -1 : kSide;
  gtk_widget_set_size_request(box, width, height);
  // The cursor is set here because the widget has no window before it is realized.
  g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer name) {
                     // The overlay gives each of its layers a window of the layer's
                     // size; the input-only one inside takes that window's cursor.
                     GdkCursor* cursor =
                         gdk_cursor_new_from_name(gtk_widget_get_display(widget), static_cast<const char*>(name));
                     gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
                     if (cursor) g_object_unref(cursor);
                   }),
                   const_cast<char*>(grip.cursor));
  g_signal_connect(
      box, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer edge) -> gboolean {
        // GTK also sends double and triple presses as events of their own; these and the other
        // buttons are passed on, so one press starts one drag.
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
        // The drag needs positions on the screen, not in the box, and the time of the press that
        // began it.
        gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)),
                                     static_cast<GdkWindowEdge>(GPOINTER_TO_INT(edge)), event->button,
                                     static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
        return TRUE;
      }),
      GINT_TO_POINTER(grip.edge));
  return box;
}

}  // namespace

// `content` is not shown here; its visibility stays with the caller.
void add_with_resize_grips(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  for (const Grip& grip : kGrips) {
    GtkWidget* box = new_grip(grip);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(box);
  }
  gtk_widget_show(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Tied to the overlay's life: the handler goes when the overlay does, so it never sees a dead
  // pointer.
  g_signal_connect_object(window, "window-state-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer overlay) -> gboolean {
                            // Tests the whole new state, not what changed: a window that leaves
                            // full screen but is still maximised keeps its grips hidden.
                            bool shown = (event->new_window_state & kEdgesElsewhere) == 0;
                            GtkWidget* content = gtk_bin_get_child(GTK_BIN(overlay));
                            GList* layers = gtk_container_get_children(GTK_CONTAINER(overlay));
                            for (GList* it = layers; it; it = it->next) {
                              // The list holds the page content too, which must stay visible.
                              if (it->data != content) gtk_widget_set_visible(GTK_WIDGET(it->data), shown);
                            }
                            g_list_free(layers);
                            // Lets other handlers of the same event run.
                            return FALSE;
                          }),
                          overlay, static_cast<GConnectFlags>(0));
}

}  // namespace zvk::gtk
