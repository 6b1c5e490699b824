#pragma once
// The argument reader of command bodies: every read of a command's arguments
// and state at once, the first failed one becoming the command's rejection.
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/result.h"
#include "shell/invoke.h"

namespace zvk {

// The values of all `reads`, or nullopt once the page has been answered with
// the text of the first that failed, in the order given:
//   auto args = read_args(inv, invoke_app_handle(inv), command_bool_arg(inv, "playing"));
//   if (!args) return;
//   auto& [app, playing] = *args;
// Reads have no effects, so reading all of them answers as reading one after
// another and stopping at a failure would.
template <class... T>
std::optional<std::tuple<T...>> read_args(const Invocation& inv, Result<T>... reads) {
  const std::string* failure = nullptr;
  ((failure = failure ? failure : (reads.ok() ? nullptr : &reads.error_text())), ...);
  if (failure) {
    inv.responder.reject(*failure);
    return std::nullopt;
  }
  return std::tuple<T...>(std::move(reads).value()...);
}

}  // namespace zvk
