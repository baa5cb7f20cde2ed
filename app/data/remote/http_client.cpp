#include "app/data/remote/http_client.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cctype>

#include "app/utils/bounded_download.h"
#include "app/utils/clock.h"
#include "app/utils/json_read.h"

using Json = nlohmann::ordered_json;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool isAbsolute(const std::string& path) { return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0; }

std::string percentEncode(const std::string& s) {
  return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
}

// A body as the client reads it: its text, and its JSON (discarded when it is none). A body
// nested too deeply is nothing anyone may walk: no text and no JSON.
struct DecodedBody {
  std::string text;
  bool tooDeep = false;
  Json json = Json(Json::value_t::discarded);
};

DecodedBody decodeBody(const QByteArray& raw) {
  DecodedBody out;
  if (raw.isEmpty()) return out;
  out.text = raw.toStdString();
  if (json_read::tooDeepAt(out.text) != std::string::npos) {
    out.tooDeep = true;
    out.text.clear();
    return out;
  }
  out.json = json_read::parse(out.text, /*allowExceptions=*/false);
  return out;
}

}  // namespace

// ---- headers -------------------------------------------------------------------------------

void HttpHeaders::set(const std::string& name, std::string value) {
  for (auto& [n, v] : items_)
    if (lower(n) == lower(name)) {
      v = std::move(value);
      return;
    }
  items_.emplace_back(name, std::move(value));
}

void HttpHeaders::remove(const std::string& name) {
  std::erase_if(items_, [&](const auto& item) { return lower(item.first) == lower(name); });
}

std::optional<std::string> HttpHeaders::get(const std::string& name) const {
  for (const auto& [n, v] : items_)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

// ---- request and error ---------------------------------------------------------------------

std::string RequestOptions::url() const {
  std::string address = isAbsolute(path) ? path : baseUrl + path;
  if (!query.empty()) {
    address += address.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [k, v] : query) {
      if (!first) address += '&';
      first = false;
      address += percentEncode(k) + "=" + percentEncode(v);
    }
  }
  return address;
}

std::string httpErrorKindName(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connectionTimeout:
      return "connection timeout";
    case HttpErrorKind::sendTimeout:
      return "send timeout";
    case HttpErrorKind::receiveTimeout:
      return "receive timeout";
    case HttpErrorKind::badCertificate:
      return "bad certificate";
    case HttpErrorKind::badResponse:
      return "bad response";
    case HttpErrorKind::cancel:
      return "request cancelled";
    case HttpErrorKind::connectionError:
      return "connection error";
    case HttpErrorKind::unknown:
      return "unknown";
  }
  return "unknown";
}

HttpTransportError::HttpTransportError(HttpErrorKind kind, std::string message, RequestOptions request,
                                       std::optional<HttpResponse> response)
    : kind(kind), message(std::move(message)), request(std::move(request)), response(std::move(response)) {
  text_ = describe();
}

std::string HttpTransportError::describe() const {
  return "HttpException [" + httpErrorKindName(kind) + "]: " + message;
}

bool refusedWithoutTaking(const HttpTransportError& error) {
  if (error.kind != HttpErrorKind::badResponse || !error.response) return false;
  const int status = error.response->statusCode;
  return status != 502 && status != 503 && status != 504;
}

// ---- interceptors --------------------------------------------------------------------------

QCoro::Task<> Interceptor::onRequest(RequestOptions&) { co_return; }
void Interceptor::onResponse(const HttpResponse&) {}
QCoro::Task<std::optional<HttpResponse>> Interceptor::onError(const HttpTransportError&) { co_return std::nullopt; }

// ---- client --------------------------------------------------------------------------------

