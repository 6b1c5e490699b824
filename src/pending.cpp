// Commands and setup steps whose modules have not landed yet. Each module
// removes its entries here when it brings its own.
#include "command_bodies.h"
#include "setup_steps.h"

namespace zvk {

namespace {
constexpr const char* kNotAvailable = "Команда пока недоступна.";
}

void spawn_update_check(Invocation& inv) { inv.responder.resolve(nullptr); }
void spawn_update_install(Invocation& inv) { inv.responder.reject(kNotAvailable); }


void setup_deep_links(App&) {}
Result<void> build_tray(App&) { return {}; }

}  // namespace zvk
