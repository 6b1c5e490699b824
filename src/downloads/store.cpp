/*
 * Turns the text of downloads.json into Data and back. On reading, read_store_file loads the text,
 * read_store feeds it to StoreSax, which builds a JSON tree within the depth limit, and read_data
 * converts that tree, dropping known track fields that do not fit. On writing, write_store makes
 * the text either straight from Data or by joining the ready texts of a snapshot, and
 * write_store_file puts it in place of the old file. Both forms of write_store share a size hint
 * in last_store_size. keep_damaged_store must run before the save that replaces an unreadable
 * file, because the old bytes are gone afterwards.
 */
#include "downloads/store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/file.h"

namespace zvk::downloads {

namespace {

// Pairs a state with its word in the file. JobState::Other has no entry, and both lookups below
// depend on that.
struct StatusWord {
  JobState state;
  std::string_view word;
};

constexpr StatusWord kStatusWords[] = {
    {JobState::Queued, "queued"}, {JobState::Downloading, "downloading"}, {JobState::Saved, "saved"},
    {JobState::Failed, "failed"}, {JobState::Cancelled, "cancelled"},
};

}  // namespace

// An unknown word matches no entry, so state_ keeps its default, Other, and the word itself is
// kept. For example "paused" gives Other with other_ set to "paused", while "saved" gives Saved
// and leaves other_ empty, so two equal known statuses also compare equal.
JobStatus::JobStatus(std::string_view word) {
  for (const StatusWord& known : kStatusWords) {
    if (known.word == word) {
      state_ = known.state;
      return;
    }
  }
  other_ = std::string(word);
}

// Other is not in the table, so the loop falls through to the kept word. In that case the returned
// view points into this object and is valid only as long as the object lives unchanged.
std::string_view JobStatus::word() const {
  for (const StatusWord& known : kStatusWords) {
    if (known.state == state_) return known.word;
  }
  return other_;
}

namespace {

// Builds the document like the library's own DOM parser, and on top of it
// refuses repeated keys of the records (the root object and each job object;
// repeated keys elsewhere keep the last value) and nesting deeper than
// kMaxStoreDepth. A track that nests too deep loses only the member (or
// element) that holds the deep part, skipped unbuilt; deep nesting anywhere
// else makes the file invalid.
class StoreSax {
 public:
  // kTrack: a stored track, or a job's track.
  enum class Role { kRoot, kTracks, kJobs, kJob, kJobArray, kTrack, kOther };

