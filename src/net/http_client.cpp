#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/text.h"

namespace zvk::http {

namespace {

// A stalled reader holds the transfer back once this much is waiting.
constexpr std::size_t kMaxQueuedBytes = 1 << 20;
// libcurl's receive buffer: fewer, larger pieces per transfer.
constexpr long kReceiveBufferBytes = 256 * 1024;
// Idle easy handles kept for reuse: each keeps its open connections, TLS
// sessions and loaded certificates, so a run of requests to one server (HLS
// segments, service calls) skips the handshakes.
constexpr std::size_t kMaxIdleHandles = 8;
// The reader is woken for a batch of this many bytes, or for any piece that
// follows a pause, not for every piece of a fast transfer: each wake-up costs
// a hand-over between threads.
constexpr std::size_t kWakeBytes = 256 * 1024;
constexpr auto kWakePause = std::chrono::milliseconds(5);

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the transfer thread and the reader share.
struct Shared {
  std::mutex mutex;
  std::condition_variable space;
  // What arrived and the reader has not taken yet, in one buffer: the reader
  // takes it whole, so a piece is copied once on its way to the reader.
  std::string queued;
  // A buffer the reader gave back, emptied, for the next batch.
  std::string spare;
  bool finished = false;
  bool head_ready = false;
  std::optional<std::string> error;
  std::shared_ptr<rt::Notify> waiter;
  std::atomic<bool> aborted{false};
  // The multi handle while the transfer runs, to wake its wait on an abort.
  CURLM* multi = nullptr;
  Head head;
  std::chrono::steady_clock::time_point last_piece{};

  // Transfer thread only.
  CURL* easy = nullptr;
  Headers pending_headers;

  void wake() {
    if (waiter) std::exchange(waiter, nullptr)->notify();
  }

  // Ends the transfer at its next step: a callback refuses to go on, and a
  // wait for the peer (a stalled server, a connect) is woken at once.
  void abort() {
    aborted.store(true);
    std::lock_guard lock(mutex);
    space.notify_all();
    if (multi) curl_multi_wakeup(multi);
  }

  // Called with the mutex held.
  void publish_head() {
    if (head_ready) return;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    head.status = status;
    head.headers = pending_headers;
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    if (url) head.url = url;
    head_ready = true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* shared = static_cast<Shared*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer) starts over.
    shared->pending_headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    shared->pending_headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* shared = static_cast<Shared*>(user);
  size_t n = size * count;
  std::unique_lock lock(shared->mutex);
  shared->publish_head();
  shared->space.wait(lock, [&] { return shared->queued.size() < kMaxQueuedBytes || shared->aborted.load(); });
  if (shared->aborted.load()) return 0;
  if (n == 0) return 0;
  if (shared->queued.empty()) shared->queued.reserve(kMaxQueuedBytes + static_cast<std::size_t>(kReceiveBufferBytes));
  shared->queued.append(data, n);
  auto now = std::chrono::steady_clock::now();
  if (shared->queued.size() >= kWakeBytes || now - shared->last_piece > kWakePause) shared->wake();
  shared->last_piece = now;
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Shared*>(user)->aborted.load() ? 1 : 0;
}

// What a failed transfer means to a listener. libcurl's own text goes to the log.
std::string_view failure_text(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return kConnectFailedText;
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOutText;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kSecureConnectionText;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_RANGE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      return kUnexpectedAnswerText;
    default:
      return kConnectionBrokeText;
  }
}

}  // namespace

// Handles of finished transfers, reused by later ones. Each easy handle keeps
// the multi handle it runs in, which holds its open connections.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class HandlePool {
 public:
  ~HandlePool() {
    for (Handles& handles : idle_) drop(handles);
  }
  std::optional<Handles> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Handles handles = idle_.back();
        idle_.pop_back();
        return handles;
      }
    }
    Handles handles{curl_multi_init(), curl_easy_init()};
    if (handles.multi && handles.easy) return handles;
    drop(handles);
    return std::nullopt;
  }
  // Handles whose transfer ended cleanly; anything else is dropped.
  void give_back(Handles handles) {
    curl_easy_reset(handles.easy);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handles);
        return;
      }
    }
    drop(handles);
  }
  static void drop(Handles handles) {
    if (handles.multi) curl_multi_cleanup(handles.multi);
    if (handles.easy) curl_easy_cleanup(handles.easy);
  }

 private:
  std::mutex mutex_;
  std::vector<Handles> idle_;
};

namespace {

// Runs the transfer to its end in its own multi handle, whose wait an abort
// can wake: the runtime's stop ends the reader's wait, and the dropped
// transfer aborts at once, even while its server is silent.
CURLcode perform(Shared& shared, CURLM* multi, CURL* easy) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  {
    std::lock_guard lock(shared.mutex);
    shared.multi = multi;
  }
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  int running = 1;
  while (!shared.aborted.load()) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.multi = nullptr;
  }
  curl_multi_remove_handle(multi, easy);
  return code;
}

