#pragma once
// The sequence of stores the crash-test saver writes: state k is fully
// determined by k, so a reader can tell whether a file holds one of them.
#include <string>

#include "downloads/store.h"

namespace zvk::test {

inline downloads::Data store_state(unsigned k) {
  downloads::Data data;
  for (unsigned i = 0; i < 40 + k % 60; ++i) {
    data.tracks.push_back(Json{{"id", "t" + std::to_string(i)},
                               {"state", k},
                               {"title", std::string(400 + (k * 7 + i) % 300, static_cast<char>('a' + (k + i) % 26))}});
  }
  for (unsigned i = 0; i < k % 17; ++i) {
    data.jobs.push_back(downloads::Job{"job-" + std::to_string(k) + "-" + std::to_string(i), Json{{"id", "x"}},
                                       "queued", (k % 100) + 0.5, k, std::nullopt});
  }
  return data;
}

}  // namespace zvk::test
