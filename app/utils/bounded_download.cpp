#include "app/utils/bounded_download.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <memory>
#include <optional>
#include <stdexcept>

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

DownloadLimits DownloadLimits::probe(std::chrono::milliseconds deadline) {
  DownloadLimits l;
  l.maxBytes = 64 << 10;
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

// Named, not anonymous: the coroutine's frame holds these.
namespace bounded_download_detail {

using Stop = DownloadStopped::Reason;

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
  QPointer<QNetworkReply> reply = d.postBody ? d.network->post(d.request, *d.postBody) : d.network->get(d.request);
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
  QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [=] {
    const QByteArray bytes = reply->readAll();
    if (state->stopped) return;
    state->received += bytes.size();
    state->lastByteAt = clock->now();
    if (limits.maxBytes > 0 && state->received > limits.maxBytes) {
      stop(Stop::tooLarge);
      return;
    }
    if (std::string error = write(bytes); !error.empty()) {
      state->writeError = std::move(error);
      stop(Stop::writeFailed);
      return;
    }
    armStall();
    // Counted here, at every read: Qt's own progress signal is held back to a few a second, so
    // a download that stalls would never show what did arrive.
    if (progress) {
      bool known = false;
      const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      progress(state->received, known ? length : -1, known);
    }
  });
  co_await reply.data();
  state->stallTimer.reset();
  state->floorTimer.reset();
  state->totalTimer.reset();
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
