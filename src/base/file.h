#pragma once
// Files that must survive a full disk and a power cut: a replacement that
// reaches the disk before it takes the old file's name, and the words a
// listener reads when the file system refuses.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zvk::base {

// The words a listener reads for the file system's `code` (an errno value):
// a Russian sentence for every error a file operation can meet, and for any
// other a Russian sentence that names the code. Never the system's English.
std::string file_error_text(int code);
// The error of file_error_text. The system's text goes to the log with
// `what`, the operation that failed.
Error file_error(int code, std::string_view what);

// Forces an open file's data to disk. A file that cannot be synced (a pipe)
// needs none.
Result<void> sync_file(int fd, std::string_view what);
// Forces a folder's entries (a rename, a new file) to disk.
Result<void> sync_folder(const std::filesystem::path& dir);

// Writes `text` to `temp`, forces it to disk, renames it over `file` and
// forces the folder: after a power cut `file` holds the old text or the new
// one, never the new name with no data. A failure leaves `file` as it was and
// removes `temp`, which may hold what a full disk took.
Result<void> replace_file(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view text);

}  // namespace zvk::base
