// Downloads while the GUI thread is held: the server, on a thread of its own, sends an endless
// body as fast as the application takes it, and the application may hold no more of it than a
// small read buffer however long its GUI thread does not read.
#include "app/utils/bounded_download.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <atomic>
#include <functional>
#include <memory>

#include "app/data/remote/http_client.h"
#include "qcoro_wait.h"
#include "streaming_server.h"

namespace {

using testing_support::residentBytes;
using testing_support::StreamingServer;
using namespace std::chrono_literals;

constexpr int64_t kMiB = 1 << 20;

// Each way the application reads a body; `released` turns false while the GUI thread is held and
// true once it may finish (a body on its way to disk ends with a failed write then).
struct Reader {
  const char* what;
  std::function<QCoro::Task<>(QNetworkAccessManager*, std::string url, const std::atomic<bool>& released)> read;
};

const Reader kReaders[] = {
    {"a body streamed to disk (game build, installer)",
     [](QNetworkAccessManager* network, std::string url, const std::atomic<bool>& released) -> QCoro::Task<> {
       StreamedDownload d;
       d.network = network;
       d.request = QNetworkRequest(QUrl(QString::fromStdString(url)));
       d.limits = DownloadLimits::file(int64_t{64} << 30, 1h);
       d.write = [&released](const QByteArray&) { return released ? std::string("enough") : std::string(); };
       co_await streamDownload(std::move(d));
     }},
    {"a body held in memory (picture, document, manifest)",
     [](QNetworkAccessManager* network, std::string url, const std::atomic<bool>&) -> QCoro::Task<> {
       co_await downloadBounded(network, QNetworkRequest(QUrl(QString::fromStdString(url))),
                                DownloadLimits::document());
     }},
    {"an answer of the service",
     [](QNetworkAccessManager*, std::string url, const std::atomic<bool>&) -> QCoro::Task<> {
       auto client = HttpClient::create({});
       co_await client->fetch(client->newRequest("GET", url));
     }},
};

TEST(BoundedDownload, AnEndlessBodyWaitsInTheNetworkWhileTheGuiThreadIsHeld) {
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.what);
    StreamingServer server({});
    QNetworkAccessManager network;
    std::atomic<bool> released = false;
    auto task = reader.read(&network, server.url("/endless"), released);
    // The body flows, read as it arrives.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return server.sent() >= 2 * kMiB; }, 60s));
    const int64_t before = residentBytes();
    // The GUI thread reads nothing now: the server sends until the application stops taking
    // bytes (what the system's own socket buffers hold aside) or 96 MiB went out.
    const int64_t sent = server.holdUntil(server.sent() + 96 * kMiB, 1500ms);
    const int64_t grown = residentBytes() - before;
    EXPECT_LT(grown, 8 * kMiB) << sent << " bytes sent";
    released = true;
    EXPECT_ANY_THROW(testing_support::waitFor(std::move(task)));
  }
}

}  // namespace
