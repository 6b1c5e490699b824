#pragma once
#include "shell/invoke.h"

namespace zvk {

// The dispatcher of the page's own commands. True when the name is one of
// ours (the reply then goes through the invocation); false otherwise, and the
// shell answers "Command {} not found".
bool invoke_handler(Invocation& inv);

}  // namespace zvk
