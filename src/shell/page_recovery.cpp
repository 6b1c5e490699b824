/*
 * Keeps the place the page last reported, decides after each loss whether the page is loaded
 * again, and builds the message page for when it is not. A loss marks the place as due; the next
 * resume call collects it and clears the mark, while the place itself stays until a newer one
 * replaces it. Both bridge commands work on one PageRecovery, which is how a place stored by one
 * page reaches its successor.
 */
#include "shell/page_recovery.h"

#include <utility>

#include "shell/bridge.h"

namespace zvk {

Result<void> PageRecovery::keep(Json place) {
  if (!place.is_object()) return make_error(invalid_type_text(place, "an object"));
  // The limit applies to the serialized text in bytes. A refused place leaves the former one in
  // force.
  if (dump_lossy(place).size() > kMaxPlaceBytes) return make_error("place too large");
  place_ = std::move(place);
  return {};
}

bool PageRecovery::lost(Clock::time_point now) {
  // Set before the limit is checked, so a page loaded by hand from the message still gets the
  // place back.
  pending_ = true;
  while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
  // Only granted reloads are recorded. Losses at 0:00, 1:00 and 2:00 reload; one at 2:30 is
  // refused and not recorded; one at 3:00 finds the first expired and reloads again.
  if (reloads_.size() >= static_cast<size_t>(kMaxReloads)) return false;
  reloads_.push_back(now);
  return true;
}

Json PageRecovery::take() {
  if (!std::exchange(pending_, false)) return nullptr;
  // Returned as a copy, so a second loss before the next keep still has a place to give back.
  return place_;
}

void add_page_recovery_commands(Bridge& bridge, PageRecovery& recovery) {
  // Both handlers hold `recovery` by reference, so it must outlive them.
  bridge.add_plugin("shell:page|keep", [&recovery](const BridgeCall& call, Responder r) {
    auto place = call.args.find("place");
    // A missing argument becomes null, which keep refuses because it is not an object.
    r.reply(recovery.keep(place == call.args.end() ? Json() : *place));
  });
  bridge.add_plugin("shell:page|resume", [&recovery](const BridgeCall&, Responder r) { r.resolve(recovery.take()); });
}

namespace {

// Goes through the text once, so the ampersands it writes are not escaped again. Single quotes
// pass unchanged: the result fits only between double quotes.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The window has no frame of the system's: the bar moves, minimises and
// closes it as the player's own title bar does.
constexpr std::string_view kStoppedPageHead = R"HTML(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>ZVK</title><style>
html, body { height: 100%; margin: 0; background: #0b0b0d; color: #fff; font: 15px/1.5 'Onest', sans-serif; }
body { display: flex; flex-direction: column; user-select: none; }
.bar { height: 42px; flex: none; display: flex; justify-content: flex-end; }
.bar button { width: 46px; border: 0; background: none; color: inherit; font-size: 16px; cursor: pointer; }
.bar button:hover { background: #252229; }
.bar .close:hover { background: #bb324a; }
main { flex: 1; display: flex; flex-direction: column; align-items: center; justify-content: center; padding: 24px; text-align: center; }
h1 { font-size: 22px; font-weight: 500; margin: 0; }
p { max-width: 480px; color: rgba(255, 255, 255, 0.62); margin: 16px 0 24px; }
a { padding: 12px 20px; border-radius: 24px; background: #a855f7; color: #fff; text-decoration: none; }
a:hover { background: #c084fc; }
</style></head><body>
<div class="bar"><button class="minimize" aria-label="Свернуть окно">&#x2013;</button><button class="close" aria-label="Закрыть окно">&#x2715;</button></div>
<main role="alert"><h1>Плеер остановлен</h1>
<p>Страница плеера несколько раз подряд завершилась сбоем, и ZVK больше не перезапускает её сам. Загрузки, значок в трее и вход в аккаунт сохранены.</p>
<a class="retry" href=")HTML";

// Begins by closing the href quote that the head leaves open. The script serves the bar alone;
// without the bridge object it stops at once and the link still works.
constexpr std::string_view kStoppedPageTail = R"HTML(">Попробовать снова</a></main>
<script>
(() => {
  const shell = window.__ZVK__;
  if (!shell) return;
  const call = (cmd) => shell.invoke(cmd, { label: 'main' }).catch(() => {});
  document.querySelector('.minimize').onclick = () => call('plugin:window|minimize');
  document.querySelector('.close').onclick = () => call('plugin:window|close');
  document.querySelector('.bar').addEventListener('mousedown', (event) => {
    if (event.button === 0 && !event.target.closest('button')) call('plugin:window|start_dragging');
  });
})();
</script></body></html>
)HTML";

}  // namespace

std::string stopped_page_html(std::string_view page_uri) {
  std::string html(kStoppedPageHead);
  html += html_attribute(page_uri);
  html += kStoppedPageTail;
  return html;
}

}  // namespace zvk
