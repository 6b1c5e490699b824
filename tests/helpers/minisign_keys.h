#pragma once
// Key pairs and signatures made by the real minisign tool, for the updater's tests.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zvk::test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh folder under the system's temporary folder, removed on destruction.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // The configured form: Base64 of the public-key file.
  std::string pubkey;
};

// `minisign -G -W`: a key pair without a password.
inline KeyPair make_key_pair(const std::filesystem::path& dir, const std::string& name) {
  KeyPair keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
  std::string command =
      "minisign -G -W -f -p '" + keys.public_file.string() + "' -s '" + keys.secret_file.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return keys;
  std::string text = read_all(keys.public_file);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  keys.pubkey = encoded;
  g_free(encoded);
  return keys;
}

#if defined(__aarch64__)
inline constexpr const char* kThisTarget = "linux-aarch64";
#else
inline constexpr const char* kThisTarget = "linux-x86_64";
#endif

// The trusted comment a release is signed with: the product, its version and
// the target it runs on. The updater installs only what this names.
inline std::string release_comment(const std::string& version, const std::string& target = kThisTarget,
                                   const std::string& product = "ru.t7wen.zvk.desktop") {
  return "product:" + product + " version:" + version + " target:" + target;
}

// `minisign -S`: answers the text of the ".minisig" file, empty on failure.
inline std::string sign_file(const KeyPair& keys, const std::filesystem::path& file, const std::string& trusted,
                             bool legacy = false) {
  std::filesystem::path sig = file.string() + ".minisig";
  std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + keys.secret_file.string() +
                        "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return read_all(sig);
}

}  // namespace zvk::test
