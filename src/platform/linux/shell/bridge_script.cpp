/*
 * Builds the two kinds of JavaScript the native side runs in the page: one bootstrap script and
 * one small script per event. The bootstrap is a fixed template whose markers are filled with JSON
 * values. Its `listen` keeps page handlers in a map by event name, and a later event script
 * reaches them through `__dispatch`, so the bootstrap must have run in a page before events can
 * arrive there.
 */
#include "platform/linux/shell/bridge_script.h"

#include "base/json.h"

namespace zvk::gtk {

namespace {
// The markers stand without quotes because the JSON put in their place brings its own. A handler
// enters the map before the native side is told, so an event that comes ahead of the answer is
// still delivered; a failed registration takes it out again. `__dispatch` walks a copy of the
// handlers, so one may unlisten while it runs, and one that throws does not stop the rest.
// `confirm` gives a promise here, so page code has to await it.
constexpr const char* kScript = R"JS((() => {
  if (window.__ZVK__) return;
  const KEY = __KEY__;
  const channel = window.webkit.messageHandlers.zvk;
  const call = (cmd, args) => {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = JSON.stringify({ cmd, key: KEY, bytes, args: bytes || args === undefined ? {} : args });
    return channel.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  const listeners = new Map();
  let nextId = 1;
  const api = {
    platform: 'linux',
    apiBase: __API_BASE__,
    mediaBase: __MEDIA_BASE__,
    invoke: (cmd, args) => call(String(cmd), args),
    listen(event, handler) {
      const name = String(event);
      const id = nextId++;
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Map()));
      set.set(id, handler);
      return call('plugin:event|listen', { event: name, handler: id }).then(
        () => () => {
          if (!set.delete(id)) return Promise.resolve();
          return call('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
        },
        (error) => {
          set.delete(id);
          throw error;
        });
    },
    __dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of [...set.values()]) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
  Object.defineProperty(window, '__ZVK__', { value: Object.freeze(api), writable: false, configurable: false });

  // Links that would open a new browsing context go to the system's handler.
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.target instanceof Element ? event.target.closest('a') : null;
    if (!anchor || !anchor.href) return;
    const base = document.querySelector('base[target]');
    const target = anchor.target || (base ? base.target : '');
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    call('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  }, true);

  window.alert = (message) => {
    call('shell:dialog|alert', { message: String(message ?? '') }).catch(() => {});
  };
  window.confirm = (message) => call('shell:dialog|confirm', { message: String(message ?? '') });
})();
)JS";

// Replaces the first occurrence only, so a marker may stand once in the template; a marker that is
// not found leaves the text as it was.
void replace(std::string& text, const std::string& marker, const std::string& value) {
  auto pos = text.find(marker);
  if (pos != std::string::npos) text.replace(pos, marker.size(), value);
}
}  // namespace

std::string bridge_script(const BridgeScriptValues& values) {
  std::string script = kScript;
  replace(script, "__KEY__", Json(values.invoke_key).dump());
  // An empty address becomes the bare word null, giving `apiBase: null`, which the page can tell
  // from a string. An empty media base stays a string, "".
  replace(script, "__API_BASE__", values.api_base.empty() ? "null" : Json(values.api_base).dump());
  replace(script, "__MEDIA_BASE__", Json(values.media_base).dump());
  return script;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  // A JSON string is a JavaScript string literal too; text that is not UTF-8
  // is replaced, as the page could not read it either.
  auto literal = [](std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  // The payload is quoted once more: the payload {"a":1} becomes JSON.parse("{\"a\":1}"). In a
  // document where the bootstrap has not run the script does nothing.
  return "if (window.__ZVK__) window.__ZVK__.__dispatch(" + literal(name) + ", JSON.parse(" + literal(payload_json) +
         "));";
}

}  // namespace zvk::gtk