std::shared_ptr<HttpClient> HttpClient::create(Options options) {
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

HttpClient::HttpClient(Options options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {
  // The requests carry the session's bearer token as a plain header, which Qt would send on to
  // wherever a redirect points: only a redirect to the same scheme, host and port is followed.
  network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  if (!options_.clock) options_.clock = &Clock::system();
  if (options_.totalTimeout.count() == 0) options_.totalTimeout = options_.connectTimeout + options_.receiveTimeout;
}

// The reply resumes a request from inside its own finished() emission (an abort emits it before
// returning), and a caller may drop its client as soon as the request ends: deleting the manager
// there would delete the reply under that emission. The manager, and its replies, go on a later
// turn of the event loop instead.
HttpClient::~HttpClient() {
  if (network_ && QCoreApplication::instance()) network_.release()->deleteLater();
}

void HttpClient::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
  interceptors_.push_back(std::move(interceptor));
}

RequestOptions HttpClient::newRequest(std::string method, std::string path) const {
  RequestOptions r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.baseUrl = options_.baseUrl;
  r.connectTimeout = options_.connectTimeout;
  r.receiveTimeout = options_.receiveTimeout;
  r.totalTimeout = options_.totalTimeout;
  r.maxResponseBytes = options_.maxResponseBytes;
  r.headers = options_.headers;
  return r;
}

QCoro::Task<HttpResponse> HttpClient::fetch(RequestOptions options) {
  auto self = shared_from_this();  // the client outlives its requests
  auto stages = interceptors_;
  for (auto& stage : stages) co_await stage->onRequest(options);

  std::exception_ptr failure;
  try {
    HttpResponse response = co_await send(options);
    for (auto& stage : stages) stage->onResponse(response);
    co_return response;
  } catch (const HttpTransportError&) {
    failure = std::current_exception();
  }

  for (auto& stage : stages) {
    const HttpTransportError* current = nullptr;
    try {
      std::rethrow_exception(failure);
    } catch (const HttpTransportError& e) {
      current = &e;
    }
    // `failure` keeps the exception object alive while the stage looks at it.
    std::optional<HttpResponse> resolved = co_await stage->onError(*current);
    if (resolved) co_return std::move(*resolved);
  }
  std::rethrow_exception(failure);
}

QCoro::Task<HttpResponse> HttpClient::send(const RequestOptions& options) {
  QNetworkRequest request(QUrl(QString::fromStdString(options.url())));
  for (const auto& [name, value] : options.headers.all())
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  QByteArray payload;
  if (options.body) {
    payload = QByteArray::fromStdString(options.body->dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!options.headers.get("Content-Type")) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  }

  QPointer<QNetworkReply> reply =
      sendBounded(network_.get(), request, QByteArray::fromStdString(options.method), payload);

  // Qt Network reports no moment at which the connection stands, so one silence timer covers
  // both phases: the longer of the two timeouts, restarted by every sign of life from the
  // server. A connection that Qt itself gives up on is still a connection timeout. Every sign
  // of life restarts it, so a server that sends a byte now and then would hold the request for
  // ever: a second timer bounds the whole exchange.
  std::optional<HttpErrorKind> timedOut;
  std::string failure;  // why the request was given up, for its error
  bool tooLarge = false;
  std::unique_ptr<Clock::Timer> silence;
  std::unique_ptr<Clock::Timer> whole;
  Clock* clock = options_.clock;
  auto giveUp = [reply] {
    // Aborting from a later turn keeps a timer's or a signal's callback out of the reply's
    // teardown.
    QMetaObject::invokeMethod(
        reply,
        [reply] {
          if (reply) reply->abort();
        },
        Qt::QueuedConnection);
  };
  auto arm = [&, reply](std::unique_ptr<Clock::Timer>& timer, std::chrono::milliseconds limit, std::string why) {
    timer.reset();
    if (limit.count() <= 0) return;
    timer = clock->singleShot(limit, [&timedOut, &failure, &giveUp, why, reply] {
      if (!reply || reply->isFinished() || timedOut) return;
      timedOut = HttpErrorKind::receiveTimeout;
      failure = why;
      giveUp();
    });
  };
  const auto silenceLimit = std::max(options.connectTimeout, options.receiveTimeout);
  const std::string silent = "The server sent nothing for longer than the receive timeout";
  arm(silence, silenceLimit, silent);
  arm(whole, options.totalTimeout,
      "The server took longer than " + std::to_string(options.totalTimeout.count() / 1000) + " s in all to answer");
  auto onActivity = [&] {
    if (!timedOut) arm(silence, silenceLimit, silent);
  };
  // The body is read into memory as it arrives and decoded on this thread: a longer one than the
  // limit is given up as soon as it says so or grows past it.
  QByteArray raw;
  auto overLimit = [&options](qint64 bytes) {
    return options.maxResponseBytes > 0 && bytes > 0 && static_cast<uint64_t>(bytes) > options.maxResponseBytes;
  };
  auto refuse = [&] {
    if (tooLarge || timedOut) return;
    tooLarge = true;
    giveUp();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply] {
    onActivity();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && overLimit(length.toLongLong())) refuse();
  });
  auto take = [&, reply] {
    const QByteArray bytes = reply->readAll();
    if (tooLarge || timedOut) return;
    raw += bytes;
    if (overLimit(raw.size())) refuse();
  };
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
    onActivity();
    take();
  });

  if (!reply->isFinished()) co_await reply.data();
  silence.reset();
  whole.reset();
  QObject::disconnect(reply, nullptr, reply, nullptr);

  const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError netError = reply->error();
  take();
  const QString errorString = reply->errorString();
  const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
  reply->deleteLater();

  if (timedOut) throw HttpTransportError(*timedOut, failure, options);
  if (tooLarge || overLimit(raw.size())) {
    throw HttpTransportError(HttpErrorKind::unknown,
                             "The answer is longer than " + std::to_string(options.maxResponseBytes) + " bytes",
                             options);
  }

  if (!statusAttr.isValid()) {
    // The connection closed after the request was written and before its answer: the network
    // layer gave it up rather than send it again (sendBounded).
    if (netError == QNetworkReply::ContentReSendError) {
      throw HttpTransportError(HttpErrorKind::connectionError,
                               "The connection closed before the answer came; the service may have taken the request",
                               options);
    }
    HttpErrorKind kind = HttpErrorKind::unknown;
    switch (netError) {
      case QNetworkReply::ConnectionRefusedError:
      case QNetworkReply::RemoteHostClosedError:
      case QNetworkReply::HostNotFoundError:
      case QNetworkReply::NetworkSessionFailedError:
      case QNetworkReply::TemporaryNetworkFailureError:
      case QNetworkReply::ProxyConnectionRefusedError:
      case QNetworkReply::ProxyNotFoundError:
      case QNetworkReply::UnknownNetworkError:
        kind = HttpErrorKind::connectionError;
        break;
      case QNetworkReply::TimeoutError:
        kind = HttpErrorKind::connectionTimeout;
        break;
      case QNetworkReply::SslHandshakeFailedError:
        kind = HttpErrorKind::badCertificate;
        break;
      case QNetworkReply::OperationCanceledError:
        kind = HttpErrorKind::cancel;
        break;
      default:
        break;
    }
    throw HttpTransportError(kind, errorString.toStdString(), options);
  }

  // Converting and parsing megabytes would hold the GUI thread for longer than a frame: a long
  // body is decoded on a worker thread while the window goes on.
  DecodedBody decoded;
  if (raw.size() < kDecodeAsideBytes) {
    decoded = decodeBody(raw);
  } else {
    QThreadPool* pool = options_.decoder ? options_.decoder : QThreadPool::globalInstance();
    // The worker leaves what it decoded where this thread takes it over whole: a future's
    // result comes out as a copy, and copying megabytes here would hold the window as long as
    // decoding them. Started on its own line: a temporary that lives across the wait is not
    // trusted to the compiler's coroutine frame.
    auto aside = std::make_shared<DecodedBody>();
    QFuture<void> decoding = QtConcurrent::run(pool, [raw, aside] { *aside = decodeBody(raw); });
    co_await decoding;
    decoded = std::move(*aside);
  }
  HttpResponse response;
  response.statusCode = statusAttr.toInt();
  response.rawBody = std::move(decoded.text);
  response.request = options;
  const bool success = response.statusCode >= 200 && response.statusCode < 300;
  if (decoded.tooDeep) {
    // Nothing can be done with such a body, and nothing may walk it, not even the error's log.
    if (success) {
      throw HttpTransportError(HttpErrorKind::unknown,
                               "The answer is nested deeper than " + std::to_string(json_read::kMaxDepth) + " levels",
                               options, std::move(response));
    }
  } else if (!raw.isEmpty()) {
    if (!decoded.json.is_discarded()) {
      response.body = std::move(decoded.json);
    } else if (success && contentType.contains("json", Qt::CaseInsensitive)) {
      throw HttpTransportError(HttpErrorKind::unknown, "The response body is not valid JSON", options, response);
    } else {
      response.body = response.rawBody;
    }
  }
  if (!success) {
    throw HttpTransportError(HttpErrorKind::badResponse,
                             "The server answered with status " + std::to_string(response.statusCode), options,
                             std::move(response));
  }
  co_return response;
}
