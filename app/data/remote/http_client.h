#pragma once

// A small HTTP client on Qt Network for the application's REST calls: a base address, connect
// and receive timeouts, default headers, per-request extra data, and request, response and
// error stages (interceptors) that run in order. Everything runs on the logic thread, except
// that a long body is decoded on a worker thread meanwhile.

#include <QCoroTask>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class QNetworkAccessManager;
class QThreadPool;
class Clock;

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to case; the last set value wins.
class HttpHeaders {
 public:
  void set(const std::string& name, std::string value);
  void remove(const std::string& name);
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct RequestOptions {
  std::string method = "GET";
  std::string path;  // relative to baseUrl, or an absolute address
  QueryParams query;
  HttpHeaders headers;
  std::optional<nlohmann::ordered_json> body;  // sent as JSON
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  std::string baseUrl;
  std::chrono::milliseconds connectTimeout{0};  // 0: none
  std::chrono::milliseconds receiveTimeout{0};
  // The whole exchange, however steadily the server sends; 0: none.
  std::chrono::milliseconds totalTimeout{0};
  // A longer answer body fails the request; 0: no limit.
  size_t maxResponseBytes = 0;

  // The full address with the query, its values percent-encoded.
  std::string url() const;
};

struct HttpResponse {
  int statusCode = 0;
  // The decoded body: JSON when it is JSON, else the text, null when empty.
  nlohmann::ordered_json body;
  std::string rawBody;
  RequestOptions request;
};

enum class HttpErrorKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,
  cancel,
  connectionError,
  unknown,
};

std::string httpErrorKindName(HttpErrorKind kind);

// The client's transport error: its kind, the request and, where there is one, the response.
// Its texts never hold the request's headers or body.
class HttpTransportError : public std::exception {
 public:
  HttpTransportError(HttpErrorKind kind, std::string message, RequestOptions request,
                     std::optional<HttpResponse> response = std::nullopt);
  HttpErrorKind kind;
  std::string message;
  RequestOptions request;
  std::optional<HttpResponse> response;

  std::optional<int> status() const { return response ? std::optional<int>(response->statusCode) : std::nullopt; }
  // "HttpException [bad response]: ..." — the kind and message, no headers, no body.
  std::string describe() const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Whether the failure says the service took nothing of the request: an answer of its own with
// a failure status. A timeout, a dropped connection, an unreadable answer, and a gateway's 502,
// 503 or 504 (a gateway in front of the service cannot know whether the service took it) leave
// the outcome unknown: sending such a request again might do its work twice.
bool refusedWithoutTaking(const HttpTransportError& error);

class HttpClient;

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual QCoro::Task<> onRequest(RequestOptions& options);
  virtual void onResponse(const HttpResponse& response);
  // nullopt passes the error on to the next stage; a response resolves the request with it;
  // throwing fails the request with what is thrown.
  virtual QCoro::Task<std::optional<HttpResponse>> onError(const HttpTransportError& error);
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // The answers of REST calls are a few kilobytes; a body is read whole into memory.
  static constexpr size_t kDefaultMaxResponseBytes = 4 << 20;

  struct Options {
    std::string baseUrl;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    // 0: the connect and the receive timeout together.
    std::chrono::milliseconds totalTimeout{0};
    size_t maxResponseBytes = kDefaultMaxResponseBytes;
    HttpHeaders headers;
    Clock* clock = nullptr;  // the system clock when null
    // Where a body of kDecodeAsideBytes or more is converted and parsed: Qt's global pool when
    // null.
    QThreadPool* decoder = nullptr;
  };
  // Bodies at least this long are decoded off the calling thread.
  static constexpr qsizetype kDecodeAsideBytes = 64 << 10;

  static std::shared_ptr<HttpClient> create(Options options);
  ~HttpClient();

  const Options& options() const { return options_; }
  void addInterceptor(std::shared_ptr<Interceptor> interceptor);
  void clearInterceptors() { interceptors_.clear(); }

  // Fills in the client's base address, timeouts, body limit and default headers for a new
  // request.
  RequestOptions newRequest(std::string method, std::string path) const;
  // Runs the request stages, sends, then the response or error stages. A status outside
  // 200-299, a timeout, a cancellation or a connection failure ends in HttpTransportError
  // (after the error stages had their say); so do a body longer than maxResponseBytes and a
  // success body that is not usable JSON (nested too deeply, or broken while it says it is
  // JSON), as an unknown error.
  QCoro::Task<HttpResponse> fetch(RequestOptions options);

 private:
  explicit HttpClient(Options options);
  QCoro::Task<HttpResponse> send(const RequestOptions& options);

  Options options_;
  std::vector<std::shared_ptr<Interceptor>> interceptors_;
  std::unique_ptr<QNetworkAccessManager> network_;
};
