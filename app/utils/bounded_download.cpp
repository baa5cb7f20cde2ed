#include "app/utils/bounded_download.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

DownloadLimits DownloadLimits::picture() {
  DownloadLimits l;
  l.maxBytes = 5 << 20;
  l.stallTimeout = 30s;
  l.totalTimeout = 60s;
  return l;
}

DownloadLimits DownloadLimits::document() {
  DownloadLimits l;
  l.maxBytes = 32 << 20;
  l.stallTimeout = 30s;
  l.floorBytes = 30 << 10;
  l.floorWindow = 30s;
  l.totalTimeout = 120s;
  return l;
}

DownloadLimits DownloadLimits::smallFile(std::chrono::milliseconds deadline) {
  DownloadLimits l;
  l.maxBytes = 256 << 10;
  l.stallTimeout = deadline;
  l.totalTimeout = deadline;
  return l;
}

DownloadLimits DownloadLimits::file(int64_t maxBytes, std::chrono::milliseconds totalTimeout) {
  DownloadLimits l;
  l.maxBytes = maxBytes;
  l.stallTimeout = 30s;
  l.floorBytes = 30 << 10;
  l.floorWindow = 30s;
  l.totalTimeout = totalTimeout;
  return l;
}

namespace {

// The body of a request that changes the service's state, which Qt may read once only. When a
// connection closes after a request was written and before its answer came, Qt's HTTP layer
// sends the request again on a new connection by itself, up to three times, whatever its verb,
// and nothing in its API turns that off. It rewinds the body first, and gives the request up
// with ContentReSendError when the body cannot be rewound: so the service never gets such a
// request twice from the network layer, and the caller learns of the lost answer as an error
// whose outcome is unknown. Random access (not sequential), so that Qt streams it instead of
// copying it into a buffer of its own, which it could rewind.
class SendOnceBody : public QIODevice {
 public:
  SendOnceBody(QByteArray bytes, QObject* parent) : QIODevice(parent), bytes_(std::move(bytes)) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return bytes_.size(); }
  bool reset() override { return false; }
  bool seek(qint64 pos) override { return pos == this->pos() && QIODevice::seek(pos); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 n = std::min<qint64>(maxSize, bytes_.size() - pos());
    if (n <= 0) return 0;
    std::memcpy(data, bytes_.constData() + pos(), static_cast<size_t>(n));
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const QByteArray bytes_;
};

}  // namespace

QNetworkReply* sendBounded(QNetworkAccessManager* network, QNetworkRequest request, const QByteArray& verb,
                           const QByteArray& body) {
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  QNetworkReply* reply = nullptr;
  if (verb == "GET" || verb == "HEAD") {
    reply = verb == "GET" ? network->get(request) : network->head(request);
  } else {
    auto* once = new SendOnceBody(body, nullptr);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    reply = verb == "POST"  ? network->post(request, once)
            : verb == "PUT" ? network->put(request, once)
                            : network->sendCustomRequest(request, verb, once);
    // Qt reads the body until the reply has finished; it goes with the reply.
    once->setParent(reply);
  }
  // Set before the event loop runs again, so before the network thread reads the first byte.
  reply->setReadBufferSize(kReadBufferBytes);
  return reply;
}

// Named, not anonymous: the coroutine's frame holds these.
namespace bounded_download_detail {

using Stop = DownloadStopped::Reason;

// Writes a body's pieces in order on a thread of its own. The GUI thread hands them over and,
// once it found the writer full, hears back on its own thread when the writer has caught up
// (or failed).
class BackgroundWriter {
 public:
  BackgroundWriter(std::function<std::string(const QByteArray&)> write, std::function<void()> caughtUp)
      : write_(std::move(write)), caughtUp_(std::move(caughtUp)) {
    done_.start();
    thread_ = std::thread([this] { run(); });
  }
  // Drops what is not written yet and waits for the piece being written.
  ~BackgroundWriter() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
  }

  void push(QByteArray bytes) {
    {
      std::lock_guard lock(mutex_);
      pending_ += bytes.size();
      queue_.push_back(std::move(bytes));
    }
    wake_.notify_all();
  }
  // Whether the writer is kWriteAheadBytes behind; if so, caughtUp runs once it is half way there.
  bool full() {
    std::lock_guard lock(mutex_);
    if (pending_ < kWriteAheadBytes) return false;
    waiting_ = true;
    return true;
  }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // No more pieces: the future completes once all are written, or a write failed.
  QFuture<void> close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    return done_.future();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty() || !error_.empty()) break;
      QByteArray bytes = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::string error = write_(bytes);
      lock.lock();
      pending_ -= bytes.size();
      if (!error.empty()) error_ = std::move(error);
      if (waiting_ && (pending_ <= kWriteAheadBytes / 2 || !error_.empty())) {
        waiting_ = false;
        QMetaObject::invokeMethod(QCoreApplication::instance(), caughtUp_, Qt::QueuedConnection);
      }
    }
    done_.finish();
  }

  const std::function<std::string(const QByteArray&)> write_;
  const std::function<void()> caughtUp_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QByteArray> queue_;
  int64_t pending_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
  std::string error_;
  QPromise<void> done_;
  std::thread thread_;
};

