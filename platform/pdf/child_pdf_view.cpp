/*
 * Shows a PDF as one scrolling column of pages while a separate helper process does the drawing,
 * so a document that uses too much memory or time costs that process and not this one. load()
 * starts the helper and sends it the bytes; readOutput() takes its answers as they arrive, first
 * the page sizes, then pictures. drawNext() keeps at most one picture request open, and repaints
 * and finished answers schedule the next. stage_, child_ and pending_ tell which answer is
 * awaited. Broken limits and wrong answers end in fail(), which clears the view before telling the
 * owner.
 */
#include "platform/pdf/child_pdf_view.h"

#include <dlfcn.h>
#include <sys/resource.h>

#include <QFileInfo>
#include <QPainter>
#include <QPaintEvent>
#include <QProcess>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/pdf/pdf_render_protocol.h"

namespace platform::pdf {
namespace {

namespace protocol = render_protocol;

constexpr int kMargin = 8;
constexpr int kSpacing = 8;
// A page's height to width, kept within what can be laid out: a page a thousand times taller
// than wide is drawn as that and no taller.
constexpr double kMaxAspect = 1000.0;

// Copied with memcpy because the integers follow a one-byte tag and so are not aligned. Both ends
// use the machine's own byte order. The caller checks that four bytes are there.
int32_t intAt(const QByteArray& bytes, qsizetype at) {
  int32_t value;
  std::memcpy(&value, bytes.constData() + at, sizeof value);
  return value;
}

void appendInts(QByteArray& out, std::initializer_list<int32_t> values) {
  out.append(reinterpret_cast<const char*>(values.begin()), qsizetype(values.size() * sizeof(int32_t)));
}

}  // namespace

ChildPdfView::ChildPdfView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(40);
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { deadlinePassed(); });
}

ChildPdfView::~ChildPdfView() {
  // The owner's callbacks go first, so nothing in the teardown can reach an owner that may itself
  // be half destroyed.
  loaded_ = nullptr;
  pageChanged_ = nullptr;
  rendered_ = nullptr;
  stopChild();
}

QString ChildPdfView::renderProgram() {
  // dladdr names the binary or library that holds this very function, so the helper is looked for
  // beside that file, which need not be the running executable's folder. The bare name is the
  // fallback.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ChildPdfView::renderProgram), &info) && info.dli_fname)
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + "/vorla_pdf_render";
  return QStringLiteral("vorla_pdf_render");
}

void ChildPdfView::load(const QByteArray& bytes) {
  clear();
  // The helper gets the length as an int32, which cannot hold more.
  if (bytes.size() > INT32_MAX) {
    fail(kTooLarge, "the document is over 2 GiB");
    return;
  }
  stage_ = Stage::opening;
  child_ = new QProcess(this);
  child_->setProgram(renderProgram());
  child_->setArguments({QString::number(limits_.maxPages)});
  child_->setStandardErrorFile(QProcess::nullDevice());
  // Computed before the fork and captured by value, so the child only has to pass it to setrlimit.
  const rlim_t memory = rlim_t(std::max<int64_t>(limits_.memoryBytes, 1));
  // Runs in the child between fork and exec: only calls that are safe there.
  child_->setChildProcessModifier([memory] {
    // Soft and hard limit are the same, so an unprivileged helper cannot raise its own limit
    // again.
    const rlimit space{memory, memory};
    ::setrlimit(RLIMIT_AS, &space);
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
  });
  connect(child_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
  connect(child_, &QProcess::finished, this, [this] { childEnded(); });
  connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) fail(kUnreadable, "the document's drawing program cannot be started");
  });
  child_->start(QIODevice::ReadWrite);
  // start() can report a failure before it returns. The handler above has then run fail(), child_
  // is null and the writes below would crash.
  if (stage_ != Stage::opening) return;  // it could not start
  QByteArray head;
  appendInts(head, {int32_t(bytes.size())});
  child_->write(head);
  child_->write(bytes);
  // The time covers sending the document as well as opening it, since write() only queues the
  // bytes.
  deadline_.start(limits_.openTime);
}

