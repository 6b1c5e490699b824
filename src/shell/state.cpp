/*
 * Makes type names readable for error messages and adds objects to the registry, one per type,
 * under its mutex.
 */
#include "shell/state.h"

#include <cxxabi.h>

#include <cstdlib>

namespace zvk {

std::string demangled_type_name(const char* mangled) {
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : mangled;
  // The demangler allocates with malloc; after a failure the pointer is null, which free accepts.
  std::free(name);
  return out;
}

Result<void> StateRegistry::insert(std::type_index type, std::shared_ptr<void> object) {
  std::lock_guard lock(mutex_);
  if (objects_.contains(type)) {
    return make_error("state for type '" + demangled_type_name(type.name()) + "' is already being managed");
  }
  objects_.emplace(type, std::move(object));
  return {};
}

}  // namespace zvk
