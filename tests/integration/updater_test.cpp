// update_check and update_install against the stand-in service's update
// endpoint, with packages signed by the real minisign tool.
#include "app/update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/use_future.hpp>
#include <condition_variable>

#include "app/config.h"
#include "app/quitting.h"
#include "helpers/minisign_keys.h"
#include "helpers/service_env.h"
#include "platform/linux/restart.h"
#include "support/test_app.h"

namespace up = zvk::updater;
using zvk::test::read_all;
using zvk::test::write_all;

namespace {

class UpdaterApp : public zvk::test::TestApp {
 public:
  UpdaterApp(const zvk::test::ServiceEnv& env, const std::string& pubkey) {
    config_ = zvk::build_app_context(nullptr, env.api_base, env.ca_file).value();
    config_.plugins["updater"]["pubkey"] = pubkey;
    state().manage<zvk::Quitting>();
    (void)state().try_manage<up::Restart>(std::make_shared<zvk::platform::LinuxRestart>(config_.identifier));
  }
  const zvk::AppConfig& config() const override { return config_; }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  bool quitting() { return state().get<zvk::Quitting>().value.load(); }

 private:
  zvk::AppConfig config_;
  std::mutex mutex_;
  std::vector<int> codes_;
};

template <class T>
zvk::rt::Task<void> run_into(zvk::rt::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Runs a task on the shared runtime and waits for its result.
template <class T>
T run(zvk::rt::Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(zvk::rt::shared_runtime(), run_into(std::move(task), &out), asio::use_future).get();
  return std::move(*out);
}

class Updater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  void SetUp() override {
    env = zvk::test::ServiceProcess::get();
    ASSERT_TRUE(env.ok()) << "the stand-in service did not start";
    keys = zvk::test::make_key_pair(dir.path, "release");
    other = zvk::test::make_key_pair(dir.path, "other");
    ASSERT_FALSE(keys.pubkey.empty() || other.pubkey.empty()) << "minisign could not make the keys";
    installed = dir.path / "bin" / "zvk";
    std::filesystem::create_directories(installed.parent_path());
    write_all(installed, "the installed program\n");
    ::chmod(installed.c_str(), 0755);
    marker = dir.path / "started";
    package = dir.path / "zvk-2.0.1";
    write_all(package, "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
    zvk::test::service_request(env, "POST", "/__test/reset");
  }

  void TearDown() override {
    if (env.ok()) zvk::test::service_request(env, "DELETE", "/__test/update");
  }

  // Offers `package` as the release `version`, signed as `signature` says.
  void offer(const std::string& version, const std::string& signature_text) {
    auto sig = dir.path / "offered.minisig";
    write_all(sig, signature_text);
    zvk::Json body = {{"version", version}, {"packagePath", package.string()}, {"signaturePath", sig.string()}};
    ASSERT_EQ(zvk::test::service_request(env, "POST", "/__test/update", body.dump()), 200);
  }

  // Nothing but the installed program is left in its folder.
  void expect_not_installed() {
    EXPECT_EQ(read_all(installed), "the installed program\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(installed.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"zvk"});
    EXPECT_FALSE(std::filesystem::exists(marker));
  }

  zvk::test::ServiceEnv env;
  zvk::test::TempDir dir{"zvk-updater"};
  zvk::test::KeyPair keys, other;
  std::filesystem::path installed, marker, package;
};

TEST_F(Updater, NoUpdateAnswersNullAndLeavesQuittingUnset) {
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok()) << checked.error_text();
  EXPECT_TRUE(checked.value().is_null());

  auto installed_answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(installed_answer.has_value());
  ASSERT_TRUE(installed_answer->ok()) << installed_answer->error_text();
  EXPECT_TRUE(installed_answer->value().is_null());
  EXPECT_FALSE(app.quitting());
  EXPECT_TRUE(app.exit_codes().empty());
  expect_not_installed();
}

TEST_F(Updater, AnOlderOrEqualReleaseIsNoUpdate) {
  offer("2.0.0", zvk::test::sign_file(keys, package, "zvk 2.0.0"));
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok()) << checked.error_text();
  EXPECT_TRUE(checked.value().is_null());
}

TEST_F(Updater, CheckAnswersTheOfferedVersion) {
  offer("2.0.1", zvk::test::sign_file(keys, package, "zvk 2.0.1"));
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok()) << checked.error_text();
  EXPECT_EQ(checked.value(), "2.0.1");
  EXPECT_FALSE(app.quitting());
}

TEST_F(Updater, InstallReplacesTheProgramStartsItAndExitsWithZero) {
  offer("2.0.1", zvk::test::sign_file(keys, package, "zvk 2.0.1"));
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  EXPECT_FALSE(answer.has_value()) << (answer && !answer->ok() ? answer->error_text() : "answered");
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(app.quitting());
  EXPECT_EQ(read_all(installed), read_all(package));
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The new program was started from the installed path. Its shell creates the
  // marker before it writes the line, so the wait is for the whole line.
  for (int i = 0; i < 200 && !read_all(marker).ends_with('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_all(marker), installed.string() + "\n");
}

TEST_F(Updater, APackageSignedByAnotherKeyIsRefusedAndNotInstalled) {
  offer("2.0.1", zvk::test::sign_file(other, package, "zvk 2.0.1"));
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error_text(), "the update's signature does not verify: the signature was made with another key");
  EXPECT_TRUE(app.quitting());  // set once an update was found, and kept
  EXPECT_TRUE(app.exit_codes().empty());
  expect_not_installed();
}

TEST_F(Updater, APackageAlteredAfterSigningIsRefusedAndNotInstalled) {
  offer("2.0.1", zvk::test::sign_file(keys, package, "zvk 2.0.1"));
  write_all(package, "#!/bin/sh\necho tampered > '" + marker.string() + "'\n");
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error_text(), "the update's signature does not verify: the signature does not match the package");
  EXPECT_TRUE(app.exit_codes().empty());
  expect_not_installed();
}

TEST_F(Updater, ALegacySignatureIsRefused) {
  offer("2.0.1", zvk::test::sign_file(keys, package, "zvk 2.0.1", true));
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error_text(), "the update's signature is unusable: unsupported signature algorithm");
  expect_not_installed();
}

TEST_F(Updater, AFailedDownloadAnswersItsStatus) {
  offer("2.0.1", zvk::test::sign_file(keys, package, "zvk 2.0.1"));
  zvk::Json fault = {{"path", "/downloads/*"}, {"status", 503}};
  ASSERT_EQ(zvk::test::service_request(env, "POST", "/__test/faults", fault.dump()), 200);
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error_text(), "Download request failed with status: 503");
  EXPECT_TRUE(app.quitting());
  expect_not_installed();
}

TEST_F(Updater, APlaceholderKeyMeansNotConfigured) {
  offer("2.0.1", zvk::test::sign_file(keys, package, "zvk 2.0.1"));
  UpdaterApp app(env, "REPLACE_WITH_RELEASE_MINISIGN_PUBLIC_KEY");
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok());
  EXPECT_TRUE(checked.value().is_null());
  auto answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error_text(), "Обновления не настроены.");
  EXPECT_FALSE(app.quitting());
  expect_not_installed();
}

TEST_F(Updater, AnUnreachableEndpointAnswersTheUpdatersError) {
  zvk::test::ServiceEnv closed = env;
  closed.api_base = "https://127.0.0.1:1/api";
  UpdaterApp app(closed, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_FALSE(checked.ok());
  EXPECT_TRUE(checked.error_text().starts_with("Could not fetch a valid release JSON from the remote: "))
      << checked.error_text();
}

}  // namespace
