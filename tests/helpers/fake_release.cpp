// A new release of the program as the updater's tests offer it: answers
// "--version" and ends; started otherwise, it writes the path it was started
// as to "started" in the folder above its own.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("ZVK 2.0.1");
    return 0;
  }
  std::string self = argv[0];
  std::string folder = self.substr(0, self.rfind('/'));
  std::string marker = folder.substr(0, folder.rfind('/')) + "/started";
  // Whole or not at all: the test waits for the name.
  std::FILE* out = std::fopen((marker + ".part").c_str(), "w");
  if (!out) return 1;
  std::fprintf(out, "%s\n", argv[0]);
  std::fclose(out);
  return std::rename((marker + ".part").c_str(), marker.c_str()) == 0 ? 0 : 1;
}