void ChildPdfView::clear() {
  stopChild();
  stage_ = Stage::idle;
  points_.clear();
  tops_.clear();
  height_ = 0;
  drawn_.clear();
  undrawable_.clear();
  pending_.reset();
  currentPage_ = -1;
  setProperty("pageCount", 0);
  verticalScrollBar()->setRange(0, 0);
  viewport()->update();
}

void ChildPdfView::stopChild() {
  deadline_.stop();
  output_.clear();
  // The old output and the deadline are dropped even without a child, so neither can leak into the
  // next document.
  if (!child_) return;
  QProcess* child = child_;
  child_ = nullptr;
  // Must come before the kill: otherwise the end of the old helper would reach childEnded() and be
  // taken for a failure of the document loaded after it.
  child->disconnect(this);
  // Reaped once it has ended, not waited for here.
  connect(child, &QProcess::finished, child, &QObject::deleteLater);
  // Without a parent the process object outlives the view. Destroying it while the helper still
  // runs would block until that process is gone.
  child->setParent(nullptr);
  if (child->state() == QProcess::NotRunning) {
    child->deleteLater();
  } else {
    child->closeWriteChannel();
    child->kill();
  }
}

void ChildPdfView::fail(int outcome, const char* why) {
  qWarning("PDF document dropped: %s", why);
  clear();
  // Set after clear(), which leaves the stage at idle. The callback comes last because the owner
  // may load another document from inside it.
  stage_ = Stage::failed;
  if (loaded_) loaded_(outcome);
}

void ChildPdfView::deadlinePassed() {
  // One timer serves both waits, so the stage tells which limit ran out. A timeout with neither
  // open is ignored.
  if (stage_ == Stage::opening)
    fail(kTooLarge, "opening it took longer than its limit");
  else if (pending_)
    fail(kTooLarge, "drawing a page took longer than its limit");
}

void ChildPdfView::childEnded() {
  if (!child_) return;
  // The last answer may still be unread in the pipe. Handling it can fail or replace the document,
  // hence the second test of child_.
  readOutput();  // whatever it wrote before it ended
  if (!child_) return;
  // An end while an answer is owed is put down to the document's size; an end while the helper was
  // idle is reported as unreadable.
  if (stage_ == Stage::opening || pending_) {
    fail(kTooLarge, "its drawing process ended on it (out of memory)");
  } else if (stage_ == Stage::open) {
    fail(kUnreadable, "its drawing process ended");
  }
}

void ChildPdfView::readOutput() {
  if (!child_) return;
  output_.append(child_->readAllStandardOutput());
  for (;;) {
    // One read can bring part of an answer or more than one. The readers leave output_ as it is
    // and return false until a whole answer is there, so the loop stops and the next read
    // continues from the same bytes.
    const bool more = stage_ == Stage::opening ? readOpened() : stage_ == Stage::open && pending_ && readPicture();
    if (!more || !child_) return;
  }
}

// True when the child's answer was read whole (and the stage moved on).
bool ChildPdfView::readOpened() {
  if (output_.isEmpty()) return false;
  const char tag = output_[0];
  if (tag == protocol::kTooManyPages) {
    fail(kTooLarge, "it has more pages than its limit");
    return false;
  }
  if (tag != protocol::kOpened) {
    fail(kUnreadable, "it is not a readable PDF");
    return false;
  }
  // The answer is the tag, an int32 count and two int32 values per page. Three pages make 5 + 3 *
  // 8 = 29 bytes.
  if (output_.size() < 5) return false;
  const int32_t count = intAt(output_, 1);
  // Checked before the count is used for any size, so a wrong answer cannot cause a huge
  // allocation.
  if (count <= 0 || count > limits_.maxPages) {
    fail(kUnreadable, "its drawing process gave a wrong page count");
    return false;
  }
  const qsizetype size = 5 + qsizetype(count) * 8;
  if (output_.size() < size) return false;
  points_.resize(size_t(count));
  for (int32_t page = 0; page < count; ++page) {
    // Sizes arrive in thousandths: 612000 becomes 612.0.
    double w = intAt(output_, 5 + page * 8) / 1000.0;
    double h = intAt(output_, 9 + page * 8) / 1000.0;
    if (w <= 0 || h <= 0) w = 612, h = 792;  // a page without a size: a letter sheet
    points_[size_t(page)] = QSizeF(w, std::clamp(h, w / kMaxAspect, w * kMaxAspect));
  }
  output_.remove(0, size);
  deadline_.stop();
  stage_ = Stage::open;
  undrawable_.assign(size_t(count), false);
  relayout();
  // relayout() may have called fail(), which has already told the owner; going on would report the
  // document twice.
  if (stage_ != Stage::open) return false;  // too tall to lay out
  setProperty("pageCount", count);
  updateCurrentPage();
  viewport()->update();
  if (loaded_) loaded_(count);
  // The callback may have cleared the view or loaded another document, and then output_ no longer
  // belongs to this one.
  return stage_ == Stage::open;
}

