#pragma once
#include <string>

namespace zvk::gtk {

struct BridgeScriptValues {
  std::string invoke_key;
  std::string api_base;  // empty: the page keeps its build-time address
  std::string media_base;
};

// The document-start script that defines window.__ZVK__, the link opener and
// the native alert and confirm.
std::string bridge_script(const BridgeScriptValues& values);

// The script that hands one native event to the page's listeners.
std::string event_script(const std::string& name, const std::string& payload_json);

}  // namespace zvk::gtk
