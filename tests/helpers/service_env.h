#pragma once
// The stand-in service for native integration tests: the one the test run
// was started under (scripts/with-service), or one started here for the
// life of the test program.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace zvk::test {

struct ServiceEnv {
  std::string api_base, ca_file, origin;
  // ca_file may be empty: service_request() then leaves curl's own certificate settings alone.
  bool ok() const { return !api_base.empty() && !origin.empty(); }
};

class ServiceProcess {
 public:
  static const ServiceEnv& get() {
    static ServiceProcess instance;
    return instance.env_;
  }

 private:
  ServiceProcess() {
    if (const char* base = std::getenv("ZVK_API_BASE"); base && std::getenv("ZVK_SERVICE_ORIGIN")) {
      env_ = {base, std::getenv("ZVK_CA_FILE") ? std::getenv("ZVK_CA_FILE") : "", std::getenv("ZVK_SERVICE_ORIGIN")};
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / ("zvk-svc-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    env_file_ = dir + "/env";
    std::string script = std::string(ZVK_SOURCE_DIR) + "/scripts/with-service";
    pid_ = fork();
    if (pid_ == 0) {
      // A process group of its own lets the destructor end the script together with the processes
      // it started, without signalling the test program.
      setpgid(0, 0);
      // The variables are written under another name and then renamed, so the waiting loop can't
      // read half a file; the sleep keeps the script's command running.
      std::string command =
          "env > '" + env_file_ + ".tmp' && mv '" + env_file_ + ".tmp' '" + env_file_ + "' && exec sleep 3600";
      execl(script.c_str(), script.c_str(), "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first.
    setpgid(pid_, pid_);
    // The first start prepares the service's media and certificates.
    for (int i = 0; i < 3000 && !std::filesystem::exists(env_file_); ++i) {
      // A child that has ended will write no file, so waiting stops with env_ still empty.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream in(env_file_);
    std::map<std::string, std::string> vars;
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    env_ = {vars["ZVK_API_BASE"], vars["ZVK_CA_FILE"], vars["ZVK_SERVICE_ORIGIN"]};
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(env_file_).parent_path(), ec);
  }

  ServiceEnv env_;
  pid_t pid_ = -1;
  std::string env_file_;
};

// One request to the service's test controls; answers the HTTP status.
inline long service_request(const ServiceEnv& env, const std::string& method, const std::string& path,
                            const std::string& json_body = "") {
  CURL* curl = curl_easy_init();
  std::string url = env.origin + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!env.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, env.ca_file.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!json_body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.c_str());
  // Without a write function curl would print the body to stdout; returning the full size tells it
  // the data was taken.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace zvk::test
