#pragma once

// Every download of the application goes through here: a GET whose body is streamed to the
// caller as it arrives, within limits that fit what it fetches — a size bound (a longer announced
// length is refused before any byte is taken, a body without one is cut off as soon as it passes
// the bound), a time without any byte, a speed floor over a window and an overall deadline. A
// body is never held whole beyond its bound: downloadBounded() keeps at most maxBytes.
//
// The bound holds however busy the GUI thread is: Qt reads replies on a thread of its own, and
// every request is sent through sendBounded(), whose reply takes no more of the body from the
// network than a small read buffer ahead of its reader.

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/utils/clock.h"

class QNetworkAccessManager;
class QNetworkReply;

// How much of an answer a reply takes from the network ahead of its reader.
inline constexpr qint64 kReadBufferBytes = 256 << 10;
// How far a writer on a thread of its own may fall behind the network before the network waits.
inline constexpr int64_t kWriteAheadBytes = 4 << 20;

// Sends `request` (`verb` "GET", "POST" or another, with `body` when it carries one) so that its
// reply holds at most kReadBufferBytes of the answer ahead of its reader: while nobody reads, the
// network waits. Every request of the application is sent through here. HTTP/1.1 only: Qt's
// HTTP/2 takes every frame the server sends whether or not the reader keeps up.
// A request other than GET and HEAD changes the service's state: it is written once. Where Qt
// would send it again by itself (its connection closed before the answer), the reply fails with
// QNetworkReply::ContentReSendError instead, and whether the service took it is unknown.
QNetworkReply* sendBounded(QNetworkAccessManager* network, QNetworkRequest request, const QByteArray& verb = "GET",
                           const QByteArray& body = {});

struct DownloadLimits {
  // The most the body may hold (0: no bound, only for bodies written to disk under a bound of
  // their own).
  int64_t maxBytes = 0;
  // Fails when no byte arrives for this long (0: never).
  std::chrono::milliseconds stallTimeout{30000};
  // Fails when fewer than floorBytes arrive in any floorWindow (0: no floor): a server that
  // drips a byte now and then never stalls, yet never ends either.
  int64_t floorBytes = 0;
  std::chrono::milliseconds floorWindow{0};
  // The whole download, however steadily the server sends (0: none).
  std::chrono::milliseconds totalTimeout{0};

  // A network picture (notification, banner, cover): 5 MiB.
  static DownloadLimits picture();
  // A document shown in the app (the NDA): 32 MiB.
  static DownloadLimits document();
  // A small JSON file (the update manifest): 256 KiB within `deadline`.
  static DownloadLimits smallFile(std::chrono::milliseconds deadline);
  // A large file written to disk (an installer, a game build): at least 1 KiB/s over 30 s.
  static DownloadLimits file(int64_t maxBytes, std::chrono::milliseconds totalTimeout);
};

// A download given up by one of its limits or by its writer; what() says which in words.
class DownloadStopped : public std::runtime_error {
 public:
  enum class Reason { tooLarge, stalled, tooSlow, overdue, writeFailed };
  DownloadStopped(Reason reason, const std::string& what, int64_t announcedBytes)
      : std::runtime_error(what), reason_(reason), announcedBytes_(announcedBytes) {}
  Reason reason() const { return reason_; }
  // The length the server announced, or -1 when it sent none.
  int64_t announcedBytes() const { return announcedBytes_; }

 private:
  Reason reason_;
  int64_t announcedBytes_;
};

struct StreamedDownload {
  QNetworkAccessManager* network = nullptr;
  QNetworkRequest request;
  Clock* clock = &Clock::system();
  DownloadLimits limits;
  // Takes each piece of the body; returns an error text (the download is aborted) or "".
  std::function<std::string(const QByteArray& bytes)> write;
  // Calls `write` on a thread of its own, in order, at most kWriteAheadBytes behind the network:
  // a large body written to disk never holds the GUI thread. The download completes once its last
  // piece is written.
  bool writeOnWorker = false;
  // After every read: the bytes so far and the announced length (-1 when none); `announced`
  // tells whether the server sent a length. A body without one is reported once more when it
  // is whole, with its size as the total.
  std::function<void(int64_t received, int64_t total, bool announced)> progress;
  // Names the destination in error texts.
  std::string target;
  // Sent as a POST with this body instead of a GET.
  std::optional<QByteArray> postBody;
  // The answer's status lands here; with it, a status outside 2xx is no failure (a service
  // whose error answers carry a body of their own).
  int* status = nullptr;
};

// Completes when the whole body was written; throws DownloadStopped for a limit passed or a
// write that failed, std::runtime_error otherwise (a status outside 2xx, a transport error).
QCoro::Task<> streamDownload(StreamedDownload download);

// The whole body in memory, within `limits` (whose maxBytes must be set).
QCoro::Task<QByteArray> downloadBounded(QNetworkAccessManager* network, QNetworkRequest request, DownloadLimits limits,
                                        Clock* clock = &Clock::system());

// The whole answer in memory, within `limits`: sent as `download` says (its write and
// progress are set here), a status outside 2xx included.
struct BoundedAnswer {
  int status = 0;
  QByteArray body;
};
QCoro::Task<BoundedAnswer> fetchBounded(StreamedDownload download);