bool ChildPdfView::readPicture() {
  if (output_.isEmpty()) return false;
  // A copy, because pending_ is reset before the request's fields are last used.
  const Request request = *pending_;
  const char tag = output_[0];
  if (tag == protocol::kFailed) {
    if (output_.size() < 5) return false;
    output_.remove(0, 5);
    pending_.reset();
    deadline_.stop();
    // Stays set until the document is replaced. Otherwise the draw scheduled below would ask for
    // the same page again without end.
    undrawable_[size_t(request.page)] = true;
    qWarning("PDF page %d could not be drawn", request.page + 1);
    scheduleDraw();
    return true;
  }
  if (tag != protocol::kImage) {
    fail(kUnreadable, "its drawing process answered out of turn");
    return false;
  }
  if (output_.size() < 13) return false;
  const int32_t page = intAt(output_, 1), w = intAt(output_, 5), h = intAt(output_, 9);
  // Comparing with the request also bounds w and h, since drawNext() asks for no more than
  // kMaxPixels. The size computed from them below is therefore limited too.
  if (page != request.page || w != request.part.width() || h != request.part.height()) {
    fail(kUnreadable, "its drawing process answered out of turn");
    return false;
  }
  // Tag and three int32 values take 13 bytes, then come four bytes per pixel: a part of 100 by 50
  // needs 13 + 20000 = 20013.
  const qsizetype size = 13 + qsizetype(w) * h * 4;
  if (output_.size() < size) return false;
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int row = 0; row < h; ++row)
    std::memcpy(image.scanLine(row), output_.constData() + 13 + qsizetype(row) * w * 4, size_t(w) * 4);
  image.setDevicePixelRatio(viewport()->devicePixelRatioF());
  output_.remove(0, size);
  // Pictures can be large, so the buffer's memory is given back between answers.
  output_.squeeze();
  pending_.reset();
  deadline_.stop();
  // A page keeps one picture at most; the new part replaces the old one even where they do not
  // overlap.
  std::erase_if(drawn_, [&](const Drawn& d) { return d.page == page; });
  drawn_.push_back({page, request.scaled, request.part, std::move(image)});
  viewport()->update();
  if (rendered_) {
    // Run from the event loop, so the owner's code does not run in the middle of reading output.
    // The callback is tested again because it may be gone by then.
    QTimer::singleShot(0, this, [this] {
      if (rendered_) rendered_();
    });
  }
  scheduleDraw();
  return true;
}

void ChildPdfView::relayout() {
  if (points_.empty()) return;
  pageWidth_ = std::max(1, viewport()->width() - 2 * kMargin);
  tops_.resize(points_.size());
  // Summed in 64 bits, as many tall pages can exceed an int before the check below. With a page
  // width of 612, two pages of 612 by 792 get the tops 8 and 808.
  int64_t y = kMargin;
  for (size_t page = 0; page < points_.size(); ++page) {
    tops_[page] = y;
    const QSizeF p = points_[page];
    y += std::max<int64_t>(1, std::llround(pageWidth_ * p.height() / p.width())) + kSpacing;
  }
  // The gap added after the last page is swapped for the bottom margin.
  height_ = y - kSpacing + kMargin;
  // Below this bound, positions and the sums made with them in pageRect(), painting and drawNext()
  // fit the int coordinates of QRect and the scroll bar.
  if (height_ > INT_MAX / 2) {
    fail(kTooLarge, "its pages are too tall to lay out");
    return;
  }
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, int(std::max<int64_t>(0, height_ - viewport()->height())));
}

