#pragma once
// The page's own commands: one table of names and bodies (commands.cpp); each
// body lives with its subsystem.
#include "shell/invoke.h"

namespace zvk {

// The dispatcher of the page's own commands. True when the name is one of
// ours (the reply then goes through the invocation); false otherwise, and the
// shell answers "Command {} not found".
bool invoke_handler(Invocation& inv);

}  // namespace zvk
