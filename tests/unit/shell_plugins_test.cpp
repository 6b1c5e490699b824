/*
 * Sends command messages as JSON through a zvk::Bridge and compares the reply text, mostly byte
 * for byte, with what the page is meant to read. Plugins joins a test app, a bridge, page events,
 * a recording host and page recovery; its call() wraps a command in a message, hands it to the
 * bridge and returns the reply. What a command asked for is then read from the host's list, the
 * delivered events or the app's events. These records grow within a test, so the order of calls
 * matters.
 */
#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/page_recovery.h"
#include "shell/plugins.h"
#include "support/test_app.h"

namespace {

// Records what the commands asked of the window and the desktop.
class RecordingHost : public zvk::PluginHost {
 public:
  void close_window() override { calls.push_back("close"); }
  void hide_window() override { calls.push_back("hide"); }
  void minimize_window() override { calls.push_back("minimize"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  // The answer is given before open_uri returns, so the reply is there as soon as handle_message
  // comes back. An empty open_error means success; any other text becomes the error.
  void open_uri(const std::string& uri, std::function<void(zvk::Result<void>)> done) override {
    calls.push_back("open " + uri);
    done(open_error.empty() ? zvk::Result<void>() : zvk::make_error(open_error));
  }
  // The prefix tells the two kinds of box apart in the log: "Готово" without confirm is recorded
  // as "alert Готово".
  void show_message(const std::string& text, bool confirm, std::function<void(bool)> done) override {
    calls.push_back((confirm ? "confirm " : "alert ") + text);
    done(accept);
  }
  void trace(const std::string& line) override { calls.push_back("trace " + line); }

  std::vector<std::string> calls;
  std::string open_error;
  bool accept = false;
};

struct Plugins {
  zvk::test::TestApp app;
  // call() writes this same key into its messages.
  zvk::Bridge bridge{app, "k"};
  std::vector<std::pair<std::string, std::string>> delivered;
  // The lambda captures this, so a Plugins object must stay where it was built. delivered is
  // declared earlier, so it exists before events and is destroyed after it.
  zvk::PageEvents events{[this](const std::string& n, const std::string& p) { delivered.emplace_back(n, p); }};
  RecordingHost host;
  zvk::PageRecovery recovery;

  Plugins() {
    zvk::add_shell_plugins(bridge, app, events, host);
    zvk::add_page_recovery_commands(bridge, recovery);
  }

  // The reply the page reads, as the bridge script receives it.
  std::string call(const std::string& command, zvk::Json args = zvk::Json::object()) {
    std::string message = zvk::Json{{"cmd", command}, {"key", "k"}, {"args", std::move(args)}}.dump();
    std::vector<std::string> replies;
    bridge.handle_message(message, {"main", true}, [&](std::string reply) { replies.push_back(std::move(reply)); });
    // An ASSERT cannot be used in a function that returns a value. If no reply came, the empty
    // string returned below makes the caller's comparison fail as well.
    EXPECT_EQ(replies.size(), 1u) << command;
    return replies.empty() ? "" : replies[0];
  }
};

TEST(ShellPlugins, WindowCommandsReachTheWindow) {
  Plugins p;
  const std::pair<const char*, const char*> cases[] = {
      {"plugin:window|close", "close"},
      {"plugin:window|hide", "hide"},
      {"plugin:window|minimize", "minimize"},
      {"plugin:window|toggle_maximize", "toggle_maximize"},
      {"plugin:window|start_dragging", "start_dragging"},
  };
  for (const auto& [command, action] : cases) {
    // Starting from an empty list lets the comparison show that this one command caused exactly
    // one action.
    p.host.calls.clear();
    EXPECT_EQ(p.call(command), R"({"ok":true,"value":null})") << command;
    EXPECT_EQ(p.host.calls, std::vector<std::string>{action}) << command;
  }
}

TEST(ShellPlugins, EventsFromThePageAndToIt) {
  Plugins p;
  // Nobody listens yet, so the event has to be held: the listen call below is what delivers it.
  // The payload is JSON text, which is why its quotes are part of the string.
  p.events.emit("zvk:navigate", "\"/search\"");
  EXPECT_EQ(p.call("plugin:event|listen", {{"event", "zvk:navigate"}, {"handler", 7}}), R"({"ok":true,"value":7})");
  ASSERT_EQ(p.delivered.size(), 1u);
  EXPECT_EQ(p.delivered[0].second, "\"/search\"");

  EXPECT_EQ(p.call("plugin:event|listen", {{"event", "zvk navigate"}}), R"({"ok":false,"error":"invalid event name"})");
  EXPECT_EQ(p.call("plugin:event|unlisten", {{"event", "zvk:navigate"}}), R"({"ok":true,"value":null})");
  // Emitted after unlisten, so the count of delivered events must stay at one.
  p.events.emit("zvk:navigate", "\"/home\"");
  EXPECT_EQ(p.delivered.size(), 1u);

  // What the page emits goes out as the program's own events do.
  p.app.events.clear();
  // Each round has one accepted event and one refused for its empty name, so two rounds leave two
  // entries in app.events.
  for (const char* command : {"plugin:event|emit", "plugin:event|emit_to"}) {
    EXPECT_EQ(p.call(command, {{"event", "zvk:quit-request"}, {"payload", {{"a", 1}}}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(p.call(command, {{"event", ""}}), R"({"ok":false,"error":"invalid event name"})");
  }
  ASSERT_EQ(p.app.events.size(), 2u);
  EXPECT_EQ(p.app.events[1], std::make_pair(std::string("zvk:quit-request"), zvk::Json{{"a", 1}}));
}

TEST(ShellPlugins, OpenerRepliesWithTheDesktopsAnswer) {
  Plugins p;
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "https://example.org/a"}}), R"({"ok":true,"value":null})");
  p.host.open_error = "no handler";
  EXPECT_EQ(p.call("plugin:opener|open_url", {{"url", "http://example.org/b"}}),
            R"({"ok":false,"error":"no handler"})");
  // The grant's scope refuses other schemes before the desktop is asked.
  EXPECT_FALSE(zvk::Json::parse(p.call("plugin:opener|open_url", {{"url", "mailto:a@example.org"}}))["ok"]);
  // Three calls leave two entries: the failed open is listed because the host records before it
  // answers, while the mailto address never got that far.
  EXPECT_EQ(p.host.calls, (std::vector<std::string>{"open https://example.org/a", "open http://example.org/b"}));
}

TEST(ShellPlugins, MessageBoxesAndThePagesMoment) {
  Plugins p;
  // The same question is asked twice with only this flag changed, so the reply's value must come
  // from the host's answer.
  p.host.accept = true;
  EXPECT_EQ(p.call("shell:dialog|confirm", {{"message", "Обновить?"}}), R"({"ok":true,"value":true})");
  p.host.accept = false;
  EXPECT_EQ(p.call("shell:dialog|confirm", {{"message", "Обновить?"}}), R"({"ok":true,"value":false})");
  EXPECT_EQ(p.call("shell:dialog|alert", {{"message", "Готово"}}), R"({"ok":true,"value":null})");
  // A number is no message text: the command fails, and the host's list below has no entry for it.
  EXPECT_FALSE(zvk::Json::parse(p.call("shell:dialog|alert", {{"message", 3}}))["ok"]);
  EXPECT_EQ(p.call("shell:page|interactive"), R"({"ok":true,"value":null})");
  EXPECT_EQ(p.host.calls, (std::vector<std::string>{"confirm Обновить?", "confirm Обновить?", "alert Готово",
                                                    "trace page-interactive"}));
}

TEST(ShellPlugins, ThePagesPlaceForAPageBroughtBack) {
  Plugins p;
  EXPECT_EQ(p.call("shell:page|resume"), R"({"ok":true,"value":null})");
  EXPECT_EQ(p.call("shell:page|keep", {{"place", {{"activeKey", "k1"}, {"position", 3}}}}),
            R"({"ok":true,"value":null})");
  // What is not a small object leaves the kept place as it was.
  const zvk::Json refused[] = {zvk::Json::object(), zvk::Json{{"place", "k2"}},
                               zvk::Json{{"place", {{"pad", std::string(5000, 'x')}}}}};
  // The three refused forms are no place at all, a place that is a string, and an object made too
  // large by 5000 characters of padding.
  for (const auto& args : refused) {
    EXPECT_FALSE(zvk::Json::parse(p.call("shell:page|keep", args))["ok"]) << args.dump().substr(0, 40);
  }
  // After the loss is reported, the first resume returns the place kept before the refused
  // attempts. The second returns null, because a place is handed out once.
  p.recovery.lost(zvk::PageRecovery::Clock::now());
  EXPECT_EQ(p.call("shell:page|resume"), R"({"ok":true,"value":{"activeKey":"k1","position":3}})");
  EXPECT_EQ(p.call("shell:page|resume"), R"({"ok":true,"value":null})");
}

// Returning false tells the bridge that the command is unknown, which it turns into the "not
// found" error. The keys are written with b before a on purpose: a JSON object that sorts its keys
// would swap them, so the order shows that the text was not rebuilt.
bool written_reply(zvk::Invocation& inv) {
  if (inv.name != "ordered") return false;
  inv.responder.resolve_text(R"({"b":1,"a":2})");
  return true;
}

TEST(BridgeMessage, RepliesAsTheBridgeScriptReadsThem) {
  zvk::test::TestApp app;
  zvk::Bridge bridge(app, "k");
  bridge.set_invoke_handler(written_reply);
  const std::pair<std::string, std::string> cases[] = {
      // A value the command wrote itself passes unchanged.
      {R"({"cmd":"ordered","key":"k","args":{}})", R"({"ok":true,"value":{"b":1,"a":2}})"},
      {R"({"cmd":"other","key":"k","args":{}})", R"({"ok":false,"error":"Command other not found"})"},
      {R"({"key":"k"})", R"({"ok":false,"error":"malformed command"})"},
      {"not json", R"({"ok":false,"error":"malformed command"})"},
  };
  for (const auto& [message, expected] : cases) {
    std::vector<std::string> replies;
    bridge.handle_message(message, {"main", true}, [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies, std::vector<std::string>{expected}) << message;
  }
}

}  // namespace