QRect ChildPdfView::pageRect(int page) const {
  // The rounded height is taken back from the next page's top, so it always agrees with
  // relayout(): 808 - 8 is the bottom of a page starting at 8, which gives 792.
  const int64_t bottom = size_t(page) + 1 < tops_.size() ? tops_[size_t(page) + 1] - kSpacing : height_ - kMargin;
  return QRect(kMargin, int(tops_[size_t(page)]), pageWidth_, int(bottom - tops_[size_t(page)]));
}

// The whole page in device pixels, such as 918 by 1188 for 612 by 792 at a ratio of 1.5. Stored
// with a picture, it also tells whether that picture still fits after a resize.
QSize ChildPdfView::scaledSize(int page) const {
  const qreal ratio = viewport()->devicePixelRatioF();
  const QRect rect = pageRect(page);
  return QSize(std::max(1, int(std::lround(rect.width() * ratio))),
               std::max(1, int(std::lround(rect.height() * ratio))));
}

void ChildPdfView::jumpToPage(int page) {
  if (stage_ != Stage::open || points_.empty()) return;
  page = std::clamp(page, 0, int(points_.size()) - 1);
  // setValue() leads through scrollContentsBy() to updateCurrentPage(). Near the end the scroll
  // value is cut to the maximum, and without this flag another page than the one asked for would
  // become current.
  jumping_ = true;
  verticalScrollBar()->setValue(int(tops_[size_t(page)] - kMargin));
  jumping_ = false;
  if (page != currentPage_) {
    currentPage_ = page;
    if (pageChanged_) pageChanged_(page);
  }
}

// The page at the top of the view; the last one once the view is scrolled to its end.
void ChildPdfView::updateCurrentPage() {
  if (jumping_ || tops_.empty()) return;
  const QScrollBar* bar = verticalScrollBar();
  int page;
  // A short last page can never reach the top of the view, so the end of the scroll range selects
  // it. The test of the maximum leaves out documents that fit without scrolling, which stay on
  // their first page.
  if (bar->maximum() > 0 && bar->value() >= bar->maximum()) {
    page = int(tops_.size()) - 1;
  } else {
    // Finds the first page that starts below the position; the one before it is current. With tops
    // 8 and 808, a scroll of 799 gives page 0 and 800 gives page 1.
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), int64_t(bar->value()) + kMargin);
    page = std::max(0, int(after - tops_.begin()) - 1);
  }
  if (page == currentPage_) return;
  currentPage_ = page;
  if (pageChanged_) pageChanged_(page);
}

void ChildPdfView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (stage_ != Stage::open) return;
  // Old pictures stay in drawn_, but once the scaled size differs the painting skips them and
  // drawNext() asks for new ones.
  relayout();
  viewport()->update();
}

void ChildPdfView::scrollContentsBy(int, int) {
  updateCurrentPage();
  viewport()->update();
}

void ChildPdfView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  if (stage_ != Stage::open || tops_.empty()) return;
  const int scroll = verticalScrollBar()->value();
  // Page positions count from the top of the document, so the area to repaint is moved by the
  // scroll value.
  const QRect seen = event->rect().translated(0, scroll);
  auto first = std::upper_bound(tops_.begin(), tops_.end(), int64_t(seen.top()));
  // Starts with the last page whose top is at or above the area, since that page may reach into
  // it.
  for (int page = std::max(0, int(first - tops_.begin()) - 1); page < int(tops_.size()); ++page) {
    const QRect rect = pageRect(page);
    if (rect.top() > seen.bottom()) break;
    if (!rect.intersects(seen)) continue;
    painter.fillRect(rect.translated(0, -scroll), Qt::white);
    const QSize scaled = scaledSize(page);
    for (const Drawn& d : drawn_) {
      // A picture made for another scale is left out; the page stays white until its new one
      // arrives.
      if (d.page != page || d.scaled != scaled) continue;
      const qreal ratio = d.image.devicePixelRatio();
      // part is in device pixels while the painter works in logical ones, so an offset of 300 at a
      // ratio of 1.5 is drawn at 200.
      painter.drawImage(QPointF(rect.left() + d.part.left() / ratio, rect.top() - scroll + d.part.top() / ratio),
                        d.image);
    }
  }
  // Scrolling, resizing and opening all repaint, so this is where parts newly in view get
  // requested.
  scheduleDraw();
}