  // The finished tree. It is meaningful only when the parse succeeded and `refused` is false, as a
  // refusal leaves it half built.
  Json root;
  bool refused = false;

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
  // The parser hands over its own string buffer by reference, so the text can be moved out instead
  // of copied.
  bool string(std::string& v) { return value(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return refuse(); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Creates the member at once, as null, and remembers its address for the value that follows. For
  // a repeated key that is not refused, the same slot comes back, so the later value overwrites
  // the earlier one.
  bool key(std::string& k) {
    if (skipped_ > 0) return true;
    Frame& frame = stack_.back();
    if ((frame.role == Role::kRoot && (k == "tracks" || k == "jobs")) || (frame.role == Role::kJob && is_job_key(k))) {
      // This has to be asked before the slot is made below, since operator[] would add the key and
      // make it look repeated.
      if (frame.node->contains(k)) return refuse();
    }
    frame.key = k;
    slot_ = &(*frame.node)[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return refuse(); }

 private:
  struct Frame {
    // Points into the tree under `root`. It stays valid while the frame is open: an array gets its
    // next element only after the current child has closed, so a push_back cannot move a container
    // that is still on the stack.
    Json* node;
    Role role;
    // The last key read in this object. While a child is open it names that child, which role_of
    // and close rely on; arrays leave it empty.
    std::string key;
    // Removed from its parent when it closes: it held nesting too deep.
    bool cut = false;
  };

  static bool is_job_key(const std::string& k) {
    return k == "id" || k == "track" || k == "status" || k == "progress" || k == "bytes" || k == "error";
  }

  // Returning false from a handler makes the parser stop, so nothing after the refused spot is
  // read.
  bool refuse() {
    refused = true;
    return false;
  }

  // Places a finished value (or a new container) and returns where it went.
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* parent = stack_.back().node;
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool value(Json v) {
    if (skipped_ == 0) place(std::move(v));
    return true;
  }

  // The role of a container opened inside the innermost frame.
  Role role_of(const Json& container) const {
    // Runs before the container is placed, so the parent's size is the index the container will
    // get. In a root array, size 0 means the track list and size 1 the job list; in a job array,
    // size 1 means the second element, the track.
    if (stack_.empty()) return Role::kRoot;
    const Frame& parent = stack_.back();
    switch (parent.role) {
      case Role::kRoot:
        if (parent.node->is_object()) {
          if (parent.key == "tracks") return Role::kTracks;
          return parent.key == "jobs" ? Role::kJobs : Role::kOther;
        }
        if (parent.node->size() > 1) return Role::kOther;
        return parent.node->empty() ? Role::kTracks : Role::kJobs;
      case Role::kTracks:
        return Role::kTrack;
      case Role::kJobs:
        return container.is_object() ? Role::kJob : Role::kJobArray;
      case Role::kJob:
        return parent.key == "track" ? Role::kTrack : Role::kOther;
      case Role::kJobArray:
        return parent.node->size() == 1 ? Role::kTrack : Role::kOther;
      // Whatever opens inside a track is kOther, so one path through the tree holds at most one
      // kTrack frame.
      default:
        return Role::kOther;
    }
  }

  // Opens a container in one of three ways: inside a skipped part it is only counted, past the
  // depth limit it starts a skip or refuses the file, and otherwise it is placed and pushed. With
  // 128 frames open, the next container is the first one over the limit.
  bool open(Json container) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    if (stack_.size() + 1 > kMaxStoreDepth) {
      // A track's member (or element) that holds the deep part goes, unbuilt.
      auto track = std::find_if(stack_.begin(), stack_.end(), [](const Frame& f) { return f.role == Role::kTrack; });
      // Without a track on the stack, or with the track itself as the innermost frame, there is no
      // member to give up, so the file is refused.
      if (track == stack_.end() || track + 1 == stack_.end()) return refuse();
      (track + 1)->cut = true;
      // The container that went over the limit counts as 1. One more opened inside makes it 2, and
      // the matching ends bring it back to 0, after which building goes on in the frame that was
      // innermost before.
      skipped_ = 1;
      return true;
    }
    // The role must be taken before place(), which changes the parent's size and moves the
    // container away.
    Role role = role_of(container);
    Json* node = place(std::move(container));
    stack_.push_back(Frame{node, role, {}});
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    // Read before the pop, which destroys the frame. The cut frame is never the root, because it
    // stands below a track, so a parent is still on the stack afterwards.
    bool cut = stack_.back().cut;
    stack_.pop_back();
    if (cut) {
      Frame& parent = stack_.back();
      if (parent.node->is_array()) {
        // The cut container is the last element, as nothing can be added to the array while it is
        // open.
        parent.node->erase(parent.node->size() - 1);
      } else {
        parent.node->erase(parent.key);
      }
    }
    return true;
  }

  std::vector<Frame> stack_;
  // Set by key() and used by the very next value or container of that object. Nothing else is
  // inserted in between, so the address still holds.
  Json* slot_ = nullptr;
  // Containers open inside the one being skipped, itself included.
  std::size_t skipped_ = 0;
};

Error invalid(const std::string& what) { return make_error("invalid type: " + what); }

// Takes whole numbers of zero or more. A negative number is refused, and so is a float, even one
// with a whole value such as 50.0.
Result<std::uint64_t> read_bytes(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return invalid("expected u64 in struct Job");
}

// Builds a job from its parts, for both the object and the array form. Types are checked before
// each get, which would throw on a mismatch. The track may be any JSON value, and progress any
// number, with no range check.
Result<Job> read_job_fields(const Json& id, const Json& track, const Json& status, const Json& progress,
                            const Json& bytes, const Json* error) {
  Job job;
  if (!id.is_string() || !status.is_string()) return invalid("expected a string in struct Job");
  if (!progress.is_number()) return invalid("expected f64 in struct Job");
  auto count = read_bytes(bytes);
  if (!count) return count.error();
  job.id = id.get<std::string>();
  job.track = track;
  fit_track_fields(job.track);
  job.status = status.get<std::string>();
  job.progress = progress.get<double>();
  job.bytes = *count;
  // A missing error and a null one both leave job.error empty.
  if (error && !error->is_null()) {
    if (!error->is_string()) return invalid("expected a string in struct Job");
    job.error = error->get<std::string>();
  }
  return job;
}

// A job may be an object, or an array of exactly six values in the order id, track, status,
// progress, bytes, error. The array form needs its last element even without an error, as null;
// the object form may leave "error" out.
Result<Job> read_job(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 6) return make_error("invalid length, expected struct Job with 6 elements");
    return read_job_fields(v[0], v[1], v[2], v[3], v[4], &v[5]);
  }
  if (!v.is_object()) return invalid("expected struct Job");
  // Looking up an absent key with [] on a const value is undefined, so the required keys are
  // checked before the reads below.
  for (const char* key : {"id", "track", "status", "progress", "bytes"}) {
    if (!v.contains(key)) return make_error(std::string("missing field `") + key + "` in struct Job");
  }
  auto error = v.find("error");
  return read_job_fields(v["id"], v["track"], v["status"], v["progress"], v["bytes"],
                         error == v.end() ? nullptr : &*error);
}

// One job that cannot be read fails the whole list, unlike an unfit track field, which is only
// dropped.
Result<std::vector<Job>> read_jobs_json(const Json& v) {
  if (!v.is_array()) return invalid("expected a sequence of struct Job");
  std::vector<Job> jobs;
  jobs.reserve(v.size());
  for (const Json& element : v) {
    auto job = read_job(element);
    if (!job) return job.error();
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

Result<Data> read_data(const Json* tracks, const Json* jobs) {
  if (!tracks->is_array()) return invalid("expected a sequence of tracks in struct Data");
  auto read = read_jobs_json(*jobs);
  if (!read) return read.error();
  Data data;
  data.tracks.assign(tracks->begin(), tracks->end());
  // Only the stored tracks need this here; the tracks of jobs were fitted in read_job_fields.
  for (Json& track : data.tracks) fit_track_fields(track);
  data.jobs = std::move(*read);
  return data;
}

// True when `value` nests more than `levels` objects and arrays.
bool nests_deeper_than(const Json& value, std::size_t levels) {
  // Plain values add no level, but an empty object or array does. With levels = 1, [1] fits and
  // [[]] does not. The recursion stops once the levels run out, so a very deep value cannot
  // exhaust the stack.
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  return std::any_of(value.begin(), value.end(),
                     [&](const Json& child) { return nests_deeper_than(child, levels - 1); });
}

// The root object, the job list and the job object hold a job's track.
constexpr std::size_t kJobTrackLevel = 3;

enum class FieldKind { kText, kTextOrNull, kCount, kFlag };

struct KnownField {
  std::string_view key;
  FieldKind kind;
};

constexpr KnownField kKnownFields[] = {
    {"title", FieldKind::kText},
    {"artist", FieldKind::kText},
    {"sourceTrackId", FieldKind::kText},
    {"sourceProvider", FieldKind::kText},
    {"normalizedQuery", FieldKind::kText},
    {"streamUrl", FieldKind::kText},
    {"playbackMode", FieldKind::kText},
    {"backendTrackId", FieldKind::kText},
    {"createdAt", FieldKind::kText},
    {"updatedAt", FieldKind::kText},
    {"soundcloudUrl", FieldKind::kTextOrNull},
    {"artworkUrl", FieldKind::kTextOrNull},
    {"lastUsedAt", FieldKind::kTextOrNull},
    {"durationMs", FieldKind::kCount},
    {"available", FieldKind::kFlag},
};

// Tells whether a value may stand in a known field. The size limit counts bytes of UTF-8, not
// letters, so 8192 bytes hold 4096 Cyrillic letters. A count may be a float, such as 1500.5, but
// not a negative number.
bool fits(const Json& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::kTextOrNull:
      if (value.is_null()) return true;
      [[fallthrough]];
    case FieldKind::kText:
      return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxTrackTextBytes;
    case FieldKind::kCount:
      return value.is_number_unsigned() || (value.is_number() && value.get<double>() >= 0);
    case FieldKind::kFlag:
      return value.is_boolean();
  }
  return false;
}

// Whether the text has a Cyrillic letter (U+0400 to U+04FF).
bool has_cyrillic(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == 0xD0 || b == 0xD1 || b == 0xD2 || b == 0xD3;
  });
}

}  // namespace