void run_transfer(std::shared_ptr<Shared> shared, Request request, ClientOptions options,
                  std::shared_ptr<HandlePool> pool) {
  std::optional<Handles> handles = pool->take();
  if (!handles) {
    std::lock_guard lock(shared->mutex);
    shared->error = std::string(kConnectionBrokeText);
    shared->finished = true;
    shared->wake();
    return;
  }
  CURL* easy = handles->easy;
  CURLM* multi = handles->multi;
  shared->easy = easy;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An abort while the name is still being resolved leaves the resolver's
  // thread to end by itself instead of waiting for it: a lookup that hangs
  // must not hold the transfer's end, nor the program's.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Every hop is held to the first link's rule: a redirect never leaves
  // HTTPS, so an https link cannot reach a plain service through it.
  const bool https_only = base::lower_ascii(request.url.substr(0, 8)) == "https://";
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  if (request.timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  }
  if (request.method == "POST" && !request.body) curl_easy_setopt(easy, CURLOPT_POST, 1L);
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, shared.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, shared.get());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, shared.get());
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

  CURLcode code = perform(*shared, multi, easy);
  {
    std::lock_guard lock(shared->mutex);
    if (code == CURLE_OK) {
      shared->publish_head();
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL && https_only) {
      shared->error = std::string(kHttpsOnlyRedirectText);
    } else {
      shared->error = std::string(failure_text(code));
    }
    shared->finished = true;
    shared->easy = nullptr;
    shared->wake();
  }
  curl_slist_free_all(headers);
  if (code == CURLE_OK) {
    pool->give_back(*handles);
  } else {
    HandlePool::drop(*handles);
  }
}

class CurlTransfer final : public Transfer {
 public:
  explicit CurlTransfer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~CurlTransfer() override { abort(); }

  rt::Task<Event> next(std::chrono::milliseconds wait) override {
    bool waited = false;
    for (;;) {
      std::shared_ptr<rt::Notify> waiter;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->queued.empty()) {
          // Whatever has arrived, as one piece.
          Event event{Event::kPiece, std::exchange(shared_->queued, std::move(shared_->spare))};
          shared_->spare = std::string();
          shared_->space.notify_all();
          co_return event;
        }
        if (shared_->finished) {
          if (shared_->error) co_return Event{Event::kError, *shared_->error};
          co_return Event{Event::kEnd, {}};
        }
        if (waited) co_return Event{Event::kIdle, {}};
        waiter = std::make_shared<rt::Notify>();
        shared_->waiter = waiter;
      }
      // The timer and the transfer wake the same one-shot waiter.
      asio::steady_timer timer(co_await asio::this_coro::executor, wait);
      timer.async_wait([waiter](const asio::error_code&) { waiter->notify(); });
      co_await waiter->wait();
      waited = true;
    }
  }

  const Head& head() const override { return shared_->head; }

  void give_back(std::string buffer) override {
    buffer.clear();
    std::lock_guard lock(shared_->mutex);
    if (buffer.capacity() > shared_->spare.capacity()) shared_->spare = std::move(buffer);
  }

  void abort() override { shared_->abort(); }

 private:
  std::shared_ptr<Shared> shared_;
};

rt::Task<std::optional<Result<Response>>> collect(std::unique_ptr<Transfer> transfer, std::uint64_t max_body,
                                                  const rt::CancelSignal* cancel) {
  Response response;
  const auto slice = std::chrono::milliseconds(cancel ? 100 : 1000);
  for (;;) {
    if (cancel && cancel->cancelled()) co_return std::nullopt;
    auto event = co_await transfer->next(slice);
    switch (event.kind) {
      case Transfer::Event::kIdle:
        break;
      case Transfer::Event::kPiece:
        // A longer announced body is refused at its first piece.
        if (max_body && (response.body.size() + event.data.size() > max_body ||
                         transfer->head().content_length.value_or(0) > max_body)) {
          co_return Result<Response>(make_error(std::string(kBodyTooLargeText)));
        }
        response.body += event.data;
        break;
      case Transfer::Event::kError:
        co_return Result<Response>(make_error(event.data));
      case Transfer::Event::kEnd:
        response.head = transfer->head();
        co_return Result<Response>(std::move(response));
    }
  }
}

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(std::make_shared<HandlePool>()) {}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return make_error(curl_easy_strerror(init));
  if (options.max_redirects < 0) return make_error("invalid redirect limit");
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

std::unique_ptr<Transfer> Client::start(Request request) const {
  auto shared = std::make_shared<Shared>();
  if (rt::closing() && !request.while_closing) {
    // The program is quitting: no transfer begins.
    shared->error = "ZVK завершает работу.";
    shared->finished = true;
    return std::make_unique<CurlTransfer>(std::move(shared));
  }
  rt::post_blocking([shared, request = std::move(request), options = options_, pool = pool_]() mutable {
    run_transfer(std::move(shared), std::move(request), std::move(options), std::move(pool));
  });
  return std::make_unique<CurlTransfer>(std::move(shared));
}

rt::Task<Result<Response>> Client::execute(Request request) const {
  auto max_body = request.max_body;
  auto result = co_await collect(start(std::move(request)), max_body, nullptr);
  co_return std::move(*result);
}

rt::Task<std::optional<Result<Response>>> Client::execute_cancellable(Request request,
                                                                      const rt::CancelSignal& cancel) const {
  auto max_body = request.max_body;
  co_return co_await collect(start(std::move(request)), max_body, &cancel);
}

}  // namespace zvk::http
