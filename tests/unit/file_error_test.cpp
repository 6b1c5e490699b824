// The words a listener reads when the file system refuses: Russian for every
// error a file operation can meet, and a Russian sentence naming the code for
// any other; never the system's English text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/file.h"

namespace {

bool has_latin_letter(const std::string& text) {
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

TEST(FileErrorText, TheErrorsAListenerMeetsAreToldInRussian) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {ENOENT, "Файл или папка не найдены."},
      {EISDIR, "Это папка, а не файл."},
      {ENOTDIR, "Часть пути к файлу не является папкой."},
      {ENOSPC, "Недостаточно места на диске."},
      {EDQUOT, "Превышена дисковая квота."},
      {EACCES, "Нет доступа к файлу или папке."},
      {EPERM, "Нет доступа к файлу или папке."},
      {EROFS, "Диск доступен только для чтения."},
      {EIO, "Ошибка чтения или записи диска."},
      {ENAMETOOLONG, "Слишком длинное имя файла или путь."},
      {ELOOP, "Слишком много символических ссылок в пути к файлу."},
      {EFBIG, "Файл слишком большой."},
      {EMFILE, "Открыто слишком много файлов."},
      {EBUSY, "Файл занят другой программой."},
      {ENXIO, "Устройство недоступно."},
      {EXDEV, "Файл нельзя перенести на другой диск."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.code));
    EXPECT_EQ(zvk::base::file_error_text(c.code), c.text);
    EXPECT_EQ(zvk::base::file_error(c.code, "test").message, c.text);
  }
}

TEST(FileErrorText, AnyOtherCodeIsNamedInARussianSentence) {
  for (int code : {EDOM, ECHILD, EPROTO, 4095}) {
    SCOPED_TRACE(code);
    std::string text = zvk::base::file_error_text(code);
    EXPECT_TRUE(text.starts_with("Ошибка файловой системы (код " + std::to_string(code))) << text;
    EXPECT_EQ(text.find(std::strerror(code)), std::string::npos) << text;
  }
  EXPECT_EQ(zvk::base::file_error_text(EDOM), "Ошибка файловой системы (код " + std::to_string(EDOM) + ", EDOM).");
  EXPECT_EQ(zvk::base::file_error_text(4095), "Ошибка файловой системы (код 4095).");
}

TEST(FileErrorText, NoCodeIsToldInTheSystemsEnglish) {
  for (int code = 1; code < 134; ++code) {
    std::string text = zvk::base::file_error_text(code);
    // Only the symbolic name of an unlisted code may carry Latin letters.
    auto named = text.find(", E");
    SCOPED_TRACE(std::to_string(code) + " " + text);
    EXPECT_FALSE(has_latin_letter(named == std::string::npos ? text : text.substr(0, named)));
  }
}

}  // namespace
