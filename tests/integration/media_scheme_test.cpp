// The local media scheme in the running program, in both of its forms: the
// loopback web-view form fetched from outside with its per-run token and
// Host check, and both forms loaded by the page's image and audio elements.
// The program runs under WebKitWebDriver so the test can read the announced
// media base.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "downloads/store.h"
#include "support/eventually.h"
#include "support/own_home.h"

namespace {

namespace fs = std::filesystem;
using zvk::Json;

// A status of 0 means that no transfer was completed, since http() fills it in only on success.
struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// libcurl hands over the body in pieces of size * count bytes. Returning any other number than
// that would make it abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called by libcurl for one header line at a time. "Content-Length: 100\r\n" is stored as
// "content-length" with the value "100", while the status line "HTTP/1.1 200 OK" and the closing
// blank line have no colon and are skipped. A repeated name keeps its last value.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // std::tolower is undefined for negative values, so a plain char has to pass through unsigned
    // char first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  // Skipped lines are reported as consumed too, or libcurl would treat them as a write error.
  return size * count;
}

// Makes one request on a fresh handle and waits for it to finish. Errors are not thrown: a refused
// connection comes back as status 0, which lets callers poll a server that is still starting.
HttpReply http(const std::string& method, const std::string& url, const std::string& body = {},
               std::vector<std::string> headers = {}) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // NOBODY tells libcurl to expect no body. With only the method name changed to HEAD it would
  // wait for the bytes that Content-Length announces.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Keeps a proxy set in the environment from receiving these loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (!body.empty()) {
    // libcurl keeps only the pointer here, so body must stay alive until the transfer is over, as
    // this function's parameter does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    headers.push_back("Content-Type: application/json");
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // A reply cut off before its promised length is an error to libcurl, so status stays 0 even if
  // headers and part of the body have arrived.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The list is read during the transfer and can be freed only after it.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

int free_port() {
  // Port 0 on a throwaway curl-free socket: ask the kernel.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port is the request for any free port; getsockname then reads back which one
  // the kernel picked. The socket is closed before returning so that the driver can bind the same
  // number.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

using zvk::test::eventually;

// An HTTP/1.1 client on a plain socket that reads the body at its own pace or
// stops reading it, with a small receive buffer so the server cannot run far
// ahead of it.
class SlowClient {
 public:
  explicit SlowClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The buffer size has to be set before connect, because the TCP window scaling is settled in
    // the handshake.
    int small = 64 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A read that waits this long means the server neither sent nor closed.
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed connection is only remembered here; request() then returns an empty string, which
    // the callers' checks on the headers catch.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~SlowClient() { close(); }
  void close() {
    // Resetting fd_ makes a second close harmless, so the destructor may follow an explicit call.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends the request and reads up to the end of the reply's headers.
  std::string request(const std::string& head) {
    if (!connected_ || ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size()))
      return {};
    // Reads until the blank line after the headers is in the buffer, or until fill() reports the
    // end of the connection.
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill()) {}
    auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    // The four extra bytes are the blank line itself. One recv may already have brought body bytes
    // after it; they stay in buffer_, where body() takes them first.
    std::string headers = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return headers;
  }

  // Up to `count` more body bytes; fewer once the server closed or failed.
  std::string body(std::size_t count) {
    // The buffer can end up holding more than was asked for, as fill() adds up to 64 KiB at a
    // time. Only count bytes are handed out and the rest waits for the next call.
    while (buffer_.size() < count && fill()) {}
    std::string out = buffer_.substr(0, std::min(count, buffer_.size()));
    buffer_.erase(0, out.size());
    return out;
  }

  // How the reading ended: 0 closed by the server, else the errno.
  int end() const { return end_; }

 private:
  // Does a single recv and appends what came. False means that nothing more can be read, with the
  // cause left in end_.
  bool fill() {
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    // A recv that hits the 60-second limit fails with EAGAIN, so a stalled server shows as a
    // non-zero end_ and is told apart from an orderly close, which is 0.
    end_ = got == 0 ? 0 : errno;
    return false;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
  // Stays -1 as long as no read has failed or met the end of the stream.
  int end_ = -1;
};

// The running program: the child of the driver that runs our binary.
pid_t program_pid(pid_t driver) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Only the folders with all-digit names under /proc are processes.
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain spaces or a ')', so parsing
    // starts after the last one. From "12 (a) b) S 7 ..." the rest is "S 7 ...", giving state S
    // and parent 7.
    auto close = line.rfind(')');
    // A process that ended after being listed gives an empty line and is passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    std::error_code error;
    // The parent alone is not enough, since the driver may have other children, so the file behind
    // the exe link must match too. The error_code overload keeps an unreadable link from throwing;
    // it yields an empty name instead.
    if (parent == driver && fs::read_symlink(entry.path() / "exe", error).filename() == "zvk-testing")
      return std::stoi(name);
  }
  return -1;
}

