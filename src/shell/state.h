#pragma once
// Typed registry of the process-wide state objects. Each type is registered
// once and lives until the process ends; lookups hand out plain references.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "base/fatal.h"
#include "base/result.h"

namespace zvk {

std::string demangled_type_name(const char* mangled);

class StateRegistry {
 public:
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    auto result = insert(typeid(T), object);
    if (!result.ok()) base::fatal(result.error_text());
    return *object;
  }

  // Registers an existing object; the registry keeps it alive.
  template <class T>
  Result<void> try_manage(std::shared_ptr<T> object) {
    return insert(typeid(T), std::move(object));
  }

  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(typeid(T));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    if (T* object = try_get<T>()) return *object;
    base::fatal("state not managed for type '" + demangled_type_name(typeid(T).name()) + "'");
  }

 private:
  Result<void> insert(std::type_index type, std::shared_ptr<void> object);

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace zvk
