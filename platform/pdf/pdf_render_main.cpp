// vorla_pdf_render: opens one PDF document and draws the parts of its pages the viewer asks for
// (platform/pdf/pdf_render_protocol.h). It runs as a child of the viewer under a memory and
// time limit the viewer sets, so a document that inflates past them ends this process and not
// the application.
//
// Usage: vorla_pdf_render <largest page count>

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pdf/pdf_render_protocol.h"

namespace {

namespace protocol = platform::pdf::render_protocol;

bool readAll(void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= size_t(n);
  }
  return true;
}

bool writeAll(const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= size_t(n);
  }
  return true;
}

bool readInt(int32_t* value) { return readAll(value, sizeof *value); }

bool writeInts(char tag, std::initializer_list<int32_t> values) {
  std::vector<char> out(1 + values.size() * sizeof(int32_t));
  out[0] = tag;
  std::memcpy(out.data() + 1, values.begin(), values.size() * sizeof(int32_t));
  return writeAll(out.data(), out.size());
}

int32_t milli(qreal points) {
  if (!std::isfinite(points) || points <= 0) return 0;
  return int32_t(std::min<qreal>(points * 1000, 2e9));
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A page's picture is megabytes: a larger pipe wakes the viewer a megabyte at a time instead
  // of every 64 KiB (where the system allows it; the default works all the same).
  ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  const long maxPages = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  QCoreApplication application(argc, argv);

  int32_t size = 0;
  if (!readInt(&size) || size < 0) return 2;
  QByteArray bytes(size, Qt::Uninitialized);
  if (!readAll(bytes.data(), size_t(size))) return 2;

  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  QEventLoop wait;
  QObject::connect(&document, &QPdfDocument::statusChanged, &wait, [&](QPdfDocument::Status status) {
    if (status == QPdfDocument::Status::Ready || status == QPdfDocument::Status::Error) wait.quit();
  });
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready && document.status() != QPdfDocument::Status::Error) wait.exec();
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() <= 0)
    return writeAll(&protocol::kFailed, 1) ? 0 : 1;
  const int pages = document.pageCount();
  if (maxPages > 0 && pages > maxPages) return writeAll(&protocol::kTooManyPages, 1) ? 0 : 1;

  std::vector<int32_t> opened;
  opened.reserve(1 + 2 * size_t(pages));
  opened.push_back(pages);
  for (int page = 0; page < pages; ++page) {
    const QSizeF points = document.pagePointSize(page);
    opened.push_back(milli(points.width()));
    opened.push_back(milli(points.height()));
  }
  if (!writeAll(&protocol::kOpened, 1) || !writeAll(opened.data(), opened.size() * sizeof(int32_t))) return 1;

  for (;;) {
    char tag = 0;
    if (!readAll(&tag, 1)) return 0;  // the viewer is done with the document
    int32_t v[7];
    if (tag != protocol::kRender) return 2;
    for (int32_t& value : v)
      if (!readInt(&value)) return 2;
    const auto [page, width, height, x, y, w, h] = v;
    const bool sane = page >= 0 && page < pages && width > 0 && height > 0 && w > 0 && h > 0 && x >= 0 && y >= 0 &&
                      int64_t(x) + w <= width && int64_t(y) + h <= height && int64_t(w) * h <= protocol::kMaxPixels;
    QImage picture;
    if (sane) {
      QPdfDocumentRenderOptions options;
      options.setScaledSize(QSize(width, height));
      options.setScaledClipRect(QRect(x, y, w, h));
      picture = document.render(page, QSize(w, h), options);
    }
    if (picture.isNull() || picture.size() != QSize(w, h)) {
      if (!writeInts(protocol::kFailed, {page})) return 1;
      continue;
    }
    picture = std::move(picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!writeInts(protocol::kImage, {page, w, h})) return 1;
    for (int row = 0; row < h; ++row)
      if (!writeAll(picture.constScanLine(row), size_t(w) * 4)) return 1;
  }
}
