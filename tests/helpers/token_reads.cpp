// Reads the session token COUNT times from the session's secret service, one read after the
// other, and prints the last answer; meant to run under a leak checker:
//   valgrind --leak-check=full token_reads COUNT
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "app/config.h"
#include "app/session.h"
#include "platform/linux/secret_store.h"

int main(int argc, char** argv) {
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
  auto store = zvk::platform::make_secret_token_store(std::string(zvk::kIdentifier), zvk::session::kTokenUser);
  std::string last = "none";
  for (long i = 0; i < count; ++i) {
    std::promise<zvk::Result<std::optional<std::string>>> answer;
    store->get([&](zvk::Result<std::optional<std::string>> read) { answer.set_value(std::move(read)); });
    auto read = answer.get_future().get();
    if (!read.ok()) return 3;
    last = read.value().value_or("none");
  }
  std::printf("%s\n", last.c_str());
  return 0;
}
