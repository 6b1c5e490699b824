/*
 * Registers handlers that pass page calls on to the event list, the app or the desktop host,
 * rejecting a call whose text argument cannot be read. Opening an address and asking for a
 * confirmation answer from the host's callback; the others answer before the handler returns. The
 * handlers hold `events`, `app` and `host` by reference, so these must live as long as the
 * handlers can run.
 */
#include "shell/plugins.h"

#include "shell/app.h"

namespace zvk {

void add_shell_plugins(Bridge& bridge, App& app, PageEvents& events, PluginHost& host) {
  bridge.add_plugin("plugin:event|listen", [&events](const BridgeCall& call, Responder r) {
    auto name = plugin_text_arg(call, "event");
    if (!name) return r.reject(name.error_text());
    if (!valid_event_name(*name)) return r.reject("invalid event name");
    events.listen(*name);
    // Gives the page its own "handler" value back, or null when it sent none.
    r.resolve(call.args.value("handler", Json()));
  });
  bridge.add_plugin("plugin:event|unlisten", [&events](const BridgeCall& call, Responder r) {
    auto name = plugin_text_arg(call, "event");
    if (!name) return r.reject(name.error_text());
    events.unlisten(*name);
    r.resolve(nullptr);
  });
  auto emit_from_page = [&app](const BridgeCall& call, Responder r) {
    auto name = plugin_text_arg(call, "event");
    if (!name) return r.reject(name.error_text());
    if (!valid_event_name(*name)) return r.reject("invalid event name");
    app.emit(*name, call.args.value("payload", Json()));
    r.resolve(nullptr);
  };
  bridge.add_plugin("plugin:event|emit", emit_from_page);
  // The shared handler reads no target, so this sends the event just as emit does.
  bridge.add_plugin("plugin:event|emit_to", emit_from_page);

  // One handler body serves the five window commands through a member pointer. `bridge` is needed
  // only while registering; the stored handler copies `action`, which ends with this call.
  auto window_command = [&bridge, &host](std::string command, void (PluginHost::*action)()) {
    bridge.add_plugin(std::move(command), [&host, action](const BridgeCall&, Responder r) {
      (host.*action)();
      r.resolve(nullptr);
    });
  };
  window_command("plugin:window|close", &PluginHost::close_window);
  window_command("plugin:window|hide", &PluginHost::hide_window);
  window_command("plugin:window|minimize", &PluginHost::minimize_window);
  window_command("plugin:window|toggle_maximize", &PluginHost::toggle_maximize);
  window_command("plugin:window|start_dragging", &PluginHost::start_dragging);

  bridge.add_plugin("plugin:opener|open_url", [&host](const BridgeCall& call, Responder r) {
    auto url = plugin_text_arg(call, "url");
    if (!url) return r.reject(url.error_text());
    // The callback keeps its own copy of the responder, as the answer may come after this handler
    // has returned.
    host.open_uri(*url, [r](Result<void> opened) { r.reply(opened); });
  });
  bridge.add_plugin("shell:dialog|alert", [&host](const BridgeCall& call, Responder r) {
    auto message = plugin_text_arg(call, "message");
    if (!message) return r.reject(message.error_text());
    // The page is not kept waiting for the box to close, so the callback has nothing to do.
    host.show_message(*message, false, [](bool) {});
    r.resolve(nullptr);
  });
  bridge.add_plugin("shell:dialog|confirm", [&host](const BridgeCall& call, Responder r) {
    auto message = plugin_text_arg(call, "message");
    if (!message) return r.reject(message.error_text());
    // A declined confirmation resolves with false; it is not a rejection.
    host.show_message(*message, true, [r](bool ok) { r.resolve(ok); });
  });
  // The page shows its first whole view: a moment of start-up timing.
  bridge.add_plugin("shell:page|interactive", [&host](const BridgeCall&, Responder r) {
    host.trace("page-interactive");
    r.resolve(nullptr);
  });
}

}  // namespace zvk
