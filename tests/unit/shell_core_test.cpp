/*
 * Checks the native side of the page bridge and the pieces around it, mostly by comparing tables
 * of inputs with exact results. A command arrives as JSON text, is read into a BridgeCall, and
 * reaches a plugin handler or the program's own handler only if its key, origin and grant allow
 * it; the answer goes back through a Responder. The remaining tests cover the state registry,
 * events held for a page that does not listen yet, the configuration built for a service address,
 * and loopback media requests. The tests share no state except counted_calls, which its test sets
 * to zero before counting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "base/json_text.h"
#include "shell/bridge.h"
#include "shell/local_media.h"
#include "shell/permissions.h"
#include "shell/state.h"
#include "shell/z85.h"
#include "support/test_app.h"

namespace {

TEST(Z85, EncodesKnownVectorsBigEndian) {
  // The reference vector of the Z85 definition.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Each four bytes are read as one big-endian number and written as five base-85 digits.
  // 0x864FD26F is 2253378159, whose digits 43, 14, 21, 21, 24 spell "Hello"; the other byte order
  // would give different text.
  EXPECT_EQ(zvk::z85_encode(hello), "HelloWorld");
  const std::uint8_t zeros[4] = {};
  // Leading zero digits are kept, so four bytes make five characters whatever their value.
  EXPECT_EQ(zvk::z85_encode(zeros), "00000");
  const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The largest group, 4294967295, has the digits 82, 23, 54, 12, 0. It shows that the arithmetic
  // holds over the full unsigned 32-bit range and that the symbols near the end of the alphabet
  // are right.
  EXPECT_EQ(zvk::z85_encode(ones), "%nSc0");
  const std::uint8_t odd[3] = {1, 2, 3};
  // Z85 has no padding, so a length that is not a multiple of four gives no text at all rather
  // than a shortened one.
  EXPECT_FALSE(zvk::z85_encode(odd));
}

TEST(Z85, InvokeKeysAreTwentyCharactersAndFresh) {
  auto a = zvk::new_invoke_key();
  auto b = zvk::new_invoke_key();
  // Twenty characters are the Z85 form of 16 bytes: four groups of five.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(zvk::invoke_key_matches(a, a));
  EXPECT_FALSE(zvk::invoke_key_matches(a, b));
  // A prefix of the key, even one short by a single character, and the empty text must both fail.
  // A comparison that ran only over the shorter length would accept them.
  EXPECT_FALSE(zvk::invoke_key_matches(a, a.substr(0, 19)));
  EXPECT_FALSE(zvk::invoke_key_matches(a, ""));
}

// Each row needs both an origin that may call and a command that is granted. For open_url the
// argument counts too: the scheme must be http or https in either letter case, and a missing url
// is refused. The last two rows repeat a granted command with another window label and with a page
// that is not local, so only the origin can be the cause of the refusal.
TEST(Grants, TableDecidesEveryPluginCommand) {
  const zvk::CallOrigin main_local{"main", true};
  struct Case {
    const char* command;
    zvk::Json args;
    zvk::CallOrigin origin;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", {{"event", "zvk:media"}}, main_local, true},
      {"plugin:event|unlisten", {}, main_local, true},
      {"plugin:event|emit", {}, main_local, true},
      {"plugin:event|emit_to", {}, main_local, true},
      {"plugin:window|close", {}, main_local, true},
      {"plugin:window|hide", {}, main_local, true},
      {"plugin:window|minimize", {}, main_local, true},
      {"plugin:window|start_dragging", {}, main_local, true},
      {"plugin:window|toggle_maximize", {}, main_local, true},
      {"plugin:window|set_size", {}, main_local, false},
      {"plugin:dialog|open", {}, main_local, false},
      {"plugin:autostart|enable", {}, main_local, false},
      {"plugin:updater|check", {}, main_local, false},
      {"plugin:opener|open_url", {{"url", "https://example.com/a"}}, main_local, true},
      {"plugin:opener|open_url", {{"url", "HTTP://example.com"}}, main_local, true},
      {"plugin:opener|open_url", {{"url", "mailto:a@b.c"}}, main_local, false},
      {"plugin:opener|open_url", {{"url", "tel:+100"}}, main_local, false},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, main_local, false},
      {"plugin:opener|open_url", {}, main_local, false},
      {"plugin:opener|open_path", {{"path", "/"}}, main_local, false},
      {"plugin:window|minimize", {}, zvk::CallOrigin{"other", true}, false},
      {"plugin:window|minimize", {}, zvk::CallOrigin{"main", false}, false},
  };
  for (const auto& c : cases) {
    auto result = zvk::check_plugin_command(c.command, c.origin, c.args);
    EXPECT_EQ(result.ok(), c.allowed) << c.command << " " << c.args.dump();
    // A refusal has to carry a text.
    if (!result.ok()) EXPECT_FALSE(result.error_text().empty());
  }
}

// A type of this file's own to register; its value tells one object from another, since a fresh
// one holds 0.
struct Probe {
  int value = 0;
};

TEST(StateRegistry, SecondRegistrationIsFatal) {
  // The second manage ends the process, so the block runs in a child process and the exit code and
  // stderr are checked from outside. The ".*" in the pattern leaves room for the namespace printed
  // before Probe.
  EXPECT_EXIT(
      {
        zvk::StateRegistry registry;
        registry.manage<Probe>();
        registry.manage<Probe>();
      },
      ::testing::ExitedWithCode(101), "state for type '.*Probe' is already being managed");
}

TEST(StateRegistry, LookupByTypeFindsTheOneObject) {
  zvk::StateRegistry registry;
  EXPECT_EQ(registry.try_get<Probe>(), nullptr);
  registry.manage<Probe>().value = 7;
  ASSERT_NE(registry.try_get<Probe>(), nullptr);
  EXPECT_EQ(registry.get<Probe>().value, 7);
  // try_manage reports a duplicate as an error instead of ending the process. The value is still 7
  // afterwards, not the 0 of the rejected object, so the first registration stays in place.
  EXPECT_FALSE(registry.try_manage(std::make_shared<Probe>()).ok());
  EXPECT_EQ(registry.get<Probe>().value, 7);
}

// Collects each reply in order instead of keeping the last, so a test can see that exactly one
// arrived. The responder holds a pointer to this object, which must therefore outlive any reply.
struct Replies {
  std::vector<std::pair<bool, zvk::Json>> list;
  zvk::Responder responder() {
    return zvk::Responder([this](bool ok, zvk::Json v) { list.emplace_back(ok, std::move(v)); });
  }
};

bool only_ping(zvk::Invocation& inv) {
  // Returning false without replying tells the bridge that the name is unknown; the bridge then
  // sends the "not found" answer itself.
  if (inv.name != "ping") return false;
  inv.responder.resolve("pong");
  inv.responder.resolve("again");  // a second reply never reaches the page
  return true;
}

TEST(Bridge, KeyGrantsAndOwnCommands) {
  zvk::test::TestApp app;
  zvk::Bridge bridge(app, "k");
  bridge.set_invoke_handler(only_ping);
  int plugin_calls = 0;
  bridge.add_plugin("plugin:window|minimize", [&](const zvk::BridgeCall&, zvk::Responder r) {
    ++plugin_calls;
    r.resolve(nullptr);
  });
  // Sends one command with the right key and a local origin unless told otherwise. The replies are
  // copied out as soon as handle returns, so this works only for handlers that answer before
  // returning, as the ones here do.
  auto call = [&](std::string cmd, std::string key = "k", zvk::Json args = zvk::Json::object()) {
    Replies replies;
    zvk::BridgeCall c{std::move(cmd), std::move(args), false, std::move(key), {"main", true}};
    bridge.handle(std::move(c), replies.responder());
    return replies.list;
  };

  auto r = call("ping");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], std::make_pair(true, zvk::Json("pong")));

  // Names are matched exactly, without trimming or case folding, and are quoted back unchanged.
  // The empty name therefore gives "Command  not found" with two spaces.
  for (const char* name : {"nope", "ping ", "Ping", ""}) {
    r = call(name);
    ASSERT_EQ(r.size(), 1u) << name;
    EXPECT_EQ(r[0], std::make_pair(false, zvk::Json(std::string("Command ") + name + " not found")));
  }

  r = call("ping", "wrong");
  ASSERT_EQ(r.size(), 1u);
  // The command itself exists, so only the key can be the reason for this refusal.
  EXPECT_FALSE(r[0].first);

  r = call("plugin:window|minimize");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].first);
  EXPECT_EQ(plugin_calls, 1);

  // This command is neither granted by the table nor added as a plugin here, yet the caller still
  // gets one answer.
  r = call("plugin:dialog|open");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].first);
}

// One reading gives what parsing the whole text and taking the member's text
// apart would give.
TEST(JsonText, ParsedObjectWithMemberAgreesWithTwoReadings) {
  // The cases include a repeated key inside the member, the member itself given twice, the name
  // occurring only at a deeper level or as a plain string, and text that is cut off, followed by
  // more, or empty.
  const char* cases[] = {
      R"({"cmd":"a","key":"k","args":{"b":[1,{"c":2}],"b":{"d":null}}})",
      R"({"args":[1,2,3],"cmd":"x"})",
      R"({"args":"text"})",
      R"({"cmd":"a"})",
      R"({"nested":{"args":{"x":1}}})",
      R"({"args":{},"args":{"late":true}})",
      R"([{"args":{}}])",
      R"("args")",
      R"({"args":{"x":1})",
      R"({"args":{}} trailing)",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    zvk::ParsedObject read = zvk::parse_object_with_member(text, "args");
    // With exceptions turned off, a parse error gives a discarded value, which is not an object.
    // Broken text and valid JSON of another kind, such as an array, thus take the same branch
    // below.
    zvk::Json whole = zvk::Json::parse(text, nullptr, false);
    if (whole.is_object()) {
      EXPECT_EQ(read.value, whole);
    } else {
      EXPECT_TRUE(read.value.is_discarded());
    }
    // Compared for malformed text as well: both readers must agree on the member's text even when
    // the whole does not parse.
    EXPECT_EQ(read.member_text, zvk::json_member_text(text, "args"));
  }
}

TEST(BridgeMessage, ReadsTheCommandMessage) {
  struct Case {
    const char* text;
    const char* error;  // null when read
    const char* command;
    const char* key;
    bool bytes;
    const char* args_text;
  };
  // A missing key reads as empty and missing bytes as false, but either one present with the wrong
  // type refuses the whole message. Arguments that are not an object are dropped without an error.
  // Of two "args" the later one counts, and its text keeps the original spacing.
  const Case cases[] = {
      {R"({"cmd":"ping","key":"k","bytes":false,"args":{"a":1}})", nullptr, "ping", "k", false, R"({"a":1})"},
      {R"({"cmd":"ping"})", nullptr, "ping", "", false, ""},
      {R"({"cmd":"x","bytes":true,"args":{}})", nullptr, "x", "", true, "{}"},
      {R"({"cmd":"x","args":[1]})", nullptr, "x", "", false, ""},
      {R"({"cmd":"x","args":{"a":1},"args":{ "b" : 2 }})", nullptr, "x", "", false, R"({ "b" : 2 })"},
      {R"({"cmd":5})", "malformed command"},
      // Found by fuzzing: a key or flag of another type threw out of the reader.
      {R"({"cmd":"discord_set","key":{"enabled":true,"presence":{"title":"t","artist":"a","startMs":6}}})",
       "malformed command"},
      {R"({"cmd":"x","key":"k","bytes":1})", "malformed command"},
      {R"({"cmd":"x","key":null})", "malformed command"},
      {R"({"key":"k"})", "malformed command"},
      {R"(["ping"])", "malformed command"},
      {R"({"cmd":"ping")", "malformed command"},
      {"", "malformed command"},
  };
  for (const Case& c : cases) {
    auto call = zvk::read_bridge_message(c.text);
    if (c.error) {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error_text(), c.error) << c.text;
      // Refused rows leave command, key and args_text null, so the comparisons below must not be
      // reached for them.
      continue;
    }
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call->command, c.command) << c.text;
    EXPECT_EQ(call->key, c.key) << c.text;
    EXPECT_EQ(call->bytes_payload, c.bytes) << c.text;
    EXPECT_EQ(call->args_text, c.args_text) << c.text;
    // Without an argument text the call still holds an empty object, not null, so handlers can
    // look up members directly.
    EXPECT_EQ(call->args, *c.args_text ? zvk::Json::parse(c.args_text) : zvk::Json::object()) << c.text;
  }
}

// A reply holding outside text that is not UTF-8 (a file name in an error)
// reaches the page with the bad bytes replaced; it never ends the program.
TEST(BridgeMessage, ARepliedTextThatIsNotUtf8IsReplacedNotThrown) {
  // 0xFF can never occur in UTF-8, and 0xD0 starts a two-byte character but is followed by a
  // space. Each becomes its own U+FFFD, the bytes EF BF BD.
  std::string sent;
  zvk::bridge_reply_channel([&](std::string text) { sent = std::move(text); }).reject("файл \xFF\xD0 не найден");
  EXPECT_EQ(sent, "{\"ok\":false,\"error\":\"файл \xEF\xBF\xBD\xEF\xBF\xBD не найден\"}");
  // The same holds for a successful reply and for text nested inside its value: 0x80 is a
  // continuation byte with nothing before it.
  zvk::bridge_reply_channel([&](std::string text) { sent = std::move(text); }).resolve(zvk::Json::array({"a\x80"}));
  EXPECT_EQ(sent, "{\"ok\":true,\"value\":[\"a\xEF\xBF\xBD\"]}");
}

TEST(BridgeMessage, PluginTextArguments) {
  struct Case {
    const char* args;
    const char* value;  // null when refused
    const char* error;
  };
  // An absent argument reads as empty text and is accepted; only one that is present with another
  // type is refused. The error names the argument, the command and the type found.
  const Case cases[] = {
      {R"({"event":"zvk:downloads"})", "zvk:downloads", nullptr},
      {R"({"handler":1})", "", nullptr},
      // Found by fuzzing: text of another type threw out of the handler.
      {R"({"event":1})", nullptr,
       "invalid args `event` for command `plugin:event|listen`: invalid type: integer `1`, expected a string"},
      {R"({"event":null})", nullptr,
       "invalid args `event` for command `plugin:event|listen`: invalid type: null, expected a string"},
      {R"({"event":{"a":"b"}})", nullptr,
       "invalid args `event` for command `plugin:event|listen`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    zvk::BridgeCall call{"plugin:event|listen", zvk::Json::parse(c.args)};
    auto read = zvk::plugin_text_arg(call, "event");
    if (c.value) {
      ASSERT_TRUE(read) << c.args;
      EXPECT_EQ(*read, c.value) << c.args;
    } else {
      ASSERT_FALSE(read) << c.args;
      EXPECT_EQ(read.error_text(), c.error) << c.args;
    }
  }
}

// Lives outside the test because count_calls is a plain function and can capture nothing.
int counted_calls = 0;
bool count_calls(zvk::Invocation& inv) {
  ++counted_calls;
  inv.responder.resolve(nullptr);
  return true;
}

TEST(Bridge, RefusesEveryCommandFromAPageOfAnotherOrigin) {
  zvk::test::TestApp app;
  zvk::Bridge bridge(app, "k");
  bridge.set_invoke_handler(count_calls);
  int plugin_calls = 0;
  // The second name lacks the "plugin:" prefix but is registered the same way, so it must reach
  // its added handler and not the program's own.
  for (const char* name : {"plugin:window|minimize", "shell:dialog|alert"}) {
    bridge.add_plugin(name, [&](const zvk::BridgeCall&, zvk::Responder r) {
      ++plugin_calls;
      r.resolve(nullptr);
    });
  }
  counted_calls = 0;
  // Four names from two origins make eight calls, all with the right key, so the origin alone
  // decides. The four local ones run: two reach count_calls and two the added handlers.
  for (const char* name : {"session_token_get", "take_pending_link", "plugin:window|minimize", "shell:dialog|alert"}) {
    for (bool local : {false, true}) {
      Replies replies;
      bridge.handle(zvk::BridgeCall{name, zvk::Json::object(), false, "k", {"main", local}}, replies.responder());
      ASSERT_EQ(replies.list.size(), 1u) << name;
      EXPECT_EQ(replies.list[0].first, local) << name << " local " << local;
      if (!local) EXPECT_EQ(replies.list[0].second, std::string(name) + " not allowed from a remote page");
    }
  }
  // Only the calls from the program's own pages ran.
  EXPECT_EQ(counted_calls, 2);
  EXPECT_EQ(plugin_calls, 2);
}

TEST(PageEvents, WaitUntilThePageListensThenFlowDirectly) {
  // The payload is JSON text passed on as it is, which is why the expected strings include their
  // quotes.
  std::vector<std::pair<std::string, std::string>> delivered;
  zvk::PageEvents events([&](const std::string& n, const std::string& p) { delivered.emplace_back(n, p); });
  events.emit("zvk:navigate", "\"/search\"");
  events.emit("zvk:media", "\"next\"");
  EXPECT_TRUE(delivered.empty());

  // Listening releases only the waiting events of that name; "zvk:media" stays undelivered.
  events.listen("zvk:navigate");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], std::make_pair(std::string("zvk:navigate"), std::string("\"/search\"")));

  events.emit("zvk:navigate", "\"/home\"");
  EXPECT_EQ(delivered.size(), 2u);

  // A reloaded page has no listeners until it registers again.
  events.reset();
  // After the reset this event waits again, so the count stays at 2 until the page listens once
  // more and receives it.
  events.emit("zvk:navigate", "\"/library\"");
  EXPECT_EQ(delivered.size(), 2u);
  events.listen("zvk:navigate");
  EXPECT_EQ(delivered.size(), 3u);

  // Ten events more than may wait are sent. Exactly kMaxWaiting arrive and the last of them is the
  // newest, so overflow discards earlier events, not the latest one.
  for (size_t i = 0; i < zvk::PageEvents::kMaxWaiting + 10; ++i) events.emit("zvk:downloads", std::to_string(i));
  events.listen("zvk:downloads");
  EXPECT_EQ(delivered.size(), 3u + zvk::PageEvents::kMaxWaiting);
  EXPECT_EQ(delivered.back().second, std::to_string(zvk::PageEvents::kMaxWaiting + 9));
}

// A header policy as (name, sources) pairs, in order.
std::vector<std::pair<std::string, std::string>> policy_directives(const std::string& policy) {
  std::vector<std::pair<std::string, std::string>> out;
  // Splits at "; ", then at the first space, so several sources stay together. For "a b; c" the
  // first round ends at 3 and gives (a, "b"); the second starts at 5, ends at 6 and gives (c, "");
  // then at is 8 and the loop stops.
  for (std::size_t at = 0; at <= policy.size();) {
    std::size_t end = policy.find("; ", at);
    if (end == std::string::npos) end = policy.size();
    std::string directive = policy.substr(at, end - at);
    std::size_t space = directive.find(' ');
    out.emplace_back(directive.substr(0, space), space == std::string::npos ? "" : directive.substr(space + 1));
    at = end + 2;
  }
  return out;
}

// The record is read from config/zvk.json; what the program makes of the file
// for a service address is checked here, not the file's own values.
TEST(Config, DerivedFromTheFileAndTheServiceAddress) {
  const zvk::Json file = zvk::Json::parse(zvk::config_json());
  const zvk::Json& window = file["windows"][0];
  const zvk::Json& csp = file["security"]["csp"];
  const auto endpoint = file["plugins"]["updater"]["endpoints"][0].get<std::string>();
  // The expected updater address below is made by cutting this prefix off by its length, so the
  // test stops here if the file no longer starts with it.
  ASSERT_TRUE(endpoint.starts_with("{apiBase}/"));
  // The origin is the scheme, host and port without the path; the last row has neither port nor
  // path and stays the same.
  struct Case {
    const char* api_base;
    const char* origin;
  } cases[] = {
      {"https://api.example.test:8443/api", "https://api.example.test:8443"},
      {"http://127.0.0.1:9/v2/api", "http://127.0.0.1:9"},
      {"https://service.test", "https://service.test"},
  };
  // Each window field comes from its own key.
  const auto w = zvk::build_app_context(nullptr, cases[0].api_base, "").value().window;
  const zvk::Json read = {
      {"label", w.label},
      {"url", w.url},
      {"title", w.title},
      {"width", w.width},
      {"height", w.height},
      {"minWidth", w.min_width},
      {"minHeight", w.min_height},
      {"center", w.center},
      {"decorations", w.decorations},
      {"dragDropEnabled", w.drag_drop},
      {"backgroundColor", w.background},
      {"useHttpsScheme", w.use_https_scheme},
      {"additionalBrowserArgs", w.browser_args},
  };
  // Walks the fields listed above, so a key that exists only in the file is not compared. A new
  // window field needs its own entry there.
  for (const auto& [key, value] : read.items()) EXPECT_EQ(value, window[key]) << key;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_base);
    auto config = zvk::build_app_context(nullptr, c.api_base, "extra.pem").value();
    EXPECT_EQ(config.api_base, c.api_base);
    EXPECT_EQ(config.ca_file, "extra.pem");
    // The file agrees with the names the program uses elsewhere.
    EXPECT_EQ(config.identifier, zvk::kIdentifier);
    EXPECT_EQ(config.version, zvk::kVersion);

    // The updater's address sits under the service's; the key is the build's.
    EXPECT_EQ(config.plugins["updater"]["endpoints"][0], c.api_base + endpoint.substr(std::strlen("{apiBase}")));
    EXPECT_EQ(config.plugins["updater"]["pubkey"], ZVK_UPDATE_PUBKEY);
    EXPECT_EQ(config.plugins["deep-link"], file["plugins"]["deep-link"]);

    // The file's directives in order, the service's origin in place of its marker.
    auto policy = policy_directives(config.security_policy);
    // The file keeps its directives as an array of name and sources pairs, so order survives
    // parsing and index i means the same directive on both sides. The sizes must match before the
    // loop indexes both.
    ASSERT_EQ(policy.size(), csp.size());
    // Without this flag, a file that had lost its origin marker would still pass, since there
    // would be nothing to replace on either side.
    bool origin_placed = false;
    for (std::size_t i = 0; i < policy.size(); ++i) {
      auto sources = csp[i][1].get<std::string>();
      if (auto marker = sources.find("{apiOrigin}"); marker != std::string::npos) {
        sources.replace(marker, std::strlen("{apiOrigin}"), c.origin);
        origin_placed = true;
      }
      EXPECT_EQ(policy[i].first, csp[i][0].get<std::string>());
      EXPECT_EQ(policy[i].second, sources);
    }
    EXPECT_TRUE(origin_placed);

    // A page's policy adds the loopback media origin to images and media only.
    auto page = policy_directives(zvk::page_security_policy(config, "/index.html", "http://127.0.0.1:4567"));
    ASSERT_EQ(page.size(), policy.size());
    for (std::size_t i = 0; i < page.size(); ++i) {
      bool media = policy[i].first == "img-src" || policy[i].first == "media-src";
      EXPECT_EQ(page[i].second, media ? policy[i].second + " http://127.0.0.1:4567" : policy[i].second);
    }
  }
}

// An accepted path is a slash, the token, a slash and the rest, and only the rest is returned,
// without its leading slash. The host must be a loopback name with the server's own port. Each
// refused row breaks one of these: port 5001, a foreign or empty host, another token, no slash
// after the token, or no token.
TEST(LoopbackMedia, TokenAndHostAreChecked) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path, host;
    std::optional<std::string> out;
  } cases[] = {
      {"/" + token + "/audio/abc", "127.0.0.1:5000", "audio/abc"},
      {"/" + token + "/artwork/x", "localhost:5000", "artwork/x"},
      {"/" + token + "/audio/abc", "127.0.0.1:5001", std::nullopt},
      {"/" + token + "/audio/abc", "evil.example:5000", std::nullopt},
      {"/" + token + "/audio/abc", "", std::nullopt},
      {"/ffffffffffffffffffffffffffffffff/audio/abc", "127.0.0.1:5000", std::nullopt},
      {"/" + token + "audio/abc", "127.0.0.1:5000", std::nullopt},
      {"/audio/abc", "127.0.0.1:5000", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zvk::check_loopback_media_request(c.path, c.host, token, 5000), c.out) << c.path << " " << c.host;
  }
}

}  // namespace