// Leaves 128 - 3 = 125 levels for the track itself. A stored track has only the root and the list
// around it, so the limit for a job's track covers it too.
bool track_fits_store(const Json& track) { return !nests_deeper_than(track, kMaxStoreDepth - kJobTrackLevel); }

// A field that is absent stays absent, and a track that is not an object is left untouched.
void fit_track_fields(Json& track) {
  if (!track.is_object()) return;
  for (const KnownField& field : kKnownFields) {
    auto it = track.find(field.key);
    if (it != track.end() && !fits(*it, field.kind)) track.erase(it);
  }
}

// A field missing from `fresh` or unfit there keeps its old value. A null is different: it fits a
// text-or-null field such as "artworkUrl" and replaces what the track had.
void merge_track_fields(Json& track, const Json& fresh) {
  if (!track.is_object() || !fresh.is_object()) return;
  for (const KnownField& field : kKnownFields) {
    auto it = fresh.find(field.key);
    if (it == fresh.end() || !fits(*it, field.kind)) continue;
    // get_ref needs a string and would throw on another type; the fits check above has already
    // made sure of it.
    if (field.key == "title" && it->get_ref<const std::string&>().empty()) continue;
    track[std::string(field.key)] = *it;
  }
}

Result<Data> read_store(std::string_view text) {
  // The JSON library would skip a byte-order mark; the file format has none.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return make_error("expected value at line 1 column 1");
  }
  StoreSax sax;
  // The last argument makes the parse strict: anything but white space after the root value is an
  // error.
  bool parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!parsed || sax.refused) return make_error("invalid JSON for struct Data");
  const Json& root = sax.root;
  if (root.is_object()) {
    auto tracks = root.find("tracks");
    auto jobs = root.find("jobs");
    if (tracks == root.end()) return make_error("missing field `tracks` in struct Data");
    if (jobs == root.end()) return make_error("missing field `jobs` in struct Data");
    return read_data(&*tracks, &*jobs);
  }
  if (root.is_array()) {
    // The array form of the root is exactly [tracks, jobs], the order in which role_of gives out
    // the roles.
    if (root.size() != 2) return make_error("invalid length, expected struct Data with 2 elements");
    return read_data(&root[0], &root[1]);
  }
  return invalid("expected struct Data");
}

