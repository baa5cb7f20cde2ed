#pragma once

// One GET whose body is streamed to the caller as it arrives, for downloads too large to hold in
// memory. It fails when no byte arrives for the stall time, on a transport error and on a status
// outside 2xx, and when the body is larger than the caller allows; the caller decides where the bytes go and what is left of them after a failure.

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <chrono>
#include <functional>
#include <string>

#include "app/utils/clock.h"

class QNetworkAccessManager;

struct StreamedDownload {
  QNetworkAccessManager* network = nullptr;
  QNetworkRequest request;
  Clock* clock = &Clock::system();
  std::chrono::milliseconds stallTimeout{30000};
  // Takes each piece of the body; returns an error text (the download is aborted) or "".
  std::function<std::string(const QByteArray& bytes)> write;
  // After every read: the bytes so far and the announced length (-1 when none); `announced`
  // tells whether the server sent a length. A body without one is reported once more when it
  // is whole, with its size as the total.
  std::function<void(int64_t received, int64_t total, bool announced)> progress;
  // The most the body may hold (0: no bound). A larger announced length is refused before any
  // byte is written, and a body without one is cut off as soon as it passes the bound.
  int64_t maxBytes = 0;
  // Names the destination in error texts.
  std::string target;
};

// Completes when the whole body was written; throws std::runtime_error otherwise.
QCoro::Task<> streamDownload(StreamedDownload download);
