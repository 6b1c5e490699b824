/*
 * Moves queued jobs into worker tasks while slots are free. The map core.running is both the slot
 * count and the guard against starting a job twice: the pump enters a cancel signal there, marks
 * the job as downloading, spawns its worker and at the end tells the page. All of it reads and
 * writes core, so the downloads mutex must be held; the resume task takes it itself.
 */
#include "downloads/pump.h"

#include <algorithm>

#include "downloads/worker.h"

namespace zvk::downloads {

namespace {

std::vector<std::string> next_queued_job_ids(const Core& core, std::size_t count) {
  std::vector<std::string> ids;
  for (const Job& job : core.data.jobs) {
    if (ids.size() >= count) break;
    // A job queued again while its id is still in running is passed over, so two workers never
    // share one job.
    if (job.status == JobState::Queued && !core.running.contains(job.id)) ids.push_back(job.id);
  }
  return ids;
}

Job* find_job(Data& data, const std::string& id) {
  auto it = std::find_if(data.jobs.begin(), data.jobs.end(), [&](const Job& job) { return job.id == id; });
  return it == data.jobs.end() ? nullptr : &*it;
}

rt::Task<void> download_worker_task(App* app, std::shared_ptr<Downloads> downloads, std::string id,
                                    std::shared_ptr<rt::CancelSignal> cancel) {
  co_await run_download_job(*app, std::move(downloads), std::move(id), std::move(cancel));
}

}  // namespace

void pump_download_queue(App& app, const std::shared_ptr<Downloads>& downloads) {
  Core& core = downloads->core;
  // Comparing first keeps the unsigned subtraction from wrapping: 2 running leave 1 free, 3 leave
  // 0.
  std::size_t free = core.running.size() >= kMaxWorkers ? 0 : kMaxWorkers - core.running.size();
  // Once the program quits, queued jobs wait for the next start.
  if (rt::closing()) free = 0;
  for (const std::string& id : next_queued_job_ids(core, free)) {
    auto cancel = std::make_shared<rt::CancelSignal>();
    core.running[id] = cancel;
    if (Job* job = find_job(core.data, id)) {
      job->status = JobState::Downloading;
      job->error.reset();
    }
    rt::spawn_task(download_worker_task(&app, downloads, id, cancel));
  }
  // Sent even when nothing was started, so a change the caller made to the jobs still reaches the
  // page.
  notify_downloads(app, downloads);
}

rt::Task<void> resume_downloads_task(App& app, std::shared_ptr<Downloads> downloads) {
  auto guard = co_await downloads->mutex.lock();
  pump_download_queue(app, downloads);
}

}  // namespace zvk::downloads
