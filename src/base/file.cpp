/*
 * Turns errno values into Russian sentences and replaces files by way of a synced temporary. A
 * failing call hands its errno to file_error, which logs the system's text and returns the
 * sentence from file_error_text. replace_file drives the writing: write_and_sync fills the
 * temporary and syncs it, and only then come the rename and sync_folder. Renaming before the sync
 * could leave the new name on data that never reached the disk.
 */
#include "base/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zvk::base {

std::string file_error_text(int code) {
  switch (code) {
    case ENOSPC:
      return "Недостаточно места на диске.";
    case EDQUOT:
      return "Превышена дисковая квота.";
    case EACCES:
    case EPERM:
      return "Нет доступа к файлу или папке.";
    case EROFS:
      return "Диск доступен только для чтения.";
    case EIO:
      return "Ошибка чтения или записи диска.";
    case ENOENT:
      return "Файл или папка не найдены.";
    case ENOTDIR:
      return "Часть пути к файлу не является папкой.";
    case EISDIR:
      return "Это папка, а не файл.";
    case EEXIST:
      return "Файл уже существует.";
    case ENOTEMPTY:
      return "Папка не пуста.";
    case ENAMETOOLONG:
      return "Слишком длинное имя файла или путь.";
    case ELOOP:
      return "Слишком много символических ссылок в пути к файлу.";
    case EMFILE:
    case ENFILE:
      return "Открыто слишком много файлов.";
    case EFBIG:
    case EOVERFLOW:
      return "Файл слишком большой.";
    case EBUSY:
    case ETXTBSY:
      return "Файл занят другой программой.";
    case ENXIO:
    case ENODEV:
      return "Устройство недоступно.";
    case EXDEV:
      return "Файл нельзя перенести на другой диск.";
    case EAGAIN:
      return "Файл временно недоступен.";
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
      return "Сетевой диск недоступен.";
    case ENOMEM:
      return "Недостаточно памяти.";
    case EILSEQ:
      return "Недопустимое имя файла.";
    case EOPNOTSUPP:
      return "Файловая система не поддерживает это действие.";
    case EMLINK:
      return "Слишком много ссылок на файл.";
    case EINVAL:
      return "Недопустимое действие с файлом.";
    default: {
      // Gives null for a number it does not know, and then only the number is shown. EPIPE, which
      // has no case above, reads "(код 32, EPIPE)" on Linux.
      const char* name = code > 0 ? ::strerrorname_np(code) : nullptr;
      return "Ошибка файловой системы (код " + std::to_string(code) + (name ? std::string(", ") + name : "") + ").";
    }
  }
}

Error file_error(int code, std::string_view what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), std::strerror(code));
  return make_error(file_error_text(code));
}

Result<void> sync_file(int fd, std::string_view what) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A pipe or a special file has nothing to force to disk.
    if (errno == EINVAL || errno == EROFS) return {};
    return file_error(errno, what);
  }
  return {};
}

Result<void> sync_folder(const std::filesystem::path& dir) {
  // The parent path of a bare name such as "a.json" is empty, which means the current folder here.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return file_error(errno, "open " + dir.string());
  auto synced = sync_file(fd, "sync " + dir.string());
  ::close(fd);
  return synced;
}

namespace {

Result<void> write_and_sync(const std::filesystem::path& temp, std::string_view text) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return file_error(errno, "create " + temp.string());
  // One write may take only part of the text: if 6 of 10 bytes go, the next round offers the other
  // 4. An empty text skips the loop and leaves an empty file.
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Keep errno before close can change it. A write of 0 bytes sets no errno, so it is reported
      // as a full disk.
      int code = put < 0 ? errno : ENOSPC;
      ::close(fd);
      return file_error(code, "write " + temp.string());
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  auto synced = sync_file(fd, "sync " + temp.string());
  // Some file systems report a failed write only at the close.
  if (::close(fd) != 0 && synced) return file_error(errno, "close " + temp.string());
  return synced;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view text) {
  auto written = write_and_sync(temp, text);
  // Both paths must be on one file system, or rename fails with EXDEV and `file` stays untouched.
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = file_error(errno, "rename " + temp.string());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The new name is the file's once the folder is on disk; the data already is.
  (void)sync_folder(file.parent_path());
  // The rename has already happened, so a failed folder sync is not returned: an error here would
  // tell the caller that the old file is still in place.
  return {};
}

}  // namespace zvk::base
