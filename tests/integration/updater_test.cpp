// update_check and update_install against the stand-in service's update
// endpoint, with packages signed by the real minisign tool. A new release is
// build/fake_release, which answers "--version" like the program does.
#include "app/update/updater.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/use_future.hpp>
#include <condition_variable>
#include <cstring>
#include <functional>

#include "app/config.h"
#include "app/kept_values.h"
#include "app/play_queue.h"
#include "app/quitting.h"
#include "helpers/minisign_keys.h"
#include "helpers/service_env.h"
#include "platform/linux/restart.h"
#include "support/child_checks.h"
#include "support/eventually.h"
#include "support/test_app.h"

namespace up = zvk::updater;
using namespace std::chrono_literals;
using zvk::test::read_all;
using zvk::test::release_comment;
using zvk::test::write_all;

namespace {

// The desktop refuses to start the new program, though it answers "--version";
// `asked` sees the moment it was asked to.
class RefusedStart : public up::Restart {
 public:
  // `asked` may be left empty when a test only needs the refusal.
  explicit RefusedStart(std::string identifier, std::function<void()> asked = {})
      : linux_(std::move(identifier)), asked_(std::move(asked)) {}
  zvk::Result<std::string> running_executable() override { return linux_.running_executable(); }
  // The real check runs here, so an update gets past it and fails only at the last step,
  // start_in_place.
  zvk::Result<void> check_starts(const std::string& program, std::chrono::milliseconds limit) override {
    return linux_.check_starts(program, limit);
  }
  zvk::Result<void> start_in_place(const std::string&) override {
    // Calling an empty std::function would throw, hence the test. The callback runs before the
    // refusal is returned, so it sees the disk as the new program would have found it.
    if (asked_) asked_();
    return zvk::make_error("the updated program cannot be started: refused");
  }

