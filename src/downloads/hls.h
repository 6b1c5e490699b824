#pragma once
// HLS downloads: the playlists fetched, the segments appended to the file.
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "downloads/state.h"
#include "downloads/worker.h"
#include "shell/app.h"

namespace zvk::downloads {

// Fetches an HLS stream into `temp_path` (the worker's temporary file).
rt::Task<Result<Attempt>> download_hls(App& app, std::shared_ptr<Downloads> downloads, std::string link,
                                       std::filesystem::path temp_path, std::string job_id,
                                       std::shared_ptr<rt::CancelSignal> cancel);

}  // namespace zvk::downloads
