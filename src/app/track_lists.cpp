/*
 * Saves a text to a ".txt" file and reads one back, each through a native dialog. The commands at
 * the end are coroutines: each builds a dialog request, waits in chosen_path for the listener's
 * choice, hands the blocking file step to rt::run_blocking and replies with its Result.
 * chosen_path answers the invocation itself for a cancelled dialog or an unusable path, so a
 * command that gets nothing back must return without a reply of its own.
 */
#include "app/track_lists.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/text.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/read_args.h"

namespace zvk {

namespace track_lists {

namespace {

// The parameter is unsigned on purpose: as a signed char, a byte from 0x80 up would be negative
// and pass the test below 0x20.
bool is_replaced_ascii(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

Error errno_error(int code) { return base::file_error(code, "text list"); }

// Only a regular file is read: a folder, a FIFO or a device is refused
// before it is opened.
Result<void> check_regular(const struct stat& info) {
  // A folder gets the system's own error text through EISDIR; the other kinds have no fitting
  // errno and get kNotRegularText.
  if (S_ISDIR(info.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return make_error(std::string(kNotRegularText));
  return {};
}

DialogRequest text_dialog(DialogRequest::Kind kind, std::string name = {}) {
  DialogRequest request;
  request.kind = kind;
  request.filters.push_back({kFilterName, {"txt"}});
  request.suggested_name = std::move(name);
  return request;
}

}  // namespace

// For example "a/b" becomes "a_b.txt", "Mix.TXT" stays as it is, and an empty name gives ".txt".
std::string export_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += is_replaced_ascii(c) ? '_' : static_cast<char>(c);
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls.
      out += '_';
      // The two bytes are one character, so the second is skipped; otherwise it would be copied
      // alone and break the UTF-8.
      ++i;
    } else {
      // Other bytes from 0x80 up pass unchanged, which keeps Cyrillic and other letters whole.
      out += static_cast<char>(c);
    }
  }
  // The length test must come first: below four bytes the subtraction would wrap and substr would
  // throw.
  bool has_extension = out.size() >= 4 && base::iequals_ascii(std::string_view(out).substr(out.size() - 4), ".txt");
  if (!has_extension) out += ".txt";
  return out;
}

std::string decode_text_lossy(std::string_view bytes) {
  std::string out = base::utf8_lossy(bytes);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The marks are counted first and erased in one go, so the text is moved once however many there
  // are.
  std::size_t skip = 0;
  while (std::string_view(out).substr(skip).starts_with(kBom)) skip += kBom.size();
  out.erase(0, skip);
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error(errno);
  if (auto kind = check_regular(info); !kind) return kind.error();
  // A file of exactly kMaxReadTextBytes still passes.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadTextBytes) return make_error(kTooLargeText);
  // Non-blocking, so a FIFO put in the file's place since is never waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_error(errno);
  // The path may name another file by now, so kind and size are taken again from the one that is
  // open.
  if (::fstat(fd, &info) != 0) {
    // Saved before close, which may overwrite errno.
    int code = errno;
    ::close(fd);
    return errno_error(code);
  }
  if (auto kind = check_regular(info); !kind) {
    ::close(fd);
    return kind.error();
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return errno_error(code);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read, or a device without a size, must
    // not grow the reply past the limit either.
    if (bytes.size() > kMaxReadTextBytes) {
      ::close(fd);
      return make_error(kTooLargeText);
    }
  }
  ::close(fd);
  // The limit counts bytes on disk; the decoded text can be longer, as one invalid byte turns into
  // the three bytes of U+FFFD.
  return decode_text_lossy(bytes);
}

Result<void> write_text_file(const std::string& path, std::string_view text) {
  // An existing file is emptied at once; a new one gets 0666 less the process's umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(errno);
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return errno_error(code);
    }
    // write may take less than it was given, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return errno_error(errno);
  return {};
}

}  // namespace track_lists

namespace {

// Asks the listener for one file: its path, or nothing once the call is answered
// (null for a cancelled dialog, the error text otherwise).
rt::Task<std::optional<std::string>> chosen_path(Invocation& inv, DialogRequest request) {
  auto args = read_args(inv, invoke_app_handle(inv));
  if (!args) co_return std::nullopt;
  auto answer = co_await show_dialog(*std::get<0>(*args), std::move(request));
  // An empty list of paths is treated like a cancelled dialog.
  if (!answer || answer->empty()) {
    inv.responder.resolve(nullptr);
    co_return std::nullopt;
  }
  auto path = dialog_path_to_path(answer->front());
  if (!path) {
    inv.responder.reject(path.error_text());
    co_return std::nullopt;
  }
  co_return std::move(*path);
}

}  // namespace

rt::Task<void> export_text(Invocation inv) {
  auto args = read_args(inv, command_text_arg(inv, "name"), command_text_arg(inv, "text"));
  if (!args) co_return;
  auto& [name, text] = *args;
  auto request = track_lists::text_dialog(DialogRequest::Kind::SaveFile, track_lists::export_file_name(name));
  auto path = co_await chosen_path(inv, std::move(request));
  if (!path) co_return;
  // The closure owns both strings, so the blocking step does not depend on this coroutine's
  // locals.
  auto write = [path = std::move(*path), text = std::move(text)] { return track_lists::write_text_file(path, text); };
  auto written = co_await rt::run_blocking(std::move(write));
  inv.responder.reply(written);
}

rt::Task<void> read_text(Invocation inv) {
  auto request = track_lists::text_dialog(DialogRequest::Kind::OpenFile);
  auto path = co_await chosen_path(inv, std::move(request));
  if (!path) co_return;
  auto read = [path = std::move(*path)] { return track_lists::read_text_file(path); };
  auto text = co_await rt::run_blocking(std::move(read));
  inv.responder.reply(text);
}

}  // namespace zvk
