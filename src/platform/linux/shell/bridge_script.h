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

// The body of the function that hands one native event to the page's
// listeners, called with the arguments `name` and `payload` (the payload's
// JSON text). One body for every event: the engine compiles it once, and a
// large payload is read by the JSON parser instead of being compiled as a
// script of its own each time.
extern const char* const kEventFunctionBody;

}  // namespace zvk::gtk