// Only the status changes; progress and bytes keep the values of the interrupted run.
void requeue_interrupted(Data& data) {
  for (Job& job : data.jobs) {
    if (job.status == JobState::Downloading) job.status = JobState::Queued;
  }
}

// Telling a text twice changes nothing, because kFailedDownloadText is itself Cyrillic and passes
// through the second time. An empty text stays empty.
std::string told_failure(std::string text) {
  if (text.empty() || has_cyrillic(text)) return text;
  return std::string(kFailedDownloadText);
}

void retell_foreign_errors(Data& data) {
  for (Job& job : data.jobs) {
    if (job.error) job.error = told_failure(std::move(*job.error));
  }
}

Result<Data> read_store_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("the store file cannot be opened");
  // Reads in binary to the end of the file. An empty file gives an empty text, which read_store
  // then refuses as invalid JSON.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("the store file cannot be read");
  return read_store(text);
}

namespace {

// One serializer for a whole text: values go straight into `out`, with no
// text of their own to copy over and no writer set up per value.
class ValueWriter {
 public:
  // The writer keeps a reference to `out`, so the string must outlive it. Callers may append to
  // the same string between writes, and the pieces land in call order.
  explicit ValueWriter(std::string& out)
      : writer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::strict) {}

  // The strict handler throws on text that is not UTF-8, and the exception becomes an error result
  // here. `out` may then hold a partial text, so a caller must not use it after a failure.
  Result<void> write(const Json& value) {
    try {
      writer_.dump(value, false, false, 0);
    } catch (const std::exception& e) {
      return make_error(e.what());
    }
    return {};
  }

 private:
  nlohmann::detail::serializer<Json> writer_;
};

// One job's entry; `write_track` puts the job's track in.
template <class WriteTrack>
Result<void> write_job(const Job& job, std::string& out, ValueWriter& writer, WriteTrack&& write_track) {
  out += "{\"id\":";
  if (auto r = writer.write(Json(job.id)); !r) return r;
  out += ",\"track\":";
  if (auto r = write_track(); !r) return r;
  out += ",\"status\":";
  if (auto r = writer.write(Json(job.status.word())); !r) return r;
  out += ",\"progress\":";
  // Always a float: 50 is written as 50.0.
  if (auto r = writer.write(Json(job.progress)); !r) return r;
  out += ",\"bytes\":";
  out += std::to_string(job.bytes);
  if (job.error) {
    out += ",\"error\":";
    if (auto r = writer.write(Json(*job.error)); !r) return r;
  }
  out += '}';
  return {};
}

Result<void> write_jobs(const std::vector<Job>& jobs, std::string& out, ValueWriter& writer) {
  out += '[';
  bool first = true;
  for (const Job& job : jobs) {
    if (!first) out += ',';
    first = false;
    if (auto r = write_job(job, out, writer, [&] { return writer.write(job.track); }); !r) return r;
  }
  out += ']';
  return {};
}

// The last store text's length: the next one is about as long, and a text
// reserved whole is not copied over and over as it grows.
std::atomic<std::size_t> last_store_size{0};

}  // namespace