// How many descriptors the process holds open on this file.
int open_count(pid_t pid, const std::string& file) {
  int count = 0;
  std::error_code error;
  // If the fd folder cannot be opened, the iterator equals the end and the count is 0, without an
  // exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    // Each entry is a link to the opened file by its resolved path, so the caller must pass a path
    // without links in it. The kernel adds " (deleted)" once the name has been removed.
    std::string target = fs::read_symlink(entry.path(), link_error).string();
    if (target == file || target == file + " (deleted)") ++count;
  }
  return count;
}

// A 1x1 PNG: stored artwork is always announced as JPEG, and the page's
// image decoder goes by the bytes.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                              0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Three seconds of a 440 Hz tone as 8 kHz mono 16-bit PCM WAV.
std::string tone_wav() {
  // The numbers come to 24000 samples and 48000 data bytes, which makes a file of 48044 bytes with
  // its 44-byte header.
  const std::uint32_t rate = 8000, samples = rate * 3, data_bytes = samples * 2;
  std::string out;
  // WAV numbers are little-endian: the rate 8000, or 0x1f40, is written as 40 1f 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  out += "RIFF";
  // The RIFF size leaves out the first eight bytes of the file: 44 + 48000 - 8 = 48036.
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  // The format chunk: its length of 16, the PCM tag, one channel, the sample rate, 16000 bytes a
  // second, 2 bytes per sample frame and 16 bits per sample. The rates and sizes must agree with
  // each other, or a decoder would get the duration wrong.
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data_bytes);
  for (std::uint32_t i = 0; i < samples; ++i) {
    // The amplitude of 8000 stays well inside the 16-bit range. The value goes through int16_t
    // before uint16_t so that negative samples keep their two's complement bits: -1 becomes
    // 0xffff.
    double v = std::sin(2 * M_PI * 440.0 * i / rate) * 8000;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

// A PNG of w×h RGBA pixels stored without compression, so its size grows
// with the picture: pixel (x, y) is (x, y, x ^ y, 255), all modulo 256.
std::string stored_png(std::uint32_t w, std::uint32_t h) {
  // PNG numbers are big-endian, unlike the WAV ones above: 1024 is written as 00 00 04 00.
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  // The CRC-32 that ends every PNG chunk, worked out bit by bit. 0u - (crc & 1) is all ones when
  // the low bit is set and zero otherwise, so the polynomial is applied only in the first case.
  auto crc32 = [](const std::string& data) {
    std::uint32_t crc = 0xffffffff;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xffffffff;
  };
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each row starts with its filter type, 0 for unfiltered. A 1024×1024 picture therefore has
    // 1024 * (1 + 4096) = 4195328 raw bytes.
    raw += '\0';
    for (std::uint32_t x = 0; x < w; ++x) {
      raw += static_cast<char>(x & 0xff);
      raw += static_cast<char>(y & 0xff);
      raw += static_cast<char>((x ^ y) & 0xff);
      raw += static_cast<char>(0xff);
    }
  }
  std::string zlib = "\x78\x01";
  // A stored deflate block has a 16-bit length and so holds at most 65535 bytes. The 4195328 bytes
  // of the poster take 64 full blocks and a last one of 1088.
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The first byte of a block is 1 on the last block only; without that mark a decoder would
    // look for another block where the checksum stands.
    zlib += static_cast<char>(at + n == raw.size() ? 1 : 0);
    // The length, low byte first, is followed by its complement: 1088, or 0x0440, gives 40 04 bf
    // fb.
    zlib += static_cast<char>(n & 0xff);
    zlib += static_cast<char>(n >> 8);
    zlib += static_cast<char>(~n & 0xff);
    zlib += static_cast<char>((~n >> 8) & 0xff);
    zlib.append(raw, at, n);
  }
  // The Adler-32 checksum that closes a zlib stream. It covers the raw bytes and not the block
  // headers, and is written big-endian with b in the upper half.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  be32(zlib, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* type, const std::string& data) {
    // The length field counts the data alone, while the CRC below also covers the four letters of
    // the type.
    be32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    png += body;
    be32(png, crc32(body));
  };
  std::string header;
  be32(header, w);
  be32(header, h);
  // The explicit length is needed because the text contains zero bytes: without it the string
  // would stop after the first two.
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", zlib);
  chunk("IEND", "");
  return png;
}

// Makes test data in which misplaced bytes show. i * 13 alone would repeat every 256 bytes; the
// slow i / 509 term shifts the sequence, so byte 512 is 1 where byte 0 is 0, and a piece sent from
// the wrong offset fails the comparison.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return out;
}

