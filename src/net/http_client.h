#pragma once
// The one HTTP client, of downloads, service requests and updates: libcurl easy
// transfers on the blocking pool. A transfer can be streamed piece by piece, waited on
// with a bound and aborted at any moment.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"

namespace zvk::http {

class HandlePool;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
  // Zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
  long max_redirects = 5;
  // Trusted certificates for peers (ZVK_CA_FILE); empty: the system's.
  std::string ca_file;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Bound on the whole request; zero means none.
  std::chrono::milliseconds timeout{0};
  // A longer body fails the transfer (execute only); zero means no limit.
  std::uint64_t max_body = 0;
  // Fails the transfer once less than a byte a second has arrived for this
  // long; zero means never.
  std::chrono::seconds stall_timeout{0};
  // Begins also once the program quits, to finish work that is otherwise
  // complete (the cover of a download whose audio is in); the stop still
  // aborts it.
  bool while_closing = false;
};

struct Head {
  long status = 0;
  // Headers of the final response, names as received.
  Headers headers;
  // The announced body length when exact.
  std::optional<std::uint64_t> content_length;
  std::string url;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  Head head;
  std::string body;
};

// One running transfer. Dropping it aborts the transfer.
class Transfer {
 public:
  struct Event {
    enum Kind { kPiece, kEnd, kError, kIdle } kind = kIdle;
    std::string data;  // the piece, or the error text
  };

  virtual ~Transfer() = default;
  // The next piece, the end or an error; kIdle when nothing came within `wait`.
  // The response head is known from the first piece or the end on.
  virtual rt::Task<Event> next(std::chrono::milliseconds wait) = 0;
  virtual const Head& head() const = 0;
  virtual void abort() = 0;
  // Hands a piece's buffer back once read, to take the next pieces: a fresh
  // buffer for each piece costs page faults on every batch.
  virtual void give_back(std::string) {}
};

class Client {
 public:
  static Result<std::shared_ptr<Client>> create(ClientOptions options);

  // Starts the request on the blocking pool.
  std::unique_ptr<Transfer> start(Request request) const;

  // The whole response.
  rt::Task<Result<Response>> execute(Request request) const;

  // As execute, but gives up as soon as `cancel` is set: the result is then
  // none and the transfer is aborted.
  rt::Task<std::optional<Result<Response>>> execute_cancellable(Request request, const rt::CancelSignal& cancel) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options);
  ClientOptions options_;
  // Shared with running transfers, which may outlive the client.
  std::shared_ptr<HandlePool> pool_;
};

// The error of a transfer whose body passed its Request::max_body.
inline constexpr std::string_view kBodyTooLargeText = "response body is too large";
// The error of an https request redirected to another scheme.
inline constexpr std::string_view kHttpsOnlyRedirectText = "Поддерживаются только HTTPS-ссылки.";
// The errors of failed transfers, in the words a listener reads.
inline constexpr std::string_view kConnectFailedText = "Не удалось подключиться к серверу.";
inline constexpr std::string_view kTimedOutText = "Сервер долго не отвечает.";
inline constexpr std::string_view kSecureConnectionText = "Не удалось установить защищённое соединение с сервером.";
inline constexpr std::string_view kUnexpectedAnswerText = "Сервер вернул неожиданный ответ.";
inline constexpr std::string_view kConnectionBrokeText = "Соединение с сервером прервалось.";

}  // namespace zvk::http
