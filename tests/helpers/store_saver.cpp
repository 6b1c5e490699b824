// Saves store states 0, 1, 2, ... to FOLDER/downloads.json until killed.
#include <cstdio>
#include <filesystem>

#include "downloads/store.h"
#include "downloads_store_states.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_saver FOLDER\n");
    return 2;
  }
  std::filesystem::path file = std::filesystem::path(argv[1]) / "downloads.json";
  for (unsigned k = 0;; ++k) {
    auto text = zvk::downloads::write_store(zvk::test::store_state(k));
    // A state that gives no text is skipped and a failed write is ignored, so the loop carries on
    // with the next number either way.
    if (text) (void)zvk::downloads::write_store_file(file, *text);
  }
}