 private:
  zvk::platform::LinuxRestart linux_;
  std::function<void()> asked_;
};

// An app whose exit is recorded instead of carried out, so a test can outlive a successful install
// and look at what it did.
class UpdaterApp : public zvk::test::TestApp {
 public:
  UpdaterApp(const zvk::test::ServiceEnv& env, const std::string& pubkey, std::string version = "2.0.0",
             std::shared_ptr<up::Restart> restart = nullptr) {
    config_ = zvk::build_app_context(nullptr, env.api_base, env.ca_file).value();
    // The key and version are replaced after the context is built, so each test chooses which
    // signatures are accepted and which version counts as running.
    config_.plugins["updater"]["pubkey"] = pubkey;
    config_.version = std::move(version);
    state().manage<zvk::Quitting>();
    // Without a restart of the test's own, the real Linux one is used and an installed program is
    // really started.
    if (!restart) restart = std::make_shared<zvk::platform::LinuxRestart>(config_.identifier);
    (void)state().try_manage<up::Restart>(std::move(restart));
  }
  const zvk::AppConfig& config() const override { return config_; }
  void exit(int code) override {
    // Tasks passed to run() execute on the shared runtime, so exit can be called from another
    // thread than the one reading the codes.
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

// Stores the result through a pointer, which leaves the spawned task with nothing to return. `out`
// has to outlive the task.
template <class T>
zvk::rt::Task<void> run_into(zvk::rt::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Runs a task on the shared runtime and waits for its result.
template <class T>
T run(zvk::rt::Task<T> task) {
  std::optional<T> out;
  // get() blocks until the task has finished and rethrows what it threw, so `out` is filled when
  // it is read below. Called from a runtime thread, this wait could block the work it waits for.
  asio::co_spawn(zvk::rt::shared_runtime(), run_into(std::move(task), &out), asio::use_future).get();
  return std::move(*out);
}

// The bytes of an ELF file with one header field changed.
std::string with_byte(std::string elf, std::size_t at, unsigned char value) {
  // `elf` is the function's own copy, so `release` stays intact for the next case. `at` must lie
  // inside the string.
  elf[at] = static_cast<char>(value);
  return elf;
}

// The program asks for a loader this machine lacks: it can never start.
std::string with_missing_loader(std::string elf) {
  Elf64_Ehdr header;
  // The headers are copied out because a string's buffer need not be aligned for these structs.
  std::memcpy(&header, elf.data(), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, elf.data() + header.e_phoff + i * header.e_phentsize, sizeof ph);
    // p_filesz counts the closing NUL, so minus 2 is the last visible character: a loader path
    // ending in "so.2" then ends in "so.X". Length and ELF header stay as they were, so only an
    // attempt to start the program shows the damage.
    if (ph.p_type == PT_INTERP) elf[ph.p_offset + ph.p_filesz - 2] = 'X';  // before the closing NUL
  }
  return elf;
}

// Whatever exists beside the installed program, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, and callers compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

class Updater : public ::testing::Test {
 protected:
  // Runs once, before any test of the suite starts a transfer, because libcurl's global setup is
  // not certain to be thread-safe.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  void SetUp() override {
    env = zvk::test::ServiceProcess::get();
    ASSERT_TRUE(env.ok()) << "the stand-in service did not start";
    // The apps are given the public half of `keys` only; `other` exists to make signatures that
    // are well formed but foreign.
    keys = zvk::test::make_key_pair(dir.path, "release");
    other = zvk::test::make_key_pair(dir.path, "other");
    ASSERT_FALSE(keys.pubkey.empty() || other.pubkey.empty()) << "minisign could not make the keys";
    installed = dir.path / "bin" / "zvk";
    std::filesystem::create_directories(installed.parent_path());
    // The text serves as a fingerprint: expect_not_installed compares the file with exactly these
    // bytes.
    write_all(installed, "the installed program\n");
    ::chmod(installed.c_str(), 0755);
    // Packages leave this file behind when they are started, so its absence shows that a refused
    // one was not.
    marker = dir.path / "started";
    package = dir.path / "zvk-2.0.1";
    release = read_all(std::string(ZVK_BINARY_DIR) + "/fake_release");
    // Without this check a release that was never built would surface later as a puzzling refusal
    // by the updater.
    ASSERT_TRUE(release.starts_with(ELFMAG)) << "build/fake_release is missing";
    write_all(package, release);
    // TearDown deletes only the offered update. A fault posted by a test, such as the 503 for
    // downloads, is left to this reset.
    zvk::test::service_request(env, "POST", "/__test/reset");
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when there may be no service
    // to talk to.
    if (env.ok()) zvk::test::service_request(env, "DELETE", "/__test/update");
  }

  // Offers `package` as the release `version`, signed as `signature` says;
  // `extra` adds to the stand-in's release (size, padding, trickle, everyVersion).
  void offer(const std::string& version, const std::string& signature_text, zvk::Json extra = zvk::Json::object()) {
    auto sig = dir.path / "offered.minisig";
    write_all(sig, signature_text);
    // The service is given paths, not contents, so a test can rewrite the package after offering
    // it and have the changed bytes served.
    zvk::Json body = {{"version", version}, {"packagePath", package.string()}, {"signaturePath", sig.string()}};
    // Keys in `extra` win over those set above.
    body.update(extra);
    ASSERT_EQ(zvk::test::service_request(env, "POST", "/__test/update", body.dump()), 200);
  }

  // `bytes` as the package, offered as 2.0.1 and signed as that release.
  void offer_package(const std::string& bytes, zvk::Json extra = zvk::Json::object()) {
    // The package is written first because sign_file signs what is on disk.
    write_all(package, bytes);
    offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")), std::move(extra));
  }

  // An install that fails: its error text, after checking the program was
  // neither replaced nor ended.
  std::string refused_install(UpdaterApp& app, up::InstallOptions options = {}) {
    // The fixture's path overrides the one in `options`, so callers set only the limits.
    options.install_path = installed.string();
    auto answer = run(up::install_update(app, options));
    // An empty answer is how install_update reports success, since the program is then about to
    // exit. It is a failure here, and ASSERT cannot be used in a function that returns a value.
    if (!answer) {
      ADD_FAILURE() << "the update was installed";
      return {};
    }
    EXPECT_FALSE(answer->ok());
    EXPECT_TRUE(app.exit_codes().empty());
    expect_not_installed();
    return answer->ok() ? std::string() : answer->error_text();
  }

  // Nothing but the installed program is left in its folder.
  void expect_not_installed() {
    // EXPECT_TRUE keeps a failure from printing a whole binary, as EXPECT_EQ would.
    EXPECT_TRUE(read_all(installed) == "the installed program\n") << "the installed program was replaced";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(installed.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    // This also catches a partial download or a set-aside old program left under a temporary name.
    EXPECT_EQ(names, std::vector<std::string>{"zvk"});
    EXPECT_FALSE(std::filesystem::exists(marker));
  }

  zvk::test::ServiceEnv env;
  zvk::test::TempDir dir{"zvk-updater"};
  zvk::test::KeyPair keys, other;
  std::filesystem::path installed, marker, package;
  std::string release;  // the bytes of build/fake_release
};

TEST_F(Updater, NoUpdateAnswersNullAndLeavesQuittingUnset) {
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok()) << checked.error_text();
  EXPECT_TRUE(checked.value().is_null());

  auto installed_answer = run(up::install_update(app, {installed.string()}));
  // An answer holding null means that there was nothing to install; no answer at all would mean
  // that an install went through.
  ASSERT_TRUE(installed_answer.has_value());
  ASSERT_TRUE(installed_answer->ok()) << installed_answer->error_text();
  EXPECT_TRUE(installed_answer->value().is_null());
  EXPECT_FALSE(app.quitting());
  EXPECT_TRUE(app.exit_codes().empty());
  expect_not_installed();
}

TEST_F(Updater, AnOlderOrEqualReleaseIsNoUpdate) {
  // This is the equal case, as UpdaterApp runs as 2.0.0 by default. Lower versions are covered in
  // VersionsOrderBySemanticVersioning, for example 9.99.99 offered to 10.0.0.
  offer("2.0.0", zvk::test::sign_file(keys, package, release_comment("2.0.0")));
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok()) << checked.error_text();
  EXPECT_TRUE(checked.value().is_null());
}

TEST_F(Updater, CheckAnswersTheOfferedVersion) {
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_TRUE(checked.ok()) << checked.error_text();
  EXPECT_EQ(checked.value(), "2.0.1");
  // Checking alone must not mark the app as quitting; that belongs to an install that has found an
  // update.
  EXPECT_FALSE(app.quitting());
}

TEST_F(Updater, InstallReplacesTheProgramStartsItAndExitsWithZero) {
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  EXPECT_FALSE(answer.has_value()) << (answer && !answer->ok() ? answer->error_text() : "answered");
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(app.quitting());
  EXPECT_EQ(read_all(installed), read_all(package));
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  // The download carries no file mode, so the updater has to make the new file executable itself.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The new program was started from the installed path. Its shell creates the
  // marker before it writes the line, so the wait is for the whole line.
  for (int i = 0; i < 200 && !read_all(marker).ends_with('\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The marker holds the path the program was started by, which shows that the installed copy ran
  // and not the package or a temporary file.
  EXPECT_EQ(read_all(marker), installed.string() + "\n");
}

TEST_F(Updater, APackageSignedByAnotherKeyIsRefusedAndNotInstalled) {
  // The signature is sound in itself and covers the right bytes; only the key differs from the one
  // the app was given.
  offer("2.0.1", zvk::test::sign_file(other, package, release_comment("2.0.1")));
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
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  // The signature still belongs to the old bytes. If the script were run it would create the
  // marker, which expect_not_installed would notice.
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
  // The last argument asks for the legacy signature kind. The trusted key is used, so the
  // algorithm alone causes the refusal.
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1"), true));
  UpdaterApp app(env, keys.pubkey);
  auto answer = run(up::install_update(app, {installed.string()}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error_text(), "the update's signature is unusable: unsupported signature algorithm");
  expect_not_installed();
}

TEST_F(Updater, AFailedDownloadAnswersItsStatus) {
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  // The fault covers only the download paths, so the manifest is still read and an update found.
  // That is why quitting is already set when the download fails.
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
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  // With a key that was never filled in, a check quietly answers null even though 2.0.1 is on
  // offer, while an install the user asked for answers with a text meaning "Updates are not
  // configured."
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
  // Only the prefix is compared, as the rest is the transport's own description of the failure.
  EXPECT_TRUE(checked.error_text().starts_with("Could not fetch a valid release JSON from the remote: "))
      << checked.error_text();
}

TEST_F(Updater, ASignedFileThatIsNoProgramForThisMachineIsRefused) {
  const std::string refused = "the update is not a program for this machine: ";
  // Bytes 16 and 18 to 19 of an ELF header are the low byte of its type and its two-byte machine
  // number. EM_AARCH64 is 183, so in little-endian order byte 18 becomes 0xb7 and byte 19 becomes
  // 0.
  const std::pair<std::string, std::string> cases[] = {
      {"#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n", "no ELF header"},
      {"MZ\x90\0another platform's installer", "no ELF header"},
      {with_byte(release, EI_CLASS, ELFCLASS32), "another word size"},
      {with_byte(release, EI_DATA, ELFDATA2MSB), "another byte order"},
      {with_byte(with_byte(release, 18, EM_AARCH64 & 0xff), 19, EM_AARCH64 >> 8), "another processor"},
      {with_byte(release, 16, ET_REL), "not an executable"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(reason);
    // Each case is signed with the trusted key as 2.0.1, so the signature passes and the refusal
    // comes from the check of the program itself.
    offer_package(bytes);
    UpdaterApp app(env, keys.pubkey);
    EXPECT_EQ(refused_install(app), refused + reason);
  }
}

// The version offered is a hint: what the key signed decides.
TEST_F(Updater, ASignedReleaseIsInstalledOnlyAsTheVersionAndTargetItNames) {
  // Each pair is a signed comment and the error it must give while the manifest offers 9.9.9. The
  // "+other" case shows that the texts have to be identical: build metadata does not change a
  // version's rank, yet it is refused.
  const std::pair<std::string, std::string> cases[] = {
      // A genuine older release offered as newer.
      {release_comment("1.5.0"), "the update is signed as version 1.5.0, not as the version offered"},
      {release_comment("9.9.9+other"), "the update is signed as version 9.9.9+other, not as the version offered"},
      {release_comment("9.9.9", "linux-aarch64"), "the update is signed for another target: linux-aarch64"},
      {release_comment("9.9.9", zvk::test::kThisTarget, "ru.example.other"),
       "the update is signed for another product"},
      {"zvk 9.9.9", "the update's signature is unusable: the signature names no release"},
      {"timestamp:1700000000\tfile:zvk-9.9.9\thashed",
       "the update's signature is unusable: the signature names no release"},
  };
  for (const auto& [comment, error] : cases) {
    SCOPED_TRACE(comment);
    offer("9.9.9", zvk::test::sign_file(keys, package, comment));
    UpdaterApp app(env, keys.pubkey);
    EXPECT_EQ(refused_install(app), error);
  }
}

TEST_F(Updater, AProgramThatCannotStartLeavesTheOldOneInPlace) {
  // Signature and ELF header both pass, so this reaches the trial start, which fails because the
  // loader does not exist.
  offer_package(with_missing_loader(release));
  UpdaterApp app(env, keys.pubkey);
  std::string error = refused_install(app);
  EXPECT_TRUE(error.starts_with("the new program cannot be started: ")) << error;
  EXPECT_TRUE(app.quitting());  // set once an update was found, and kept
}

TEST_F(Updater, ANewProgramTheDesktopCannotStartGivesTheOldOneBack) {
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  UpdaterApp app(env, keys.pubkey, "2.0.0", std::make_shared<RefusedStart>("ru.t7wen.zvk.desktop"));
  // By the time the start is refused the earlier checks have passed, so refused_install is really
  // testing that the old program is back and no copy of either is left.
  EXPECT_EQ(refused_install(app), "the updated program cannot be started: refused");
}

TEST_F(Updater, WhatThePageKeptIsOnDiskBeforeTheNewVersionStarts) {
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")));
  const auto data = dir.path / "data";
  std::filesystem::create_directories(data);
  // Filled by the callback at the moment the start is asked for. They are declared before `app` so
  // that they outlive the callback that refers to them.
  std::string queue_found, settings_found;
  UpdaterApp app(env, keys.pubkey, "2.0.0", std::make_shared<RefusedStart>("ru.t7wen.zvk.desktop", [&] {
                   queue_found = read_all(data / "queue.json");
                   settings_found = read_all(data / "kept" / "settings.json");
                 }));
  zvk::play_queue::setup_play_queue(app, data);
  zvk::kept_values::setup_kept_values(app, data);
  auto& queue = app.state().get<zvk::play_queue::PlayQueue>();
  auto& kept = app.state().get<zvk::kept_values::KeptValues>();
  queue.read();
  kept.read();
  // These first values are awaited on disk below, so that the second pair is what is still held
  // back when the install begins.
  queue.set(R"({"format":2})", zvk::Json("k1"));
  kept.set("settings", R"({"volume":0.3})");
  ASSERT_TRUE(zvk::test::eventually([&] {
    return std::filesystem::exists(data / "queue.json") && std::filesystem::exists(data / "kept" / "settings.json");
  }));
  // Held back: the queue by its gap between writes, the setting for a moment.
  queue.set(std::nullopt, zvk::Json("k2"));
  kept.set("settings", R"({"volume":0.9})");
  EXPECT_EQ(refused_install(app), "the updated program cannot be started: refused");
  // Had the held-back writes not been flushed before the start, the files would still show k1 and
  // 0.3.
  EXPECT_EQ(queue_found, R"({"activeKey":"k2","queue":{"format":2}})");
  EXPECT_EQ(settings_found, R"({"volume":0.9})");
}

TEST_F(Updater, ADownloadPastItsSizeEnds) {
  up::InstallOptions options;
  // Lowered so that the small test release exceeds it. A size of 1000 in the manifest is the
  // tighter bound and applies; with null, 4096 does.
  options.limits.package_bytes = 4096;
  // The size the manifest names, else the updater's own bound.
  const std::pair<zvk::Json, std::string> cases[] = {
      {{{"size", 1000}}, "the update package is larger than 1000 bytes"},
      {{{"size", nullptr}}, "the update package is larger than 4096 bytes"},
  };
  for (const auto& [extra, error] : cases) {
    SCOPED_TRACE(error);
    offer_package(release, extra);
    UpdaterApp app(env, keys.pubkey);
    EXPECT_EQ(refused_install(app, options), error);
  }
}

TEST_F(Updater, ATricklingServerEndsTheDownload) {
  // 512 bytes a second, for a package that would take half an hour so.
  offer_package(release + std::string(1 << 20, '\0'), {{"trickle", {{"bytes", 256}, {"everyMs", 500}}}});
  UpdaterApp app(env, keys.pubkey);
  up::InstallOptions options;
  options.install_path = installed.string();
  // A short window lets the speed be judged within seconds. 256 bytes every 500 ms make 512 a
  // second, half of the 1024 the error names.
  options.limits.slow_window = 2s;
  // The outer optional says whether the task finished, the inner one whether the updater answered.
  std::optional<std::optional<zvk::Result<zvk::Json>>> answer;
  auto done =
      asio::co_spawn(zvk::rt::shared_runtime(), run_into(up::install_update(app, options), &answer), asio::use_future);
  // run() would wait without limit; this bounded wait turns a download that never ends into a test
  // failure.
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "the download never ended";
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->error_text(), "the update download is slower than 1024 bytes a second");
  expect_not_installed();
}

TEST_F(Updater, AHugeManifestIsRefused) {
  // The padding adds 1048576 bytes to the manifest. The check itself has to fail, before any
  // package is requested.
  offer("2.0.1", zvk::test::sign_file(keys, package, release_comment("2.0.1")), {{"padding", 1 << 20}});
  UpdaterApp app(env, keys.pubkey);
  auto checked = run(up::check_for_update(app));
  ASSERT_FALSE(checked.ok()) << checked.value();
  EXPECT_EQ(checked.error_text(), "Could not fetch a valid release JSON from the remote: response body is too large");
}

// The running version against the one offered, through the endpoint.
TEST_F(Updater, VersionsOrderBySemanticVersioning) {
  struct Case {
    const char* running;
    const char* offered;
    bool update;
  };
  // Numeric parts compare as numbers, so beta.9 is below beta.10 although text order says
  // otherwise. A numeric part ranks below one with letters, so rc.1 is below rc.1a, and build
  // metadata does not count. The last major number does not fit in 64 bits, so converting it to an
  // integer would give a wrong order.
  const Case cases[] = {
      {"2.1.0-beta.9", "2.1.0-beta.10", true},
      {"2.1.0-rc.10", "2.1.0-rc.2", false},
      {"2.1.0-rc.2", "2.1.0", true},
      {"2.1.0", "2.1.0-rc.9", false},
      {"2.1.0-alpha", "2.1.0-alpha.1", true},
      {"2.1.0-alpha.beta", "2.1.0-alpha.1", false},
      {"2.1.0-rc.1", "2.1.0-rc.1a", true},
      {"2.0.0", "2.0.0+build.7", false},
      {"2.9.0", "2.10.0", true},
      {"2.0.0", "10.0.0", true},
      {"10.0.0", "9.99.99", false},
      {"2.0.0", "1999999999999999999999.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " running, " + c.offered + " offered");
    // The release is signed as the very version offered, so nothing but the order of the two
    // versions separates the cases.
    offer(c.offered, zvk::test::sign_file(keys, package, release_comment(c.offered)), {{"everyVersion", true}});
    UpdaterApp app(env, keys.pubkey, c.running);
    auto checked = run(up::check_for_update(app));
    ASSERT_TRUE(checked.ok()) << checked.error_text();
    EXPECT_EQ(checked.value(), c.update ? zvk::Json(c.offered) : zvk::Json(nullptr));
  }
}

// A version text reaches the listener's question only when it is a version.
TEST_F(Updater, AnOfferedTextThatIsNoVersionIsAnError) {
  // Mostly one broken rule each: a prefix, too few or too many parts, a leading zero, an empty
  // identifier, a character outside the allowed set, or surrounding white space. The first shows
  // why it matters: its text says that the user's account is blocked and asks for a call, and it
  // would otherwise be shown as a version.
  const char* texts[] = {
      "9.9.9+ Ваш аккаунт заблокирован. Позвоните",
      "9.9.9-бета",
      "v9.9.9",
      "9.9",
      "9.9.9.9",
      "09.9.9",
      "9.9.9-",
      "9.9.9-beta..1",
      "9.9.9-beta.01",
      "9.9.9+",
      "9.9.9-beta_1",
      " 9.9.9",
      "9.9.9\n",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    offer(text, zvk::test::sign_file(keys, package, release_comment("9.9.9")), {{"everyVersion", true}});
    UpdaterApp app(env, keys.pubkey);
    auto checked = run(up::check_for_update(app));
    // The check has to fail here; answering null would pass a malformed manifest off as no update.
    ASSERT_FALSE(checked.ok()) << checked.value();
    EXPECT_EQ(checked.error_text(), "the update manifest's version is not a well-formed version");
  }
}

// Quitting while the package downloads ends the transfer and removes what
// came of it. A death test: the stop ends the process's runtime.
TEST_F(Updater, AQuitDuringTheDownloadLeavesNoPartialPackage) {
  // The child reuses this service rather than starting its own.
  ::setenv("ZVK_API_BASE", env.api_base.c_str(), 0);
  ::setenv("ZVK_CA_FILE", env.ca_file.c_str(), 0);
  ::setenv("ZVK_SERVICE_ORIGIN", env.origin.c_str(), 0);
  // Runs only in the death test's child, which has its own fixture and temporary folder. The
  // parent sees nothing but the exit code, so the checks go through ChildChecks.
  auto quit_during_the_download = [&] {
    zvk::test::ChildChecks check;
    // 1024 bytes every 100 ms are about 10 KB a second: above the 1024 a second at which a
    // download is given up, yet slow enough that the extra megabyte takes over 100 seconds. The
    // quit therefore falls inside the transfer.
    offer_package(release + std::string(1 << 20, '\0'), {{"trickle", {{"bytes", 1024}, {"everyMs", 100}}}});
    UpdaterApp app(env, keys.pubkey);
    std::optional<std::optional<zvk::Result<zvk::Json>>> answer;
    // Unlike run(), this does not wait, so the child can stop the runtime while the install is
    // under way.
    zvk::rt::spawn_task(run_into(up::install_update(app, {installed.string()}), &answer));
    check(zvk::test::eventually([&] {
            for (const auto& name : names_in(installed.parent_path())) {
              // The size is tested too, because an empty file would only show that the download
              // was prepared, not that bytes had arrived.
              if (name.starts_with(".zvk.update-") && std::filesystem::file_size(installed.parent_path() / name) > 0) {
                return true;
              }
            }
            return false;
          }),
          "the package is downloading");
    // The folder is examined only after the stop has ended, since the cancelled task removes its
    // partial file during it.
    check(zvk::rt::shutdown(10s), "the stop ends within its bound");
    check(names_in(installed.parent_path()) == std::vector<std::string>{"zvk"}, "no partial package is left");
    check(read_all(installed) == "the installed program\n", "the program is as it was");
    check.finish();
  };
  // The threadsafe style runs the test binary anew for the child instead of continuing from a bare
  // fork, which would carry over locks held by threads that no longer exist there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_during_the_download(), ::testing::ExitedWithCode(0), "");
}

// What a kill left beside the program goes at the next start; nothing else does.
TEST_F(Updater, TheStartRemovesOnlyWhatAnUpdateLeft) {
  const auto folder = installed.parent_path();
  // Only the first two fit: a dot, the program's name, "update" or "previous", and six letters or
  // digits. The others miss by one detail each, such as the leading dot, five or seven characters,
  // a dot among the six, or another program's name.
  for (const char* name : {".zvk.update-a1B2c3", ".zvk.previous-Zz9900", "zvk.update-a1B2c3", ".zvk.update-a1B2c",
                           ".zvk.update-a1B2c3d", ".zvk.update-a1B2.3", ".other.update-a1B2c3", "notes.txt"}) {
    write_all(folder / name, "left\n");
  }
  up::remove_leftovers(installed.string());
  // The list is in byte order, as names_in sorts it, so the dot in "a1B2.3" comes before the "c"
  // in "a1B2c". The installed program itself must also survive.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{".other.update-a1B2c3", ".zvk.update-a1B2.3", ".zvk.update-a1B2c",
                                      ".zvk.update-a1B2c3d", "notes.txt", "zvk", "zvk.update-a1B2c3"}));
}

}  // namespace