// WebKitWebDriver with the program under automation, in a home of its own
// whose data folder holds a store with one downloaded track.
class MediaSchemeApp : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one driver, one program and one music
  // folder. The files and the store are written before the driver starts the program. An ASSERT
  // that fails here returns early and leaves media_base_ empty, which the tests check first.
  static void SetUpTestSuite() {
    char name[] = "/tmp/zvk-media-app-XXXXXX";
    root_ = mkdtemp(name);
    fs::path data = fs::path(root_) / "data" / "ru.t7wen.zvk.desktop";
    // The music folder is a link to a folder elsewhere, as a listener who
    // keeps music on another disk may make it; its files are served.
    fs::create_directories(data);
    fs::create_directories(fs::path(root_) / "real-music");
    // A relative target is resolved from the folder holding the link: two levels up from
    // data/ru.t7wen.zvk.desktop is the root, so this leads to root_/real-music.
    fs::create_directory_symlink("../../real-music", data / "music");
    // The size, 3145745 bytes, is no multiple of a round buffer size, so the last piece of a reply
    // is a short one.
    audio_ = pattern(3 * 1024 * 1024 + 17);
    std::ofstream(data / "music" / "abc.audio", std::ios::binary).write(audio_.data(), audio_.size());
    std::ofstream(data / "music" / "abc.cover", std::ios::binary)
        .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::string wav = tone_wav();
    std::ofstream(data / "music" / "tone.wav", std::ios::binary).write(wav.data(), wav.size());
    zvk::downloads::Data store;
    store.tracks.push_back(Json{{"id", "track-1"},
                                {"title", "Title"},
                                {"artist", "Artist"},
                                {"localId", "abc"},
                                {"file", "abc.audio"},
                                {"artworkFile", "abc.cover"},
                                {"mime", "audio/mp4"},
                                {"bytes", audio_.size()}});
    // This entry has no "mime", yet a test expects audio/wav for it; the type has to come from
    // something other than that field.
    store.tracks.push_back(Json{{"id", "local:tone"}, {"title", "Tone"}, {"localId", "tone"}, {"file", "tone.wav"}});
    // Larger than every buffer between the file and the client.
    large_ = pattern(40 * 1024 * 1024 + 5);
    // Three copies, because one test truncates its file and another deletes its own. With files of
    // their own they cannot disturb the test that reads "large" whole.
    for (const char* name : {"large", "shrinks", "deleted"}) {
      std::ofstream(data / "music" / (std::string(name) + ".mp3"), std::ios::binary)
          .write(large_.data(), static_cast<std::streamsize>(large_.size()));
      store.tracks.push_back(
          Json{{"id", name}, {"title", name}, {"localId", name}, {"file", std::string(name) + ".mp3"}});
    }
    // The real folder and not the link, because open_count compares with the resolved paths found
    // under /proc.
    music_ = root_ + "/real-music";
    // Stored names that are links: to a private file and to a system file
    // outside the folder, and to files within it.
    std::ofstream(root_ + "/private.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    std::ofstream(root_ + "/private", std::ios::binary) << "secret";
    for (const char* file : {"/private", "/private.png"})
      fs::permissions(root_ + file, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(root_ + "/private", data / "music" / "outside.mp3");
    fs::create_symlink(root_ + "/private.png", data / "music" / "outside.cover");
    fs::create_symlink("/etc/passwd", data / "music" / "system.mp3");
    // Relative targets stay within the music folder, so these two links lead to abc.audio and
    // abc.cover and must be served with their bytes.
    fs::create_symlink("abc.audio", data / "music" / "inside.mp3");
    fs::create_symlink("abc.cover", data / "music" / "inside.cover");
    store.tracks.push_back(
        Json{{"id", "outside"}, {"localId", "outside"}, {"file", "outside.mp3"}, {"artworkFile", "outside.cover"}});
    store.tracks.push_back(Json{{"id", "system"}, {"localId", "system"}, {"file", "system.mp3"}});
    store.tracks.push_back(
        Json{{"id", "inside"}, {"localId", "inside"}, {"file", "inside.mp3"}, {"artworkFile", "inside.cover"}});
    std::string poster = stored_png(kPosterSide, kPosterSide);
    std::ofstream(data / "music" / "poster.png", std::ios::binary)
        .write(poster.data(), static_cast<std::streamsize>(poster.size()));
    store.tracks.push_back(Json{{"id", "poster"}, {"localId", "poster"}, {"artworkFile", "poster.png"}});
    auto text = zvk::downloads::write_store(store);
    ASSERT_TRUE(text.ok());
    // The temporary stream is flushed and closed at the end of this statement, so the store is
    // complete on disk before the program starts.
    std::ofstream(data / "downloads.json") << *text;

    port_ = free_port();
    std::vector<std::string> env = zvk::test::own_home_env(root_);
    // Native dialogs answer from a file the tests fill in.
    answers_ = root_ + "/dialog-answers";
    dialog_log_ = root_ + "/dialog-log";
    std::ofstream(answers_).flush();
    // Both variables go to the driver's environment, since it is the driver that launches the
    // program.
    env.push_back("ZVK_TEST_DIALOG_ANSWERS=" + answers_);
    env.push_back("ZVK_TEST_DIALOG_LOG=" + dialog_log_);
    std::vector<std::string> argv{"WebKitWebDriver", "--port=" + std::to_string(port_)};
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&driver_pid_, "WebKitWebDriver", nullptr, nullptr, cargv.data(), cenv.data()), 0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // The driver needs a moment before it listens. Until then http() reports status 0 and the
    // polling goes on.
    ASSERT_TRUE(eventually([] { return http("GET", base_ + "/status").status == 200; }));

    // Names the binary for the driver to launch and the argument to launch it with. Posting this
    // to /session is what starts the program.
    Json capabilities{{"capabilities",
                       {{"alwaysMatch",
                         {{"webkitgtk:browserOptions",
                           {{"binary", std::string(ZVK_BINARY_DIR) + "/zvk-testing"}, {"args", {"--automation"}}}}}}}}};
    auto created = http("POST", base_ + "/session", capabilities.dump());
    ASSERT_EQ(created.status, 200) << created.body;
    session_ = Json::parse(created.body)["value"]["sessionId"];
    // The page may not have set mediaBase yet. The script then returns an empty string, and
    // execute() returns null if the call itself failed; both mean trying again. The value is
    // stored only once it is a non-empty string.
    ASSERT_TRUE(eventually([] {
      Json base = execute("return (window.__ZVK__ && window.__ZVK__.mediaBase) || ''");
      if (!base.is_string() || base.get<std::string>().empty()) return false;
      media_base_ = base;
      return true;
    }));
  }

  static void TearDownTestSuite() {
    // The session is deleted while the driver still runs to carry out the request. The test that
    // ends the program clears session_ and driver_pid_, and then both steps are skipped.
    if (!session_.empty()) http("DELETE", base_ + "/session/" + session_);
    if (driver_pid_ > 0) {
      ::kill(driver_pid_, SIGTERM);
      ::waitpid(driver_pid_, nullptr, 0);
    }
    // The program's web processes may still be writing their storage while
    // they exit: removal is tried again until the folder is gone.
    std::error_code error;
    // The comma runs the removal first and then tests whether the folder is still there. With 50
    // rounds and 100 ms between them it gives up after about five seconds of waiting.
    for (int attempt = 0; attempt < 50 && (fs::remove_all(root_, error), fs::exists(root_, error)); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Runs a script in the page through the driver and returns its value. Any reply other than 200
  // becomes null, so a failed call looks the same as a script that returned null.
  static Json execute(const std::string& script) {
    auto reply = http("POST", base_ + "/session/" + session_ + "/execute/sync",
                      Json{{"script", script}, {"args", Json::array()}}.dump());
    if (reply.status != 200) return nullptr;
    return Json::parse(reply.body)["value"];
  }

  // Runs an async function body in the page and returns its value.
  static Json run_in_page(const std::string& body) {
    // The driver passes its completion callback as the last argument. The body is wrapped in an
    // async function so that it may use await, and a rejected promise is turned into an object
    // with an "error" key, because otherwise the callback would not be called and the request
    // would wait for the script timeout.
    std::string script =
        "const done = arguments[arguments.length - 1];"
        "(async () => { " +
        body + " })().then(done, (e) => done({error: String(e)}));";
    auto reply = http("POST", base_ + "/session/" + session_ + "/execute/async",
                      Json{{"script", script}, {"args", Json::array()}}.dump());
    // A failure reported by the driver takes the same shape as a script error, so callers need
    // just one check for "error".
    if (reply.status != 200) return Json{{"error", reply.body}};
    return Json::parse(reply.body)["value"];
  }

  static std::string host_header() { return "Host: " + media_host(); }
  static std::string media_host() {
    // "http://127.0.0.1:PORT/TOKEN/" -> "127.0.0.1:PORT"
    std::string rest = media_base_.substr(7);
    return rest.substr(0, rest.find('/'));
  }

  static inline std::string root_;
  static inline std::string audio_;
  static constexpr std::uint32_t kPosterSide = 1024;  // 4 MiB of pixels
  static inline std::string large_;
  static inline std::string music_;
  static inline int port_ = 0;
  // -1 stands for no driver to stop; the last test sets it back after ending the driver itself.
  static inline pid_t driver_pid_ = -1;
  static inline std::string base_;
  static inline std::string session_;
  // Ends with a slash, so the tests append paths such as "audio/abc" directly.
  static inline std::string media_base_;
  static inline std::string answers_;
  static inline std::string dialog_log_;
};

// Reads in binary so that bytes are compared as stored. A file that cannot be opened gives an
// empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MediaSchemeApp, LoopbackFormServesRangesWithTheStoredType) {
  ASSERT_TRUE(media_base_.starts_with("http://127.0.0.1:")) << media_base_;
  // Both ends of a range are included, so 100-199 is 100 bytes and not 99.
  auto part = http("GET", media_base_ + "audio/abc", {}, {"Range: bytes=100-199"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, audio_.substr(100, 100));
  EXPECT_EQ(part.headers["content-type"], "audio/mp4");
  EXPECT_EQ(part.headers["content-range"], "bytes 100-199/" + std::to_string(audio_.size()));
  EXPECT_EQ(part.headers["content-length"], "100");
  EXPECT_EQ(part.headers["accept-ranges"], "bytes");
  EXPECT_EQ(part.headers["access-control-allow-origin"], "*");

  auto whole = http("GET", media_base_ + "audio/abc");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, audio_);

  // A range without a start counts from the end: the last 17 bytes, from offset 3145728 on.
  auto tail = http("GET", media_base_ + "audio/abc", {}, {"Range: bytes=-17"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, audio_.substr(audio_.size() - 17));

  // The start lies beyond the 3145745 bytes of the file. The refusal still names the full size, so
  // a client can ask again with a valid range.
  auto refused = http("GET", media_base_ + "audio/abc", {}, {"Range: bytes=99999999-"});
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.headers["content-range"], "bytes */" + std::to_string(audio_.size()));

  auto artwork = http("GET", media_base_ + "artwork/abc");
  EXPECT_EQ(artwork.status, 200);
  EXPECT_EQ(artwork.headers["content-type"], "image/jpeg");
  EXPECT_EQ(artwork.body, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  EXPECT_EQ(http("GET", media_base_ + "audio/tone").headers["content-type"], "audio/wav");

  EXPECT_EQ(http("GET", media_base_ + "audio/unknown").status, 404);
}

TEST_F(MediaSchemeApp, LoopbackFormServesEveryRangeFormAndHead) {
  ASSERT_FALSE(media_base_.empty());
  const std::uint64_t size = audio_.size();
  const std::string total = "/" + std::to_string(size);
  // start and length describe the part expected back, not the one requested. They differ where the
  // range runs past the end: asking up to size + 5000 is cut at the last byte and yields 1000
  // bytes. An empty range means that no Range header is sent.
  struct Case {
    const char* method;
    std::string range;
    long status;
    std::uint64_t start;
    std::uint64_t length;
  } cases[] = {
      {"GET", "bytes=0-0", 206, 0, 1},
      {"GET", "bytes=0-299999", 206, 0, 300000},
      {"GET", "bytes=1500000-1599999", 206, 1500000, 100000},
      {"GET", "bytes=" + std::to_string(size - 1000) + "-" + std::to_string(size - 1), 206, size - 1000, 1000},
      {"GET", "bytes=" + std::to_string(size - 1000) + "-" + std::to_string(size + 5000), 206, size - 1000, 1000},
      {"GET", "bytes=1048576-", 206, 1048576, size - 1048576},
      {"GET", "bytes=-300000", 206, size - 300000, 300000},
      {"GET", "", 200, 0, size},
      {"HEAD", "bytes=1000-1999", 206, 1000, 1000},
      {"HEAD", "", 200, 0, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.range);
    std::vector<std::string> headers;
    if (!c.range.empty()) headers.push_back("Range: " + c.range);
    auto reply = http(c.method, media_base_ + "audio/abc", {}, headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers["content-length"], std::to_string(c.length));
    EXPECT_EQ(reply.headers["content-type"], "audio/mp4");
    EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
    EXPECT_EQ(reply.headers["access-control-allow-origin"], "*");
    if (c.status == 206) {
      // Content-Range gives the last byte and not the length: 1500000 with 100000 bytes reads
      // "bytes 1500000-1599999/3145745".
      EXPECT_EQ(reply.headers["content-range"],
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.start + c.length - 1) + total);
    } else {
      // count() is used because indexing the map would add an empty entry and could not show that
      // the header is absent.
      EXPECT_EQ(reply.headers.count("content-range"), 0u);
    }
    // HEAD must announce the same length as GET while sending no body.
    EXPECT_EQ(reply.body, c.method == std::string("HEAD") ? std::string() : audio_.substr(c.start, c.length));
  }
  // The second range ends before it starts. Both are expected to be refused with 416 and an empty
  // body, not answered with the whole file.
  for (const char* range : {"bytes=99999999-", "bytes=5-3"}) {
    auto refused = http("GET", media_base_ + "audio/abc", {}, {std::string("Range: ") + range});
    EXPECT_EQ(refused.status, 416) << range;
    EXPECT_EQ(refused.headers["content-range"], "bytes */" + std::to_string(size)) << range;
    EXPECT_EQ(refused.body, "") << range;
  }
}

TEST_F(MediaSchemeApp, LoopbackFormServesALargeFileWholeByteForByte) {
  ASSERT_FALSE(media_base_.empty());
  auto whole = http("GET", media_base_ + "audio/large");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(large_.size()));
  EXPECT_EQ(whole.body.size(), large_.size());
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both 40 MiB strings on a
  // mismatch.
  EXPECT_TRUE(whole.body == large_);
}

