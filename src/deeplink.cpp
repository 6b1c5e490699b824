#include "deeplink.h"

#include "shell/app.h"

namespace zvk::deeplink {

void on_second_instance(App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  // The link handling of a second launch comes with the deep-link module; the
  // window is shown either way.
  if (MainWindow* window = app.main_window()) {
    window->show();
    window->unminimize();
    window->set_focus();
  }
}

}  // namespace zvk::deeplink
