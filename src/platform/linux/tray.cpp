/*
 * Builds the tray from a TraySpec in three stages: the session bus connection, a GTK menu with one
 * widget per item, and the indicator that shows the menu. A heap-allocated Tray holds the spec,
 * and the click handlers reach the spec's on_menu through it, so it has to outlive the menu. A
 * stage that fails ends the call with an error naming what could not be made.
 */
#include "platform/linux/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace zvk::platform {

namespace {

struct Tray {
  TraySpec spec;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

struct ItemData {
  Tray* tray;
  std::string id;
};

}  // namespace

Result<void> IndicatorTray::create_tray(TraySpec spec) {
  // The indicator and its menu share the program's session bus connection,
  // which must exist before they do.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return make_error("tray: " + message);
  }
  g_object_unref(bus);  // the shared connection stays open for the process

  // The spec is moved in here, so everything below reads tray->spec and not the parameter.
  auto* tray = new Tray{std::move(spec)};
  tray->menu = gtk_menu_new();
  if (!tray->menu) return make_error("tray: cannot create the menu");
  // A new menu carries a floating reference; sinking it makes this code an owner, whatever the
  // indicator does with its own.
  g_object_ref_sink(tray->menu);
  GtkWidget* secondary = nullptr;
  for (const auto& item : tray->spec.items) {
    GtkWidget* widget =
        item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return make_error("tray: cannot create the menu item " + item.id);
    gtk_widget_set_sensitive(widget, TRUE);
    if (!item.separator) {
      // Each clickable item gets its own ItemData, which GLib deletes through the destroy callback
      // once the signal connection goes away. Separators get neither data nor a handler.
      auto* data = new ItemData{tray, item.id};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* d = static_cast<ItemData*>(p);
            if (d->tray->spec.on_menu) d->tray->spec.on_menu(d->id);
          }),
          data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
      // If several items share the id, the last one wins; with no match secondary stays null and
      // no such target is set.
      if (item.id == tray->spec.secondary_activate_id) secondary = widget;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
  }

  // The pointer leads into tray->spec, so it stays valid for the calls below; without an icon name
  // the indicator is created with an empty one.
  const char* icon = tray->spec.icon_name ? tray->spec.icon_name->c_str() : "";
  tray->indicator =
      tray->spec.icon_dir
          ? app_indicator_new_with_path(tray->spec.id.c_str(), icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                        tray->spec.icon_dir->c_str())
          : app_indicator_new(tray->spec.id.c_str(), icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) return make_error("tray: cannot create the indicator");
  app_indicator_set_title(tray->indicator, tray->spec.title.c_str());
  if (tray->spec.icon_name) app_indicator_set_icon_full(tray->indicator, icon, tray->spec.title.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  if (secondary) app_indicator_set_secondary_activate_target(tray->indicator, secondary);
  // A new indicator starts out passive, which keeps it hidden, so it is activated last, when
  // title, icon and menu are in place.
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The tray lives as long as the program: `tray` is never freed.
  return {};
}

}  // namespace zvk::platform
