// The session token in the real Secret Service of the test session, checked
// from outside with secret-tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/session.h"
#include "platform/linux/secret_store.h"

namespace {

using zvk::session::TokenStore;

// The store the program hands in at start.
TokenStore& session_store() { return *zvk::platform::session_secret_store(std::string(zvk::kIdentifier)); }

struct Output {
  int status;
  std::string out;
};

Output run(const std::string& command) {
  Output result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

Output lookup_outside() {
  return run("secret-tool lookup service ru.t7wen.zvk.desktop user session-token 2>/dev/null");
}

zvk::Result<std::optional<std::string>> get(TokenStore& store) {
  std::promise<zvk::Result<std::optional<std::string>>> answer;
  store.get([&](zvk::Result<std::optional<std::string>> r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}
zvk::Result<void> set(TokenStore& store, std::string token) {
  std::promise<zvk::Result<void>> answer;
  store.set(std::move(token), [&](zvk::Result<void> r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}
zvk::Result<void> remove(TokenStore& store) {
  std::promise<zvk::Result<void>> answer;
  store.remove([&](zvk::Result<void> r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

TEST(SecretStore, TokenIsKeptUnderServiceAndUserAttributes) {
  TokenStore& store = session_store();
  auto stored = set(store, "tok-Ω-1");
  ASSERT_TRUE(stored.ok()) << stored.error_text();
  Output outside = lookup_outside();
  EXPECT_EQ(outside.status, 0);
  EXPECT_EQ(outside.out, "tok-Ω-1");
  auto read = get(store);
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read.value(), "tok-Ω-1");

  // A second set replaces the one entry.
  ASSERT_TRUE(set(store, "tok-2").ok());
  EXPECT_EQ(lookup_outside().out, "tok-2");
  Output count = run(
      "secret-tool search --all service ru.t7wen.zvk.desktop user session-token 2>/dev/null | grep -c '^secret = '");
  EXPECT_EQ(count.out, "1\n");
}

TEST(SecretStore, RemovingIsDoneEvenWhenNothingIsStored) {
  TokenStore& store = session_store();
  ASSERT_TRUE(set(store, "to-remove").ok());
  auto removed = remove(store);
  ASSERT_TRUE(removed.ok()) << removed.error_text();
  EXPECT_NE(lookup_outside().status, 0);
  auto read = get(store);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), std::nullopt);
  EXPECT_TRUE(remove(store).ok());
}

TEST(SecretStore, AnEntryWrittenOutsideIsRead) {
  Output stored =
      run("printf outside-token | secret-tool store --label=other service ru.t7wen.zvk.desktop user session-token");
  ASSERT_EQ(stored.status, 0);
  auto read = get(session_store());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "outside-token");
  ASSERT_TRUE(remove(session_store()).ok());
}

TEST(SecretStore, OperationsEndInTheOrderTheyWereMade) {
  TokenStore& store = session_store();
  std::vector<std::string> order;
  std::mutex mutex;
  std::promise<void> last;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  store.set("first", [&](zvk::Result<void>) { note("set first"); });
  store.get([&](zvk::Result<std::optional<std::string>> r) { note("get " + r.value().value_or("none")); });
  store.remove([&](zvk::Result<void>) { note("remove"); });
  store.get([&](zvk::Result<std::optional<std::string>> r) {
    note("get " + r.value().value_or("none"));
    last.set_value();
  });
  last.get_future().get();
  EXPECT_EQ(order, (std::vector<std::string>{"set first", "get first", "remove", "get none"}));
}

// A locked keyring hides its items from a removal: the removal fails and the entry stays,
// so the caller knows the token is still there.
TEST(SecretStore, ARemovalInALockedKeyringFailsAndTheEntryStays) {
  TokenStore& store = session_store();
  ASSERT_TRUE(set(store, "kept-while-locked").ok());
  ASSERT_EQ(run(ZVK_BINARY_DIR "/keyring_lock lock").status, 0);
  auto removed = remove(store);
  // scripts/test-env unlocks the keyring with this line, its line feed included.
  EXPECT_EQ(run(ZVK_BINARY_DIR "/keyring_lock unlock 'zvk-test\n'").status, 0);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error_text(), zvk::platform::kSecretLockedText);
  EXPECT_EQ(lookup_outside().out, "kept-while-locked");
  ASSERT_TRUE(remove(store).ok());
  EXPECT_NE(lookup_outside().status, 0);
}

// The page reads the token at every load: in a week in the tray nothing of those reads may
// stay behind. Valgrind counts what a run of reads left unreachable.
TEST(SecretStore, TokenReadsKeepNoMemory) {
  ASSERT_TRUE(set(session_store(), "tok-read-often").ok());
  Output checked =
      run("valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --error-exitcode=9 "
          "-q " ZVK_BINARY_DIR "/token_reads 20 2>&1");
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(checked.out, "tok-read-often\n");
  ASSERT_TRUE(remove(session_store()).ok());
}

}  // namespace

namespace {

// A secret service that takes calls and never answers: each operation ends
// at its deadline, reads as no token and writes fail with their own text,
// and the caller is never held up.
TEST(SecretStore, AServiceThatNeverAnswersEndsAtTheDeadline) {
  Output probe = run("dbus-run-session -- " ZVK_BINARY_DIR "/secret_probe 300 2>/dev/null");
  EXPECT_EQ(probe.status, 0);
  std::string timeout = zvk::platform::kSecretTimeoutText;
  EXPECT_EQ(probe.out, "get returned before its answer\nget failed\nset " + timeout + "\nremove " + timeout + "\n");
}

}  // namespace