void ChildPdfView::scheduleDraw() {
  // Several calls before the event loop runs again end in one drawNext().
  if (drawScheduled_) return;
  drawScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    drawScheduled_ = false;
    drawNext();
  });
}

// Asks the child for the first part in view that has no picture yet: one request at a time, for
// the part of the page in view and a screen above and below it, so that scrolling a little
// shows what is already there.
void ChildPdfView::drawNext() {
  // While a request is open nothing more is sent; readPicture() schedules the next round when the
  // answer is in.
  if (stage_ != Stage::open || pending_ || !child_ || tops_.empty()) return;
  const qreal ratio = viewport()->devicePixelRatioF();
  const int scroll = verticalScrollBar()->value();
  const int viewHeight = std::max(1, viewport()->height());
  const QRect seen(0, scroll, viewport()->width(), viewHeight);
  const QRect band = seen.adjusted(0, -viewHeight, 0, viewHeight);
  // Pictures of pages out of the band go.
  std::erase_if(drawn_, [&](const Drawn& d) { return !pageRect(d.page).intersects(band); });
  // Rounds outwards so that partly covered pixels are included. QRect's right and bottom are
  // inclusive, hence the + 1 and the - 1: at 1.5, columns 1 to 3 become 1 to 5.
  auto toDevice = [&](const QRect& r) {
    const QPoint topLeft(int(std::floor(r.left() * ratio)), int(std::floor(r.top() * ratio)));
    const QPoint end(int(std::ceil((r.right() + 1) * ratio)), int(std::ceil((r.bottom() + 1) * ratio)));
    return QRect(topLeft, end - QPoint(1, 1));
  };
  auto first = std::upper_bound(tops_.begin(), tops_.end(), int64_t(seen.top()));
  for (int page = std::max(0, int(first - tops_.begin()) - 1); page < int(tops_.size()); ++page) {
    const QRect rect = pageRect(page);
    if (rect.top() > seen.bottom()) break;
    if (!rect.intersects(seen) || undrawable_[size_t(page)]) continue;
    const QSize scaled = scaledSize(page);
    const QRect whole(QPoint(0, 0), scaled);
    // Relative to the page's own corner, and cut to the page because rounding outwards can pass
    // its edge.
    const QRect needed = toDevice(rect.intersected(seen).translated(-rect.topLeft())).intersected(whole);
    // Only what is in view must be covered, not the whole band, so small scrolls inside an
    // existing picture cause no request.
    const bool shown = std::any_of(drawn_.begin(), drawn_.end(), [&](const Drawn& d) {
      return d.page == page && d.scaled == scaled && d.part.contains(needed);
    });
    if (shown || needed.isEmpty()) continue;
    QRect part = toDevice(rect.intersected(band).translated(-rect.topLeft())).intersected(whole);
    // The screen above and below is given up first when the larger part has too many pixels.
    if (int64_t(part.width()) * part.height() > protocol::kMaxPixels) part = needed;
    if (int64_t(part.width()) * part.height() > protocol::kMaxPixels) {
      undrawable_[size_t(page)] = true;  // a view larger than any screen
      continue;
    }
    // One tag byte and seven int32 values, 29 bytes in all. The answer repeats page, width and
    // height, which readPicture() compares with pending_.
    QByteArray request(1, protocol::kRender);
    appendInts(request, {page, scaled.width(), scaled.height(), part.x(), part.y(), part.width(), part.height()});
    child_->write(request);
    pending_ = Request{page, scaled, part};
    deadline_.start(limits_.drawTime);
    return;
  }
}

}  // namespace platform::pdf