TEST_F(MediaSchemeApp, CustomSchemeFormStreamsALargePictureIntact) {
  ASSERT_FALSE(media_base_.empty());
  // Every pixel of a picture many pieces long, as the page's image decoder
  // got it through the custom scheme.
  Json page = run_in_page(R"JS(
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.src = 'zvk-media://artwork/poster';
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let wrong = 0;
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4;
        if (data[i] !== (x & 255) || data[i + 1] !== (y & 255) || data[i + 2] !== ((x ^ y) & 255)) wrong++;
      }
    }
    return { width: img.naturalWidth, height: img.naturalHeight, wrong };
  )JS");
  // The script sets crossOrigin because a canvas tainted by a picture from another origin refuses
  // getImageData. That refusal, like a failed decode, would arrive as an "error" object and fail
  // this comparison.
  EXPECT_EQ(page, (Json{{"width", kPosterSide}, {"height", kPosterSide}, {"wrong", 0}}));
}

std::string get_request(const std::string& base, const std::string& path) {
  // "http://HOST/TOKEN/" -> "/TOKEN/" + path
  std::string rest = base.substr(7);
  std::string host = rest.substr(0, rest.find('/'));
  return "GET " + rest.substr(rest.find('/')) + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// std::stoi stops at the first character that is no digit, so "5000/T/" gives 5000.
int media_port(const std::string& base) {
  std::string rest = base.substr(7);
  return std::stoi(rest.substr(rest.find(':') + 1));
}

TEST_F(MediaSchemeApp, AClientThatLeavesMidBodyLetsTheFileGo) {
  ASSERT_FALSE(media_base_.empty());
  pid_t program = program_pid(driver_pid_);
  ASSERT_GT(program, 0);
  std::string file = music_ + "/large.mp3";
  {
    // The inner scope matters: its end closes the socket with about 39 MiB unread, which is how
    // the client leaves in the middle of the body.
    SlowClient client(media_port(media_base_));
    std::string head = client.request(get_request(media_base_, "audio/large"));
    ASSERT_NE(head.find("200 OK"), std::string::npos) << head;
    ASSERT_EQ(client.body(1 << 20), large_.substr(0, 1 << 20));
    // Streaming: the program holds the file open while the reply runs.
    EXPECT_EQ(open_count(program, file), 1);
  }
  // Polled because the program learns of the closed connection on its own time, not at the moment
  // the client goes.
  EXPECT_TRUE(eventually([&] { return open_count(program, file) == 0; }));
  auto again = http("GET", media_base_ + "audio/large", {}, {"Range: bytes=-100"});
  EXPECT_EQ(again.status, 206);
  EXPECT_EQ(again.body, large_.substr(large_.size() - 100));
}

TEST_F(MediaSchemeApp, AFileThatShrinksMidBodyCutsTheReplyShort) {
  ASSERT_FALSE(media_base_.empty());
  // More than the 1 MiB read before the cut and less than the full file, so the shrinking happens
  // ahead of the client's position.
  const std::size_t kept = 2 * 1024 * 1024;
  SlowClient client(media_port(media_base_));
  std::string head = client.request(get_request(media_base_, "audio/shrinks"));
  // The full length has been promised before the file shrinks. The raw reply is searched here, so
  // the header's capitals matter, unlike in the map that http() fills.
  ASSERT_NE(head.find("Content-Length: " + std::to_string(large_.size())), std::string::npos) << head;
  std::string body = client.body(1 << 20);
  ASSERT_EQ(body.size(), 1u << 20);
  fs::resize_file(music_ + "/shrinks.mp3", kept);
  // Asks for more than can still come, so the reading goes on until the connection ends and end()
  // has its final value.
  body += client.body(large_.size());
  // The connection ends without a byte the file did not hold when it was read.
  EXPECT_EQ(client.end(), 0) << std::strerror(client.end());
  EXPECT_LT(body.size(), large_.size());
  EXPECT_GE(body.size(), 1u << 20);
  EXPECT_TRUE(body == large_.substr(0, body.size()));
  // The endpoint goes on serving, the shrunk file included.
  auto again = http("GET", media_base_ + "audio/shrinks");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, large_.substr(0, kept));
}

