// Commands and setup steps whose modules have not landed yet. Each module
// removes its entries here when it brings its own.
#include "command_bodies.h"
#include "setup_steps.h"

namespace zvk {

namespace {
constexpr const char* kNotAvailable = "Команда пока недоступна.";
}

}  // namespace zvk
