#pragma once
// Caches of texts written once per id, shared by the page form and the store.
#include <string>
#include <unordered_map>

namespace zvk::downloads {

// Drops the entries of ids no longer present once they outnumber the present ones.
template <class Value, class Range, class IdOf>
void prune_cache(std::unordered_map<std::string, Value>& cache, const Range& present, IdOf id_of) {
  if (cache.size() <= 2 * present.size() + 16) return;
  std::unordered_map<std::string, Value> kept;
  for (const auto& item : present) {
    if (auto it = cache.find(id_of(item)); it != cache.end()) kept.emplace(it->first, std::move(it->second));
  }
  cache = std::move(kept);
}

}  // namespace zvk::downloads