TEST_F(MediaSchemeApp, AFileDeletedMidBodyIsSentWhole) {
  ASSERT_FALSE(media_base_.empty());
  SlowClient client(media_port(media_base_));
  std::string head = client.request(get_request(media_base_, "audio/deleted"));
  ASSERT_NE(head.find("200 OK"), std::string::npos) << head;
  std::string body = client.body(1 << 20);
  // Removing the name leaves the data readable through a descriptor that is already open, so the
  // running reply can finish. The request at the end has to find the file by name and gets 404.
  fs::remove(music_ + "/deleted.mp3");
  // Asks for exactly the missing bytes: with a larger count the read would wait for a close that a
  // kept-alive connection need not bring.
  body += client.body(large_.size() - body.size());
  EXPECT_EQ(body.size(), large_.size());
  EXPECT_TRUE(body == large_);
  EXPECT_EQ(http("GET", media_base_ + "audio/deleted").status, 404);
}

// Only regular files whose resolved path lies in the resolved music folder
// are served, through the loopback form and the custom scheme alike.
TEST_F(MediaSchemeApp, BothFormsServeOnlyFilesInsideTheMusicFolder) {
  ASSERT_FALSE(media_base_.empty());
  struct Case {
    const char* path;
    long status;
  } cases[] = {
      {"audio/outside", 404}, {"artwork/outside", 404}, {"audio/system", 404},
      {"audio/inside", 200},  {"artwork/inside", 200},  {"audio/abc", 200},
  };
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = http("GET", media_base_ + c.path);
    EXPECT_EQ(reply.status, c.status);
    // The links inside the folder lead to abc.audio and abc.cover, so they are expected to return
    // the same bytes as the files themselves.
    std::string served = std::string(c.path).starts_with("audio/") ? audio_ : png;
    EXPECT_EQ(reply.body, c.status == 200 ? served : std::string());
  }
  // The page's image element, through the custom scheme and the loopback form.
  Json page = run_in_page(R"JS(
    const image = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
      img.src = src;
    });
    const base = window.__ZVK__.mediaBase;
    return {
      schemeOutside: await image('zvk-media://artwork/outside'),
      schemeInside: await image('zvk-media://artwork/inside'),
      loopbackOutside: await image(base + 'artwork/outside'),
      loopbackInside: await image(base + 'artwork/inside'),
    };
  )JS");
  EXPECT_EQ(
      page,
      (Json{{"schemeOutside", false}, {"schemeInside", true}, {"loopbackOutside", false}, {"loopbackInside", true}}));
}

