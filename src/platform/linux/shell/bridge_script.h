#pragma once
#include <string>
#include <string_view>

namespace zvk::gtk {

struct BridgeScriptValues {
  std::string invoke_key;
  std::string api_base;  // empty: the page keeps its build-time address
  std::string media_base;
};

// The document-start script that defines window.__ZVK__, the link opener and
// the native alert and confirm.
std::string bridge_script(const BridgeScriptValues& values);

// The script that hands one native event to the page's listeners. The payload
// (JSON text) goes in as one string that the page's JSON parser reads, so a
// large payload is scanned as a string, never compiled as a script's objects.
// A script of its own for each event, not one function body called with the
// payload as its argument: WebKitGTK keeps the arguments of every such call in
// this process for good, about the payload's size an event.
std::string event_script(std::string_view name, std::string_view payload_json);

}  // namespace zvk::gtk
