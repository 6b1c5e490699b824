#pragma once
// The downloads store: stored tracks and download jobs, the strict reader of
// downloads.json and its writer. Stored tracks are kept as the JSON values
// they arrived as; only a few keys are ever read from them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zvk::downloads {

// A downloaded or imported track: the page's track value plus the keys added
// when it was stored ("localId", "file", "artworkFile", "mime", ...).
using StoredTrack = Json;

enum class JobState { Queued, Downloading, Saved, Failed, Cancelled, Other };

// A job's status. The file may hold a word this program does not know: it is
// kept as written (JobState::Other) and written back the same.
class JobStatus {
 public:
  JobStatus() = default;
  JobStatus(JobState state) : state_(state) {}
  // Reads a word of the file.
  JobStatus(std::string_view word);
  JobStatus(const std::string& word) : JobStatus(std::string_view(word)) {}
  JobStatus(const char* word) : JobStatus(std::string_view(word)) {}

  JobState state() const { return state_; }
  // The word of the file and the page.
  std::string_view word() const;

  bool operator==(const JobStatus&) const = default;
  bool operator==(JobState state) const { return state_ == state; }

 private:
  JobState state_ = JobState::Other;
  std::string other_;  // the word, when Other
};

struct Job {
  std::string id;
  Json track;
  JobStatus status;
  double progress = 0.0;
  std::uint64_t bytes = 0;
  std::optional<std::string> error;

  bool operator==(const Job&) const = default;
};

struct Data {
  std::vector<StoredTrack> tracks;
  std::vector<Job> jobs;

  bool operator==(const Data&) const = default;
};

// Nesting deeper than this many objects and arrays is refused by the reader.
inline constexpr std::size_t kMaxStoreDepth = 128;
// Whether a track the page hands over can be stored and read back whole: as
// a job's track it stands inside the root, the job list and the job, and the
// reader drops what nests deeper than kMaxStoreDepth.
bool track_fits_store(const Json& track);

// The fields of a track that the service gives and the page reads, each of
// one kind: text (of at most kMaxTrackTextBytes), text or null, a number of
// zero or more, or a boolean. A value of another kind or size is never kept
// in such a field: it would break the page's view of the track.
inline constexpr std::size_t kMaxTrackTextBytes = 8 << 10;
// Removes the known fields of `track` that do not fit their kind or size;
// anything else is kept as it is.
void fit_track_fields(Json& track);
// The service's current data of a track put over it: only the known fields
// that fit, and a title only when it is not empty. The track's "id", the keys
// only the store sets and anything unknown stay as they are.
void merge_track_fields(Json& track, const Json& fresh);

// Parses the whole text of downloads.json. Fails on anything the format does
// not allow (see the reader's comments); the error text is never shown. One
// bad track costs only itself, never the store: a member of a track (stored or
// a job's) that nests too deep is dropped, and so are the known fields that do
// not fit (fit_track_fields).
Result<Data> read_store(std::string_view text);

// The store file as written, or why it cannot be read (missing, unreadable,
// invalid); the start goes on with an empty store then.
Result<Data> read_store_file(const std::filesystem::path& file);
// Jobs left "downloading" by an earlier run become "queued".
void requeue_interrupted(Data& data);
// A job's failure as the listener reads it: the text when it is in Russian;
// a library's English words (a parser's, the network's), which no listener
// should read, as kFailedDownloadText.
std::string told_failure(std::string text);
inline constexpr std::string_view kFailedDownloadText = "Не удалось скачать трек.";
// The failures an earlier version kept in English, told as told_failure tells them.
void retell_foreign_errors(Data& data);

// Compact JSON with object keys in byte order at every depth; floats always
// carry a fraction or an exponent. Fails only when a string is not UTF-8.
Result<void> write_json_value(const Json& value, std::string& out);
Result<void> write_jobs_json(const std::vector<Job>& jobs, std::string& out);
Result<std::string> write_store(const Data& data);

// The store as texts already written, so it can be taken while the
// downloads are locked and put together after: each stored track's text and
// each job's whole entry, shared by every snapshot that holds them.
struct StoreSnapshot {
  using Texts = std::vector<std::shared_ptr<const std::string>>;
  std::shared_ptr<const Texts> tracks;
  std::shared_ptr<const Texts> jobs;
};
// The same text write_store gives for the store the snapshot was taken of.
std::string write_store(const StoreSnapshot& snapshot);
// One job's entry as write_store writes it, with its track already written.
Result<void> write_job_entry(const Job& job, std::string_view track_text, std::string& out);

// One job as a JSON object with the file's keys ("error" only when present).
Json job_json(const Job& job);
// job_json without the track, which is the costly part to write.
Json job_fields(const Job& job);

inline Job clone_job(const Job& job) { return job; }

// downloads.json next to the music folder ("." when it has no parent).
std::filesystem::path store_path(const std::filesystem::path& music_dir);

// The temporary file of a save: "downloads.json.tmp" beside the store file.
std::filesystem::path temp_store_path(const std::filesystem::path& file);

// Writes the text to "downloads.json.tmp", forces it to disk and renames it
// over the store file. Blocking; a failure leaves the previous file in place
// and no temporary file; its error is the listener's words for it.
Result<void> write_store_file(const std::filesystem::path& file, const std::string& text);

// Keeps a store file that could not be read beside it, as
// "downloads.json.damaged-<UTC time>", before a save replaces it: the tracks
// it lists may still be the listener's. True when it is kept, or gone.
bool keep_damaged_store(const std::filesystem::path& file);

}  // namespace zvk::downloads