// What the reply's handlers share with the coroutine; it lives as long as either.
struct DownloadState {
  std::optional<Stop> stopped;
  std::string writeError;
  int64_t announced = -1;
  int64_t received = 0;
  int64_t receivedAtWindowStart = 0;
  std::chrono::milliseconds lastByteAt{0};
  std::unique_ptr<Clock::Timer> stallTimer;
  std::unique_ptr<Clock::Timer> floorTimer;
  std::unique_ptr<Clock::Timer> totalTimer;
  std::shared_ptr<BackgroundWriter> writer;
  // The network's part is over: nothing reads from the reply any more.
  bool ended = false;
};

std::string describe(Stop stop, const DownloadLimits& l, const std::string& writeError, const std::string& target) {
  switch (stop) {
    case Stop::tooLarge:
      return "the download is larger than the " + std::to_string(l.maxBytes) + " bytes expected";
    case Stop::stalled:
      return "the download stalled for " + std::to_string(l.stallTimeout.count()) + " ms";
    case Stop::tooSlow:
      return "the download was slower than " + std::to_string(l.floorBytes) + " bytes in " +
             std::to_string(l.floorWindow.count()) + " ms";
    case Stop::overdue:
      return "the download took longer than " + std::to_string(l.totalTimeout.count()) + " ms in all";
    case Stop::writeFailed:
      return "cannot write " + target + ": " + writeError;
  }
  return "the download failed";
}

}  // namespace bounded_download_detail

using namespace bounded_download_detail;

