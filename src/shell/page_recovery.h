#pragma once
// Bringing the page back when its web process ends under it (a crash, a kill,
// the memory limit). The page hands over the listener's place as it changes;
// after a loss the shell loads the page again and the new page takes that
// place up, once. A web process that keeps ending is not brought back in a
// loop: past kMaxReloads losses within kWindow the shell shows a message with
// a way to try again instead. Main thread only.
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zvk {

class Bridge;

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxReloads = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(3);
  // A place is a small object; anything larger is refused.
  static constexpr size_t kMaxPlaceBytes = 4096;

  // The page's latest place: an object the next page reads back as it was.
  Result<void> keep(Json place);
  // The web process ended at `now`: true to load the page again, false when
  // it has ended too often and the message is due.
  bool lost(Clock::time_point now);
  // For the first page that asks after a loss: the last place kept (an empty
  // object when none was); null for any other page.
  Json take();

 private:
  Json place_ = Json::object();
  bool pending_ = false;
  std::deque<Clock::time_point> reloads_;
};

// The page's commands: "shell:page|keep" with `place`, "shell:page|resume".
void add_page_recovery_commands(Bridge& bridge, PageRecovery& recovery);

// The page shown in the player's place once it is not brought back again: it
// says so and offers to load `page_uri` again (no script needed for that).
std::string stopped_page_html(std::string_view page_uri);

}  // namespace zvk
