#pragma once
// File dialogs. A dialog is shown on the main thread without blocking its
// loop; the task that asked for it waits for the answer. The platform layer
// hands its backend in at start-up; tests hand in one that scripts the answers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "shell/app.h"

namespace zvk {

struct DialogFilter {
  std::string name;
  // Without the dot, matched without regard to case.
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { OpenFile, OpenFiles, SaveFile };
  Kind kind = Kind::OpenFile;
  std::vector<DialogFilter> filters;
  // The file name a save dialog suggests.
  std::string suggested_name;
};

// The chosen entries (file URIs or absolute paths) in the dialog's order;
// none when the dialog was cancelled.
using DialogAnswer = std::optional<std::vector<std::string>>;

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // Runs on the main thread; calls `done` exactly once, later or at once.
  virtual void show(const DialogRequest& request, std::function<void(DialogAnswer)> done) = 0;
};

// Replaces the backend for this process; with none, every dialog counts as
// cancelled.
void set_dialog_backend(std::shared_ptr<DialogBackend> backend);

// Shows the dialog through the main thread and resumes when it closes. A
// dialog that cannot be shown (the event loop is gone, no backend) counts as
// cancelled.
rt::Task<DialogAnswer> show_dialog(App& app, DialogRequest request);

// A dialog entry as a local file path; an error for anything else.
Result<std::string> dialog_path_to_path(const std::string& entry);

}  // namespace zvk