QCoro::Task<> streamDownload(StreamedDownload d) {
  QPointer<QNetworkReply> reply =
      d.postBody ? sendBounded(d.network, d.request, "POST", *d.postBody) : sendBounded(d.network, d.request);
  auto state = std::make_shared<DownloadState>();
  Clock* clock = d.clock;
  state->lastByteAt = clock->now();
  const DownloadLimits limits = d.limits;
  // Aborting from a later turn keeps a timer's or a signal's callback out of the reply's
  // teardown.
  auto stop = [reply, state](Stop why) {
    if (state->stopped) return;
    state->stopped = why;
    QMetaObject::invokeMethod(
        reply,
        [reply] {
          if (reply) reply->abort();
        },
        Qt::QueuedConnection);
  };
  auto armStall = [=] {
    if (limits.stallTimeout.count() <= 0) return;
    state->stallTimer = clock->singleShot(limits.stallTimeout, [stop] { stop(Stop::stalled); });
  };
  armStall();
  if (limits.totalTimeout.count() > 0)
    state->totalTimer = clock->singleShot(limits.totalTimeout, [stop] { stop(Stop::overdue); });
  if (limits.floorBytes > 0 && limits.floorWindow.count() > 0) {
    // Each window must bring its share; the check re-arms itself for the next window.
    auto check = std::make_shared<std::function<void()>>();
    std::weak_ptr<DownloadState> weak = state;
    std::weak_ptr<std::function<void()>> weakCheck = check;
    *check = [weak, weakCheck, clock, limits, stop] {
      auto s = weak.lock();
      auto again = weakCheck.lock();
      if (!s || !again) return;
      if (s->received - s->receivedAtWindowStart < limits.floorBytes) {
        // No byte for the stall time is a stall, whichever timer saw it first; else a drip.
        const bool stalled = limits.stallTimeout.count() > 0 && clock->now() - s->lastByteAt >= limits.stallTimeout;
        stop(stalled ? Stop::stalled : Stop::tooSlow);
        return;
      }
      s->receivedAtWindowStart = s->received;
      s->floorTimer = clock->singleShot(limits.floorWindow, [again] { (*again)(); });
    };
    state->floorTimer = clock->singleShot(limits.floorWindow, [check] { (*check)(); });
  }
  if (limits.maxBytes > 0) {
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [reply, limits, state, stop] {
      bool known = false;
      const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      if (known) state->announced = announced;
      if (known && announced > limits.maxBytes) stop(Stop::tooLarge);
    });
  }
  auto write = d.write;
  auto progress = d.progress;
  // Counts a piece of the body against the limits and hands it to the writer.
  auto take = [=](const QByteArray& bytes) {
    if (state->stopped) return;
    state->received += bytes.size();
    state->lastByteAt = clock->now();
    if (limits.maxBytes > 0 && state->received > limits.maxBytes) {
      stop(Stop::tooLarge);
      return;
    }
    std::string error = state->writer ? state->writer->error() : write(bytes);
    if (!error.empty()) {
      state->writeError = std::move(error);
      stop(Stop::writeFailed);
      return;
    }
    if (state->writer) state->writer->push(bytes);
    armStall();
    // Counted here, at every read: Qt's own progress signal is held back to a few a second, so
    // a download that stalls would never show what did arrive.
    if (progress) {
      bool known = false;
      const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      progress(state->received, known ? length : -1, known);
    }
  };
  // A writer that fell behind leaves the bytes in the reply, whose bounded buffer makes the
  // network wait, until it has caught up.
  auto pull = [=] {
    if (!reply || (!state->stopped && state->writer && state->writer->full())) return;
    take(reply->readAll());
  };
  QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), pull);
  // Only this frame holds `resume`: the writer's thread reaches it through weak pointers.
  std::shared_ptr<std::function<void()>> resume;
  if (d.writeOnWorker) {
    resume = std::make_shared<std::function<void()>>([state, pull, stop, armStall] {
      if (state->ended || state->stopped) return;
      if (std::string error = state->writer->error(); !error.empty()) {
        state->writeError = std::move(error);
        stop(Stop::writeFailed);
        return;
      }
      // The writer's progress is a sign of life as well.
      armStall();
      pull();
    });
    std::weak_ptr<std::function<void()>> weak = resume;
    state->writer = std::make_shared<BackgroundWriter>(write, [weak] {
      if (auto r = weak.lock()) (*r)();
    });
  }
  co_await reply.data();
  // What a writer that fell behind left in the reply.
  if (reply && reply->bytesAvailable() > 0) take(reply->readAll());
  state->ended = true;
  state->stallTimer.reset();
  state->floorTimer.reset();
  state->totalTimer.reset();
  if (state->writer && !state->stopped) {
    QFuture<void> written = state->writer->close();
    co_await written;
    if (std::string error = state->writer->error(); !error.empty()) {
      state->writeError = std::move(error);
      state->stopped = Stop::writeFailed;
    }
  }
  state->writer.reset();
  if (!reply) throw std::runtime_error("the download was cancelled");
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply.data(),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  QObject::disconnect(owned.get(), nullptr, owned.get(), nullptr);
  if (state->stopped)
    throw DownloadStopped(*state->stopped, describe(*state->stopped, limits, state->writeError, d.target),
                          state->announced);
  const int status = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Errors from 200 up are Qt's names for the answer's status; those below are the transport's.
  if (d.status && status > 0 && (owned->error() == QNetworkReply::NoError || owned->error() >= 200)) {
    *d.status = status;
    co_return;
  }
  if (owned->error() == QNetworkReply::SslHandshakeFailedError)
    throw std::runtime_error("SSL handshake failed: the server's certificate is not trusted");
  if (owned->error() == QNetworkReply::ContentReSendError && status == 0)
    throw std::runtime_error("the connection closed before the answer came; the request may have been taken");
  if (owned->error() != QNetworkReply::NoError) {
    // Qt's error text repeats the address, whose query may be a link's signature: not for logs.
    throw std::runtime_error("download failed: network error " + std::to_string(int(owned->error())) +
                             (status ? ", HTTP status " + std::to_string(status) : std::string()));
  }
  if (status < 200 || status >= 300) throw std::runtime_error("download failed with status " + std::to_string(status));
  // A body without a length is whole now: its size is the total.
  if (progress && !owned->header(QNetworkRequest::ContentLengthHeader).isValid())
    progress(state->received, state->received, false);
}

QCoro::Task<QByteArray> downloadBounded(QNetworkAccessManager* network, QNetworkRequest request, DownloadLimits limits,
                                        Clock* clock) {
  if (limits.maxBytes <= 0) throw std::logic_error("a download held in memory needs a size bound");
  auto body = std::make_shared<QByteArray>();
  StreamedDownload d;
  d.network = network;
  d.request = std::move(request);
  d.clock = clock;
  d.limits = limits;
  d.target = "memory";
  d.write = [body](const QByteArray& bytes) -> std::string {
    body->append(bytes);
    return {};
  };
  co_await streamDownload(std::move(d));
  co_return std::move(*body);
}

QCoro::Task<BoundedAnswer> fetchBounded(StreamedDownload d) {
  if (d.limits.maxBytes <= 0) throw std::logic_error("a download held in memory needs a size bound");
  auto answer = std::make_shared<BoundedAnswer>();
  d.status = &answer->status;
  d.write = [answer](const QByteArray& bytes) -> std::string {
    answer->body.append(bytes);
    return {};
  };
  d.progress = nullptr;
  co_await streamDownload(std::move(d));
  co_return std::move(*answer);
}