TEST_F(MediaSchemeApp, LoopbackFormChecksTokenAndHost) {
  ASSERT_FALSE(media_base_.empty());
  std::string origin = "http://" + media_host() + "/";
  // The token is what lies between the origin and the closing slash of the base; the final - 1
  // drops that slash.
  std::string token = media_base_.substr(origin.size(), media_base_.size() - origin.size() - 1);
  std::string wrong = token;
  // Changes one character to one that is surely different and keeps the length, so only the
  // token's value can be the reason for the refusal.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(http("GET", origin + wrong + "/audio/abc").status, 404);
  EXPECT_EQ(http("GET", origin + "audio/abc").status, 404);
  EXPECT_EQ(http("GET", media_base_ + "audio/abc", {}, {"Host: evil.example"}).status, 404);
  // The counterpart to the line above: a Host header set by hand passes if its value is right, so
  // the refusal came from the value.
  EXPECT_EQ(http("GET", media_base_ + "audio/abc", {}, {host_header()}).status, 200);
}

TEST_F(MediaSchemeApp, PageElementsLoadBothForms) {
  ASSERT_FALSE(media_base_.empty());
  // The audio part waits for the metadata, seeks to second 2 and answers only after the seek is
  // done, so it needs a duration and a working jump within the file. The 30-second timer turns an
  // element that fires no event into an error instead of a hanging script.
  Json result = run_in_page(R"JS(
    const image = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve({ loaded: true, width: img.naturalWidth });
      img.onerror = () => resolve({ loaded: false });
      img.src = src;
    });
    const base = window.__ZVK__.mediaBase;
    const audio = await new Promise((resolve) => {
      const el = new Audio();
      el.preload = 'auto';
      el.muted = true;
      const timer = setTimeout(() => resolve({ error: 'no metadata' }), 30000);
      el.onerror = () => { clearTimeout(timer); resolve({ error: 'media error ' + (el.error && el.error.code) }); };
      el.onloadedmetadata = () => {
        el.onseeked = () => { clearTimeout(timer); resolve({ duration: el.duration, position: el.currentTime }); };
        el.currentTime = 2;
      };
      el.src = base + 'audio/tone';
    });
    return {
      schemeArtwork: await image('zvk-media://artwork/abc'),
      loopbackArtwork: await image(base + 'artwork/abc'),
      missingArtwork: await image('zvk-media://artwork/none'),
      audio,
    };
  )JS");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["schemeArtwork"], (Json{{"loaded", true}, {"width", 1}}));
  EXPECT_EQ(result["loopbackArtwork"], (Json{{"loaded", true}, {"width", 1}}));
  EXPECT_EQ(result["missingArtwork"], (Json{{"loaded", false}}));
  ASSERT_FALSE(result["audio"].contains("error")) << result["audio"].dump();
  // The tone has 24000 samples at 8000 a second, hence 3 seconds. The tolerance allows for
  // rounding in the media element.
  EXPECT_NEAR(result["audio"]["duration"].get<double>(), 3.0, 0.05);
  EXPECT_NEAR(result["audio"]["position"].get<double>(), 2.0, 0.05);
}

