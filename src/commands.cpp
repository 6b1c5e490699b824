#include "commands.h"

namespace zvk {

bool invoke_handler(Invocation& /*inv*/) {
  // No own command is registered yet.
  return false;
}

}  // namespace zvk
