#pragma once
#include "shell/app.h"

namespace zvk {

// Links given at start, the new-link listener and the scheme registration.
void setup_deep_links(App& app);

}  // namespace zvk