// The page's text and import commands through the dialog layer of the
// running program: the dialogs are shown through the main loop and their
// scripted answers reach the command tasks.
TEST_F(MediaSchemeApp, PageCommandsUseTheDialogs) {
  ASSERT_FALSE(media_base_.empty());
  std::string picked = root_ + "/picked";
  fs::create_directories(picked);
  std::string wav = tone_wav();
  // The capital extension and the "Artist - Title" form are both part of the test: the file must
  // be taken for audio and its name split into the two fields.
  std::ofstream(picked + "/Artist - Title.WAV", std::ios::binary).write(wav.data(), wav.size());
  std::ofstream(picked + "/notes.txt") << "not audio";
  std::string list = picked + "/list.txt";
  Json answers[] = {
      Json::array({list}),
      Json::array({"file://" + list}),
      nullptr,
      Json::array({"file://" + picked + "/Artist%20-%20Title.WAV", picked + "/notes.txt"}),
  };
  {
    // The stream lives in its own block so that the answers are flushed to disk before the page
    // opens the first dialog.
    std::ofstream out(answers_, std::ios::trunc);
    for (const auto& answer : answers) out << answer.dump() << "\n";
  }
  Json result = run_in_page(R"JS(
    const invoke = window.__ZVK__.invoke;
    const exported = await invoke('export_text', { name: 'Rock: Hits/2024', text: 'A - B\nC - D' });
    const read = await invoke('read_text', {});
    const cancelled = await invoke('read_text', {});
    const imported = await invoke('import_audio', {});
    return { exported, read, cancelled, imported };
  )JS");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_TRUE(result["exported"].is_null());
  EXPECT_EQ(slurp(list), "A - B\nC - D");
  EXPECT_EQ(result["read"], "A - B\nC - D");
  // A cancelled dialog gives the page null and not an error; an error would have rejected the
  // promise and ended the script there.
  EXPECT_TRUE(result["cancelled"].is_null());

  ASSERT_EQ(result["imported"]["tracks"].size(), 1u) << result["imported"].dump();
  // A file that is not audio does not fail the import: it is listed with a reason while the other
  // one is taken in.
  EXPECT_EQ(result["imported"]["skipped"], (Json{{{"name", "notes.txt"}, {"reason", "это не аудиофайл"}}}));
  const Json& track = result["imported"]["tracks"][0];
  EXPECT_EQ(track["artist"], "Artist");
  EXPECT_EQ(track["title"], "Title");
  std::string uuid = track["localId"];
  EXPECT_EQ(track["streamUrl"], "zvk-media://audio/" + uuid);
  // The new track is served at once, without a restart, though it was not in the store the program
  // started with.
  auto served = http("GET", media_base_ + "audio/" + uuid);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers["content-type"], "audio/wav");
  EXPECT_EQ(served.body, wav);

  std::istringstream log(slurp(dialog_log_));
  std::vector<Json> requests;
  for (std::string line; std::getline(log, line);) requests.push_back(Json::parse(line));
  // The log has one JSON line for each dialog, the cancelled one included.
  ASSERT_EQ(requests.size(), 4u);
  // The suggested name replaces the colon and the slash with underscores and gains an extension:
  // "Rock: Hits/2024" becomes "Rock_ Hits_2024.txt".
  EXPECT_EQ(requests[0], (Json{{"kind", "save"},
                               {"name", "Rock_ Hits_2024.txt"},
                               {"filters", Json::array({{{"name", "Текст"}, {"extensions", {"txt"}}}})}}));
  EXPECT_EQ(requests[1]["kind"], "open-file");
  EXPECT_EQ(requests[3]["kind"], "open-files");
  EXPECT_EQ(requests[3]["filters"][0]["name"], "Аудио");
  EXPECT_EQ(requests[3]["filters"][0]["extensions"], Json::array({"mp3", "wav", "flac", "ogg", "m4a", "aac", "opus"}));
}

