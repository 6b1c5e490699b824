#include "setup.h"

namespace zvk {

Result<void> setup_app(App& /*app*/) { return {}; }

}  // namespace zvk
