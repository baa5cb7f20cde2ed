/*
 * Runs one GET as a coroutine and hands each piece of the body to the caller's write function. The
 * handlers cannot throw to the caller, so on a stall, an oversized body or a failed write they set
 * a shared flag and abort the reply. The abort ends the co_await, and the code after it turns the
 * flags into an exception.
 */
#include "app/services/streamed_download.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <memory>
#include <stdexcept>

QCoro::Task<> streamDownload(StreamedDownload d) {
  QPointer<QNetworkReply> reply = d.network->get(d.request);
  auto writeError = std::make_shared<std::string>();
  auto stalled = std::make_shared<bool>(false);
  Clock* clock = d.clock;
  const auto stallTimeout = d.stallTimeout;
  auto stallTimer = std::make_shared<std::unique_ptr<Clock::Timer>>();
  // Assigning a new timer destroys the one before it, so each call starts the stall time afresh.
  auto armStall = [=] {
    *stallTimer = clock->singleShot(stallTimeout, [reply, stalled] {
      *stalled = true;
      if (reply) reply->abort();
    });
  };
  // Armed before any byte arrives, so a server that never answers also counts as stalled.
  armStall();
  const int64_t maxBytes = d.maxBytes;
  auto tooLarge = std::make_shared<bool>(false);
  if (maxBytes > 0) {
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [=] {
      bool known = false;
      const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      if (known && announced > maxBytes) {
        *tooLarge = true;
        reply->abort();
      }
    });
  }
  auto received = std::make_shared<int64_t>(0);
  auto write = d.write;
  auto progress = d.progress;
  QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [=] {
    const QByteArray bytes = reply->readAll();
    if (!writeError->empty() || *tooLarge) return;
    *received += bytes.size();
    // The piece is counted before it is written: with a bound of 100, 90 bytes received and a
    // piece of 20 make 110, and the piece is not written.
    if (maxBytes > 0 && *received > maxBytes) {
      *tooLarge = true;
      reply->abort();
      return;
    }
    if (std::string error = write(bytes); !error.empty()) {
      *writeError = std::move(error);
      reply->abort();
      return;
    }
    armStall();
    // Counted here, at every read: Qt's own progress signal is held back to a few a second, so
    // a download that stalls would never show what did arrive.
    if (progress) {
      bool known = false;
      const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      progress(*received, known ? length : -1, known);
    }
  });
  co_await reply.data();
  // The transfer is over, so the timer must not fire during the checks below.
  stallTimer->reset();
  if (!reply) throw std::runtime_error("the download was cancelled");
  // Every exit from here on frees the reply, through deleteLater() because the coroutine may be
  // resumed from one of the reply's own signals.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply.data(),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  // The flags are checked before the reply's own error, because abort() makes the reply report a
  // cancelled operation, which would hide the real reason.
  if (*tooLarge)
    throw std::runtime_error("the download is larger than the " + std::to_string(maxBytes) + " bytes expected");
  if (*stalled) throw std::runtime_error("the download stalled for " + std::to_string(stallTimeout.count()) + " ms");
  if (!writeError->empty()) throw std::runtime_error("cannot write " + d.target + ": " + *writeError);
  if (owned->error() != QNetworkReply::NoError)
    throw std::runtime_error("download failed: " + owned->errorString().toStdString());
  const int status = owned->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status >= 300) throw std::runtime_error("download failed with status " + std::to_string(status));
  // A body without a length is whole now: its size is the total.
  if (progress && !owned->header(QNetworkRequest::ContentLengthHeader).isValid()) progress(*received, *received, false);
}