// Last: it ends the program. The driver is stopped first, so the program
// becomes this process's child and its way of ending can be read.
TEST_F(MediaSchemeApp, QuittingMidBodyEndsTheProgramCleanly) {
  ASSERT_FALSE(media_base_.empty());
  // Has to be looked up while the driver lives, because program_pid searches by parent.
  pid_t program = program_pid(driver_pid_);
  ASSERT_GT(program, 0);
  // As a subreaper this process adopts descendants whose parent dies. Without it the program would
  // pass to another process and waitpid below could not collect its status.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SlowClient client(media_port(media_base_));
  std::string head = client.request(get_request(media_base_, "audio/large"));
  ASSERT_NE(head.find("200 OK"), std::string::npos) << head;
  ASSERT_EQ(client.body(1 << 20).size(), 1u << 20);
  // The exit is delayed by two seconds so that this call can return and the driver can be killed
  // first; the program then ends as a child of this process.
  execute("setTimeout(() => window.__ZVK__.invoke('app_exit'), 2000); return true;");
  ::kill(driver_pid_, SIGKILL);
  ::waitpid(driver_pid_, nullptr, 0);
  // Both are reset so that the teardown neither signals a process that is gone nor sends a request
  // to the dead driver.
  driver_pid_ = -1;
  session_.clear();
  int status = 0;
  // The condition holds only once the program has ended and been collected. While it is still
  // running waitpid gives 0 and the polling continues, so status is read only after it has been
  // filled in.
  ASSERT_TRUE(eventually([&] { return ::waitpid(program, &status, WNOHANG) == program; }));
  EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The reply ends with the program, short of what it promised.
  EXPECT_LT(client.body(large_.size()).size(), large_.size());
}

}  // namespace
