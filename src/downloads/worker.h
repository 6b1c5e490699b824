#pragma once
// The download worker: one job from "downloading" to its outcome.
#include <cstdint>
#include <memory>
#include <string>

#include "base/runtime.h"
#include "downloads/state.h"
#include "shell/app.h"

namespace zvk::downloads {

// One job from "downloading" to its outcome: attempts, files, store, pump.
// A quit that cuts its audio off leaves the job as the store has it, to
// resume at the next start.
rt::Task<void> run_download_job(App& app, std::shared_ptr<Downloads> downloads, std::string job_id,
                                std::shared_ptr<rt::CancelSignal> cancel);

// What a successful attempt leaves in the temporary file.
struct Attempt {
  std::string mime;
  std::uint64_t bytes = 0;
};

}  // namespace zvk::downloads