Result<void> write_json_value(const Json& value, std::string& out) {
  ValueWriter writer(out);
  return writer.write(value);
}

// Builds a JSON value rather than text, so unlike write_job it reports no error here for a string
// that is not UTF-8; that shows only when the value is written.
Json job_fields(const Job& job) {
  Json object = {{"id", job.id}, {"status", job.status.word()}, {"progress", job.progress}, {"bytes", job.bytes}};
  if (job.error) object["error"] = *job.error;
  return object;
}

Json job_json(const Job& job) {
  Json object = job_fields(job);
  object["track"] = job.track;
  return object;
}

Result<void> write_jobs_json(const std::vector<Job>& jobs, std::string& out) {
  ValueWriter writer(out);
  return write_jobs(jobs, out, writer);
}

// A single string that is not UTF-8, in any track or job, fails the whole text, and the partial
// one is discarded.
Result<std::string> write_store(const Data& data) {
  std::string out;
  // Room for the last length plus 64 KiB: after a text of 100000 bytes, 165536 are reserved. The
  // number is only a hint and guards no other data, so relaxed order is enough; an outdated value
  // costs at most a reallocation or some spare memory.
  out.reserve(last_store_size.load(std::memory_order_relaxed) + (64 << 10));
  ValueWriter writer(out);
  out += "{\"tracks\":[";
  bool first = true;
  for (const Json& track : data.tracks) {
    if (!first) out += ',';
    first = false;
    if (auto r = writer.write(track); !r) return r.error();
  }
  out += "],\"jobs\":";
  if (auto r = write_jobs(data.jobs, out, writer); !r) return r.error();
  out += '}';
  last_store_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

// Only joins ready texts, so it has no failure to report. Both lists and the pointers in them must
// be non-null, and the texts must be complete JSON, as nothing is checked here.
std::string write_store(const StoreSnapshot& snapshot) {
  std::string out;
  out.reserve(last_store_size.load(std::memory_order_relaxed) + (64 << 10));
  auto join = [&out](const StoreSnapshot::Texts& texts) {
    bool first = true;
    for (const auto& text : texts) {
      if (!first) out += ',';
      first = false;
      out += *text;
    }
  };
  out += "{\"tracks\":[";
  join(*snapshot.tracks);
  out += "],\"jobs\":[";
  join(*snapshot.jobs);
  out += "]}";
  last_store_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

// `track_text` goes in unchanged, so it must be one complete JSON value; an empty text would break
// the entry. It must not view into `out`, which may move its buffer as it grows.
Result<void> write_job_entry(const Job& job, std::string_view track_text, std::string& out) {
  ValueWriter writer(out);
  return write_job(job, out, writer, [&]() -> Result<void> {
    out += track_text;
    return {};
  });
}

// For "/data/music" this gives "/data/downloads.json", and for a bare "music" it gives
// "./downloads.json".
std::filesystem::path store_path(const std::filesystem::path& music_dir) {
  std::filesystem::path parent = music_dir.parent_path();
  if (parent.empty()) parent = ".";
  return parent / "downloads.json";
}

std::filesystem::path temp_store_path(const std::filesystem::path& file) {
  std::filesystem::path temp = file;
  // Swaps the extension ".json" for ".json.tmp" and keeps the folder, so the later rename stays
  // within one file system.
  temp.replace_extension("json.tmp");
  return temp;
}

Result<void> write_store_file(const std::filesystem::path& file, const std::string& text) {
  return base::replace_file(file, temp_store_path(file), text);
}

bool keep_damaged_store(const std::filesystem::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = file.string() + ".damaged-" + stamp;
  // The stamp is exact only to the second, so a taken name gets a suffix: first none, then "-2" up
  // to "-99". When all 99 names are taken the answer is false.
  for (int n = 1; n < 100; ++n) {
    std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    // A second name for the same bytes: the store keeps its own until the
    // save's rename replaces it.
    if (::link(file.c_str(), aside.c_str()) == 0) return base::sync_folder(file.parent_path()).ok();
    // No store file means there is nothing to keep, which counts as success.
    if (errno == ENOENT) return true;
    if (errno == EEXIST) continue;
    // A file system without hard links: the file moves aside instead.
    if (::rename(file.c_str(), aside.c_str()) == 0) return base::sync_folder(file.parent_path()).ok();
    // The file may have vanished between the two calls, which again counts as gone; any other
    // error means it was not kept.
    return errno == ENOENT;
  }
  return false;
}

}  // namespace zvk::downloads
