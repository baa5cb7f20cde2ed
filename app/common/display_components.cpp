/*
 * Builds the widgets that screens share (pictures, spinner, tags, invitations, instruction texts,
 * a tab bar, a video view), together with the small decisions they rest on, such as which kind of
 * address a video has. Pictures follow one path: a view asks the cache while it paints, gets what
 * is there at once, and paints again when the cache signals that a download was decoded. The tab
 * bar splits its state between a controller, which knows the settled and the wanted tab, and an
 * animation whose end settles the change and tells the owner. The video view classifies its
 * address once, in its constructor, and from then on its state decides what is laid out, painted
 * and clickable. The picture caches and the widgets are used from the GUI thread; just the
 * decoding of downloaded pictures runs on a pool.
 */
#include "app/common/display_components.h"

#include <algorithm>
#include <memory>
#include <QBuffer>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include "app/common/form_controls.h"
#include "app/config/app_config.h"
#include "app/config/settings_file.h"
#include "app/theme/kit_theme.h"
#include "app/utils/bounded_download.h"
#include "app/utils/logger.h"
#include "app/utils/rich_text.h"
#include "app/utils/plain_label.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool isOneBit(QImage::Format format) { return format == QImage::Format_Mono || format == QImage::Format_MonoLSB; }

// `image` (one bit a pixel) at `size`: first picked down to twice that size, which keeps it at
// one bit a pixel, then smoothed; the whole picture is never held at four bytes a pixel.
QImage scaledOneBit(const QImage& image, QSize size) {
  QImage picked = image;
  const QSize twice = size * 2;
  // Both sides must shrink to less than half for the first pass to pay. A 4000x4000 picture wanted
  // at 200x200 is picked down to 400x400 and smoothed from there, while one of 300x300 goes
  // straight to the smooth pass.
  if (twice.width() < image.width() && twice.height() < image.height())
    picked = image.scaled(twice, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return picked.convertToFormat(QImage::Format_ARGB32_Premultiplied)
      .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Written as #AARRGGBB, the form Qt style sheets read, so a translucent colour keeps its alpha.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// The colour lives in the label's style sheet, so a caller that sets another sheet replaces it and
// has to state the colour again, as the chip in JoinVorlaHome does.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(QString("color: %1; background: transparent;").arg(css(colour)));
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Models

std::optional<std::string> youtubeVideoId(const std::string& address) {
  // Both patterns are static, so they are compiled on the first call and reused. This one is
  // anchored at both ends, since a partial match would let other characters through.
  static const QRegularExpression idChars(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
  const QString raw = q(address);
  // The bare id. Only the id's own characters count: "hello world" is 11 long but no video.
  if (!raw.contains("http") && raw.size() == 11) {
    if (idChars.match(raw).hasMatch()) return address;
    return std::nullopt;
  }
  static const QRegularExpression page(
      QStringLiteral(R"(^https://(?:(?:(?:www|m|music)\.)?youtube\.com/(?:watch\?(?:[^#]*&)?v=|shorts/|embed/)|)"
                     R"((?:www\.)?youtube-nocookie\.com/embed/|youtu\.be/)([A-Za-z0-9_-]{11})(?:[?&#/].*)?$)"));
  const QRegularExpressionMatch m = page.match(raw.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toStdString();
}

YouTubeHosts YouTubeHosts::defaults() {
  return {SettingsFile::kDefaultYoutubeThumbnailHost, SettingsFile::kDefaultYoutubeWatchHost};
}

// Each host is replaced on its own: an empty setting keeps the default for that host, and a null
// config keeps both.
YouTubeHosts YouTubeHosts::fromConfig(const AppConfig* config) {
  YouTubeHosts h = defaults();
  if (config) {
    if (!config->youtubeThumbnailHost.empty()) h.thumbnailHost = config->youtubeThumbnailHost;
    if (!config->youtubeWatchHost.empty()) h.watchHost = config->youtubeWatchHost;
  }
  return h;
}

bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

// The YouTube test comes first because a watch page is also a valid web address and would
// otherwise be handed to the media player. A refused address leaves all the URLs of the result
// empty; only its kind tells the caller why.
VideoSource classifyVideoAddress(const std::string& address, const YouTubeHosts& hosts) {
  VideoSource s;
  if (auto id = youtubeVideoId(address)) {
    s.kind = VideoSource::Kind::youtube;
    s.videoId = *id;
    QString base = q(hosts.thumbnailHost);
    while (base.endsWith('/')) base.chop(1);
    s.thumbnail = QUrl(base + "/vi/" + q(*id) + "/hqdefault.jpg");
    QString watch = q(hosts.watchHost);
    while (watch.endsWith('/')) watch.chop(1);
    s.watch = QUrl(watch + "/watch?v=" + q(*id));
    return s;
  }
  const QUrl url(q(address).trimmed(), QUrl::StrictMode);
  s.kind = isWebAddress(url) ? VideoSource::Kind::media : VideoSource::Kind::refused;
  if (s.kind == VideoSource::Kind::media) s.media = url;
  return s;
}

// An initial index outside the tabs is pulled to the nearest one: 7 of 3 tabs becomes 2, and no
// tabs at all gives 0. The target is copied from the index, so the index member has to be declared
// before it.
TabController::TabController(int count, int initialIndex)
    : count_(count), index_(std::clamp(initialIndex, 0, std::max(0, count - 1))), target_(index_) {}

// Records the wanted tab and leaves the settled one alone until settle(). The comparison is with
// the target, not the index, so during a slide from 0 to 1 a return to 0 is accepted while a
// second tap on 1 is not.
bool TabController::animateTo(int index) {
  if (index < 0 || index >= count_ || index == target_) return false;
  target_ = index;
  return true;
}

// Reports a tab only when it differs from the last settled one. A change from 0 to 1 that is
// turned back to 0 before the slide ends therefore settles with nothing to report.
std::optional<int> TabController::settle() {
  if (target_ == index_) return std::nullopt;
  index_ = target_;
  return index_;
}

ImageSource networkImageProvider(const std::optional<std::string>& address) {
  if (address && !address->empty()) return {ImageSource::Kind::network, q(*address)};
  return {ImageSource::Kind::asset, kDefaultGameImage};
}

ImageSource networkImageWidget(const std::optional<std::string>& address, const QString& defaultIcon) {
  if (address && !address->empty() && address->find("https://") != std::string::npos)
    return {ImageSource::Kind::network, q(*address)};
  return {ImageSource::Kind::asset, defaultIcon};
}

bool hasValidHtmlContent(const std::optional<std::string>& text) { return text && hasValidHtmlContent(*text); }

// Looks for "<p" in either case, not for a whole tag: "<P>" and "<pre>" both count, "a < b" does
// not, and neither does "<b>bold</b>", which is then shown as plain text.
bool hasValidHtmlContent(const std::string& text) {
  // Looked for in the bytes as they are: a text of megabytes is neither converted nor copied.
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
    if (at + 1 < text.size() && (text[at + 1] == 'p' || text[at + 1] == 'P')) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Pictures

QImage assetImage(const QString& asset, QSize size, qreal dpr) {
  const QSize pixels = size * dpr;
  // Kept for the life of the process and not locked, so this must be called from the GUI thread.
  // The key holds the size in device pixels: 160x120 at a ratio of 1.5 is stored under @240x180.
  static QHash<QString, QImage> cache;
  const QString key = asset + QString("@%1x%2").arg(pixels.width()).arg(pixels.height());
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QImage out;
  if (asset.endsWith(".svg")) {
    QSvgRenderer svg(kit::assetPath(asset));
    out = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(QPointF(), pixels));
  } else {
    // A raster picture is read at its own size and scaled when painted. A missing one gives a null
    // image, which is cached too, so the warning comes once for each key and not on every repaint.
    out = QImage(kit::assetPath(asset));
    if (out.isNull()) common_utils::logger().w("Missing picture " + asset.toStdString());
  }
  // An SVG was drawn at device resolution and must say so, or it would paint too large: 320x240
  // pixels at a ratio of 2 count as 160x120. A raster picture keeps 1.0, since its pixels have
  // nothing to do with the screen's ratio.
  out.setDevicePixelRatio(asset.endsWith(".svg") ? dpr : 1.0);
  cache.insert(key, out);
  return out;
}

// Without a manager the cache makes one and owns it; a manager passed in stays with the caller and
// has to outlive the downloads. The byte limit counts decoded pictures, not downloaded data.
NetworkImageCache::NetworkImageCache(QNetworkAccessManager* network, QObject* parent, int64_t maxBytes)
    : QObject(parent),
      network_(network ? network : new QNetworkAccessManager(this)),
      maxBytes_(maxBytes),
      decoders_(new QThreadPool(this)) {
  // A few MiB of compressed picture can claim gigabytes once decoded: no picture of the
  // application needs more than this.
  QImageReader::setAllocationLimit(kDecodeLimitMiB);
  // At most two pictures are decoded at a time, which also bounds how much memory decoding can
  // claim at once.
  decoders_->setMaxThreadCount(2);
}

// Returns at once with what is held, which may be a null image, and starts a download if one is
// needed. The caller is expected to ask again after ready(). An address that failed is not tried
// again until clear(), so repainting a view does not repeat a hopeless request.
QImage NetworkImageCache::image(const QUrl& url, QSize pixels) {
  pixels = pixels.expandedTo(QSize(1, 1));  // a view not laid out yet
  auto it = images_.find(url);
  if (it == images_.end()) {
    if (!pending_.contains(url) && !failed_.contains(url)) fetch(url, pixels);
    return {};
  }
  it->lastUse = ++uses_;
  // A picture decoded for a smaller view is not enough for a larger one. With coverFor 100x100 and
  // a request for 200x50, the width falls short and it is fetched again for 200x100, the size that
  // covers both. The old picture is returned meanwhile, so the view does not go blank.
  const bool enough = it->whole || (pixels.width() <= it->coverFor.width() && pixels.height() <= it->coverFor.height());
  if (!enough && !pending_.contains(url) && !failed_.contains(url)) fetch(url, pixels.expandedTo(it->coverFor));
  return it->image;
}

// Forgets failures too, so those addresses may be tried again. Downloads under way stay pending
// and still store their picture when they finish; dropping them from the pending set here would
// let the same address be fetched twice.
void NetworkImageCache::clear() {
  images_.clear();
  failed_.clear();
  bytes_ = 0;
}

void NetworkImageCache::keep(const QUrl& url, Entry entry) {
  // The insert below replaces an entry of the same address, as happens when a larger version
  // arrives. Its bytes have to leave the sum first, or the total would drift upwards and push out
  // pictures for nothing.
  if (auto old = images_.constFind(url); old != images_.constEnd()) bytes_ -= old->image.sizeInBytes();
  entry.lastUse = ++uses_;
  bytes_ += entry.image.sizeInBytes();
  images_.insert(url, std::move(entry));
  // The least recently shown go until the rest fits; the new one stays even when it alone
  // does not, since a view is waiting for it.
  while (bytes_ > maxBytes_ && images_.size() > 1) {
    // With more than one entry and the new one skipped, there is always a candidate, so the erase
    // below has a valid iterator. Example with a limit of 100: A (60, oldest) and B (30) are held,
    // C (40) arrives, the sum is 130, A goes and 70 remain.
    auto oldest = images_.end();
    for (auto e = images_.begin(); e != images_.end(); ++e)
      if (e.key() != url && (oldest == images_.end() || e->lastUse < oldest->lastUse)) oldest = e;
    bytes_ -= oldest->image.sizeInBytes();
    images_.erase(oldest);
  }
}

void NetworkImageCache::fetch(const QUrl& url, QSize pixels) {
  if (!isWebAddress(url)) {
    // No signal is sent for this refusal: it happens inside the caller's own image() call, which
    // returns a null image, so a view falls back to its placeholder in that same paint.
    failed_.insert(url);
    return;
  }
  // Marked before the download starts, so repaints that ask for the same address meanwhile do not
  // start another. Both the failure path and the decoder's result take the mark away again.
  pending_.insert(url);
  QNetworkRequest request(url);
  // Redirects are followed, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // The address comes from the service: its body is bounded, and the picture it holds is
  // decoded within Qt's allocation limit, so neither can fill the memory.
  [](QPointer<NetworkImageCache> self, QNetworkAccessManager* network, QNetworkRequest request, QUrl url,
     QSize pixels) -> QCoro::Task<> {
    // All that the coroutine uses arrives as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda object, which is gone after the first suspension.
    QByteArray data;
    bool loaded = true;
    try {
      data = co_await downloadBounded(network, request, DownloadLimits::picture());
    } catch (const std::exception& e) {
      loaded = false;
      common_utils::logger().w(std::string("A picture could not be loaded: ") + e.what());
    }
    // The cache may have been destroyed while the download was awaited. Nothing of it may be
    // touched before this check, which is why the catch block above only notes the failure.
    if (!self) co_return;
    if (!loaded) {
      // The sets are brought up to date before the signal, so a slot that calls image() straight
      // away finds the address marked as failed and starts nothing.
      self->pending_.remove(url);
      self->failed_.insert(url);
      emit self->failed(url);
      co_return;
    }
    // Decoding a large picture takes milliseconds: off the GUI thread, so lists scroll on.
    auto* watcher = new QFutureWatcher<Entry>(self);
    // Connected before setFuture, so a decode that finishes at once is not missed. The watcher is
    // a child of the cache and the cache is the context object, so the handler does not run once
    // the cache is gone.
    QObject::connect(watcher, &QFutureWatcher<Entry>::finished, self, [self, watcher, url] {
      watcher->deleteLater();
      Entry decoded = watcher->result();
      self->pending_.remove(url);
      // A null image stands for every way decoding can end without a picture: too many pixels, an
      // unknown format or broken data.
      if (decoded.image.isNull()) {
        self->failed_.insert(url);
        emit self->failed(url);
        return;
      }
      self->keep(url, std::move(decoded));
      emit self->ready(url);
    });
    // The job works on its own copy of the data and the size and does not touch the cache, whose
    // maps belong to the GUI thread. Its result goes back through the watcher.
    watcher->setFuture(QtConcurrent::run(self->decoders_, [data = std::move(data), pixels] {
      QBuffer buffer;
      buffer.setData(data);
      QImageReader reader(&buffer);
      Entry out;
      // Set before any return, since image() later compares this size with what a view asks for.
      out.coverFor = pixels;
      // Scaled while it is read (JPEG decodes at the smaller size), to the least that covers
      // the view; a picture no larger than that is kept whole.
      const QSize full = reader.size();
      // Read scaled, a picture takes only its shown size, but the decoder still goes through
      // every pixel: one larger than the allocation limit would allow whole is refused as before.
      if (full.isValid() && int64_t{full.width()} * full.height() * 4 > int64_t{kDecodeLimitMiB} << 20) return out;
      // Holds a size only when the picture must be scaled after reading instead of by the reader.
      std::optional<QSize> scaleAfter;
      if (full.isValid() && !full.isEmpty()) {
        // The smallest size of the same shape that covers the view: 4000x2000 for a 200x200 view
        // becomes 400x200. A very long, thin picture could round to a side of zero, hence the
        // lower bound of one pixel.
        const QSize scaled = full.scaled(pixels, Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1));
        // Comparing widths is enough because the shape is kept. A picture that would have to grow
        // is read as it is and marked whole, so no larger view makes the cache fetch it again.
        if (scaled.width() >= full.width()) {
          out.whole = true;
        } else if (isOneBit(reader.imageFormat())) {
          // Qt's PNG reader scales a picture of one bit a pixel into noise and drops its colours:
          // such a picture is read whole, which at one bit a pixel stays small, and scaled here.
          scaleAfter = scaled;
        } else {
          reader.setScaledSize(scaled);
        }
      } else {
        // The format does not tell its size before reading, so no reduction can be worked out and
        // the picture is taken whole, within the allocation limit.
        out.whole = true;
      }
      out.image = reader.read();  // refused past QImageReader::allocationLimit()
      if (scaleAfter && !out.image.isNull()) out.image = scaledOneBit(out.image, *scaleAfter);
      // This is the format QPainter draws fastest, so the conversion is paid here and not in every
      // paint. It also fixes the cost in the cache at four bytes a pixel: 400x200 counts as
      // 320,000 bytes.
      if (!out.image.isNull()) out.image = out.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      return out;
    }));
  }(this, network_, request, url, pixels);
}

// Fits the picture into the target by its logical size, centred both ways unless AlignTop is
// given, which moves it vertically only. A 400x200 picture in a 100x100 target becomes 200x100 at
// x = -50 with cover, its sides cut off, and 100x50 at y = 25 with contain.
void paintImage(QPainter& p, const QRectF& target, const QImage& image, ImageFit fit, Qt::Alignment align) {
  if (image.isNull() || target.isEmpty()) return;
  const QSizeF src = QSizeF(image.size()) / image.devicePixelRatio();
  const Qt::AspectRatioMode mode = fit == ImageFit::cover     ? Qt::KeepAspectRatioByExpanding
                                   : fit == ImageFit::contain ? Qt::KeepAspectRatio
                                                              : Qt::IgnoreAspectRatio;
  QSizeF scaled = src.scaled(target.size(), mode);
  qreal x = target.x() + (target.width() - scaled.width()) / 2;
  qreal y = target.y() + (target.height() - scaled.height()) / 2;
  if (align & Qt::AlignTop) y = target.y();
  const QRectF dest(QPointF(x, y), scaled);
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Intersected rather than replaced: callers such as NetworkImageView and AppIcon have already
  // set a rounded clip, and replacing it would bring the square corners back.
  p.setClipRect(target, Qt::IntersectClip);
  p.drawImage(dest, image);
  p.restore();
}

// Without a cache a network source cannot load, and the view shows its placeholder if it has one.
// The signals are compared with this view's address because one cache serves many views.
NetworkImageView::NetworkImageView(ImageSource source, QSize size, int radius, ImageFit fit, QString placeholder,
                                   QWidget* parent, NetworkImageCache* images)
    : QWidget(parent),
      source_(std::move(source)),
      size_(size),
      radius_(radius),
      fit_(fit),
      placeholder_(std::move(placeholder)),
      images_(images) {
  setFixedSize(size);
  if (source_.kind == ImageSource::Kind::network && images_) {
    const QUrl url(source_.ref);
    connect(images_, &NetworkImageCache::ready, this, [this, url](const QUrl& u) {
      if (u == url) update();
    });
    connect(images_, &NetworkImageCache::failed, this, [this, url](const QUrl& u) {
      if (u == url) update();
    });
  }
}

// The first paint is what starts a download, so a view that is never shown fetches nothing. The
// size is asked for in device pixels, or the picture would look soft on a dense screen.
void NetworkImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(rect(), radius_, radius_);
  p.setClipPath(clip);
  QImage image;
  if (source_.kind == ImageSource::Kind::network) {
    if (images_) image = images_->image(QUrl(source_.ref), size_ * devicePixelRatioF());
  } else
    image = assetImage(source_.ref, size_, devicePixelRatioF());
  // Covers every case without a picture alike: still loading, failed, no cache, or a raster asset
  // that could not be read.
  if (image.isNull() && !placeholder_.isEmpty()) image = assetImage(placeholder_, size_, devicePixelRatioF());
  paintImage(p, rect(), image, fit_);
}

// ---------------------------------------------------------------------------------------------
// Small views

CustomLoadingIndicator::CustomLoadingIndicator(QWidget* parent) : QWidget(parent), spin_(new QVariantAnimation(this)) {
  // No translucent attribute: what lies under the spinner is drawn afresh on every turn, so the
  // arc leaves no trail.
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(1000);
  // Runs until stopped; showEvent and hideEvent do that, so a hidden spinner causes no repaints.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toReal();
    update();
  });
}

QSize CustomLoadingIndicator::sizeHint() const { return {kit::size::spinner, kit::size::spinner}; }

void CustomLoadingIndicator::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void CustomLoadingIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int side = std::min({width(), height(), kit::size::spinner});
  // Inset by 2 on each side, half of the pen's width of 4, so the stroke is not cut off at the
  // edge.
  const QRectF box(width() / 2.0 - side / 2.0 + 2, height() / 2.0 - side / 2.0 + 2, side - 4, side - 4);
  const QColor arc = colour_.isValid() ? colour_ : kit::colour::purple();
  QColor track = arc;
  track.setAlpha(60);
  p.setPen(QPen(track, 4));
  p.drawEllipse(box);
  p.setPen(QPen(arc, 4, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Subtracting the
  // angle from 90 starts at twelve o'clock and turns clockwise: angle 0 gives 90 degrees, angle 90
  // gives 0, which is three o'clock. The arc itself spans 100 degrees.
  p.drawArc(box, int((90 - angle_) * 16), 100 * 16);
}

void CustomLoadingIndicator::showEvent(QShowEvent*) { spin_->start(); }
void CustomLoadingIndicator::hideEvent(QHideEvent*) { spin_->stop(); }

LoadingWidget::LoadingWidget(QWidget* parent) : Veil(parent) {
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  auto* spinner = new CustomLoadingIndicator(this);
  column->addWidget(spinner, 0, Qt::AlignHCenter);
  column->addSpacing(20);
  column->addWidget(textLabel(tr("Processing..."), kit::font::text(24, 700, true), kit::colour::white(), this), 0,
                    Qt::AlignHCenter);
  column->addStretch(1);
}

void LoadingWidget::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kit::colour::veil50()); }

VorlaHeaderWidget::VorlaHeaderWidget(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(50);
  const QSize logo(132, 28);
  row->addWidget(new NetworkImageView({ImageSource::Kind::asset, "assets/images/ic_vorla.svg"}, logo, 0,
                                      ImageFit::contain, {}, this));
  row->addStretch(1);
  row->addWidget(textLabel(tr("Playtesting"), kit::font::headline(), kit::colour::pink(), this));
}

PlaytestTag::PlaytestTag(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
  // Set on the widget so that sizeHint measures with the very font paintEvent draws with. The
  // fixed size policy then keeps the tag exactly as wide as its text and padding.
  setFont(kit::font::text(10, 600));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlaytestTag::sizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(label_) + 2 * kit::size::tagPadding, kit::size::tagHeight};
}

void PlaytestTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::tagFill());
  p.drawRoundedRect(rect(), kit::size::tagRadius, kit::size::tagRadius);
  p.setPen(kit::colour::paleLilac());
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, label_);
}

namespace {

// "Join" on deep purple.
CustomButton* makeJoinButton(std::function<void()> onJoin, int textSize, int radius, QWidget* parent) {
  auto* b = new CustomButton(std::move(onJoin), QObject::tr("Join"), kit::colour::buttonText(),
                             ButtonDecoration::solid(kit::colour::deepPurple(), radius), parent);
  b->setLabelFont(kit::font::text(textSize, 700));
  b->setObjectName("join");
  return b;
}

// `chip` may be null, and then its gap is left out as well, so the title moves to the top. A chip
// that is given becomes a child of this column through the layout, whatever parent it had.
QWidget* invitationColumn(const QString& title, QWidget* chip, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (chip) {
    layout->addWidget(chip, 0, Qt::AlignLeft);
    layout->addSpacing(6);
  }
  layout->addWidget(textLabel(title, kit::font::text(14, 500), kit::colour::nearWhite(), column));
  layout->addSpacing(4);
  auto* body = textLabel(QObject::tr(kInvitationText), kit::font::text(12), kit::colour::mutedText(), column);
  body->setWordWrap(true);
  layout->addWidget(body);
  return column;
}

// The round or square application icon.
class AppIcon : public QWidget {
 public:
  // The square icon is 3 taller than the picture to leave room for the shadow, which paintEvent
  // draws 3 lower; without it the shadow's lower edge would be cut off.
  AppIcon(bool round, QWidget* parent) : QWidget(parent), round_(round) { setFixedSize(40, 40 + (round ? 0 : 3)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 40, 40);
    if (!round_) {  // a faint shadow below the square icon
      p.setPen(Qt::NoPen);
      p.setBrush(kit::colour::veil38());
      p.drawRoundedRect(box.translated(0, 3), 8, 8);
    }
    QPainterPath clip;
    if (round_)
      clip.addEllipse(box);
    else
      clip.addRect(box);
    p.setClipPath(clip);
    paintImage(p, box, assetImage("assets/images/app_icon.png", {40, 40}), ImageFit::cover);
  }

 private:
  bool round_;
};

}  // namespace

JoinVorlaHome::JoinVorlaHome(std::function<void()> onJoin, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  // The extra 12 at the bottom lies outside the card: paintEvent ends the frame that much higher.
  // The two numbers have to change together.
  outer->setContentsMargins(0, 16, 16, 16 + 12);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addSpacing(20);
  row->addWidget(new AppIcon(true, this), 0, Qt::AlignVCenter);
  row->addSpacing(12);
  auto* chip = textLabel(tr("New Hunt 🔔"), kit::font::text(10, 700), kit::colour::white(), this);
  // Replaces the sheet textLabel set, so the text colour is given again beside the background.
  chip->setStyleSheet(QString("color: %1; background: %2; border-radius: 8px; padding: 3px 8px;")
                          .arg(css(kit::colour::white()), css(kit::colour::deepPurple())));
  row->addWidget(invitationColumn(tr("Vorla Player Panel"), chip, this), 7);
  row->addSpacing(12);
  join_ = makeJoinButton(std::move(onJoin), 14, 8, this);
  row->addWidget(join_, 3, Qt::AlignVCenter);
  outer->addLayout(row);
}

void JoinVorlaHome::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kit::colour::purple(), 1));
  p.setBrush(kit::colour::inviteCard());
  // The half-pixel inset puts the one-pixel border on whole pixels, so it stays sharp. In a widget
  // 100 high the frame runs from 0.5 to 87.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -12.5), 12, 12);
}

VorlaInvite::VorlaInvite(std::function<void()> onJoin, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 16, 16, 16);
  row->setSpacing(0);
  row->addWidget(new AppIcon(false, this), 0, Qt::AlignTop);
  row->addSpacing(22);
  row->addWidget(invitationColumn(tr("Vorla Playtester Panel"), nullptr, this), 7);
  row->addSpacing(4);
  join_ = makeJoinButton(std::move(onJoin), 12, 6, this);
  row->addWidget(join_, 3, Qt::AlignVCenter);
}

// A spacer of fixed height; fractions are cut, not rounded, so 12.7 gives 12. w() does the same
// for widths.
QWidget* h(double height, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setFixedHeight(int(height));
  return box;
}

QWidget* w(double width, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setFixedWidth(int(width));
  return box;
}

QWidget* emptyStateForRequest(QWidget* context, const QString& message) {
  auto* box = new QWidget(context);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(80);
  column->addWidget(new NetworkImageView({ImageSource::Kind::asset, "assets/images/ic_gaming_console.png"}, {160, 120},
                                         0, ImageFit::cover, {}, box),
                    0, Qt::AlignHCenter);
  column->addSpacing(20);
  auto* text = textLabel(message, kit::font::display(20, 700), kit::colour::mutedText(), box);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setContentsMargins(4, 4, 4, 4);
  text->setObjectName("message");
  column->addWidget(text);
  column->addStretch(1);
  return box;
}

// The minimum width is the text's own width plus 2, up to 360: a label measuring 120 gets 122 and
// keeps one line, one measuring 500 gets 360 and may wrap. The star marks the field unless
// `hideStar` is set.
QWidget* lblWidget(QWidget* context, const QString& label, bool hideStar) {
  auto* box = new QWidget(context);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* text = textLabel(label, kit::font::smallTitle(), kit::colour::mutedText(), box);
  text->setWordWrap(true);
  // Wrapping only once the line is long: a short label keeps its one line.
  text->setMinimumWidth(std::min(QFontMetrics(text->font()).horizontalAdvance(label) + 2, 360));
  text->setObjectName("label");
  row->addWidget(text);
  if (!hideStar) {
    auto* star = new NetworkImageView({ImageSource::Kind::asset, "assets/images/ic_star_red.svg"}, {8, 8}, 0,
                                      ImageFit::contain, {}, box);
    star->setObjectName("star");
    row->addWidget(star, 0, Qt::AlignTop);
  }
  row->addStretch(1);
  return box;
}

namespace {

// Service HTML is shown, never fetched from: every resource (images, style sheets) is refused
// so that a crafted text can neither reach the network nor read local files.
class ClosedTextDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

class InstructionView : public QTextEdit {
 public:
  explicit InstructionView(QWidget* parent) : QTextEdit(parent) {
    // Comes before the other settings, because the margin, the font and the layout connection
    // below apply to the current document and would be lost with the one replaced here.
    setDocument(new ClosedTextDocument(this));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // It grows with its text and has nothing to scroll, and its text is selected with the mouse
    // only: the keyboard passes it by.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setStyleSheet("background: transparent;");
    document()->setDocumentMargin(0);
    document()->setDefaultFont(kit::font::text(14));
    // When the laid-out text changes its size, the surrounding layout has to ask for sizeHint
    // again, or the view would keep its old height and cut the text off, having no scroll bars.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
  }
  // The height is that of the text at its present wrapping, plus 2. It serves as the minimum too,
  // so a layout cannot squeeze the view below its text.
  QSize sizeHint() const override { return {width(), int(document()->size().height()) + 2}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // The editor has a resource loader of its own beside the document's, and it answers with nothing
  // as well.
  QVariant loadResource(int, const QUrl&) override { return {}; }
  void resizeEvent(QResizeEvent* e) override {
    QTextEdit::resizeEvent(e);
    // A narrower view wraps into more lines and so grows taller; the new height reaches the layout
    // through updateGeometry.
    document()->setTextWidth(viewport()->width());
    updateGeometry();
  }
};

}  // namespace

namespace {

// The whole of a text that the screen showed only in part, as plain text in a window of its
// own that lays out only what is in sight.
void showWholeText(QWidget* from, const QString& whole) {
  // Nobody keeps a pointer to this dialog: open() returns at once, and the dialog deletes itself
  // when it closes. With a null `from` it stands without a parent.
  auto* dialog = new QDialog(from ? from->window() : nullptr);
  dialog->setObjectName("wholeInstructions");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Playtest Instructions"));
  dialog->resize(720, 560);
  dialog->setStyleSheet(QString("QDialog { background: %1; }").arg(kit::colour::dialogCard().name()));
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  auto* view = new QPlainTextEdit(dialog);
  view->setObjectName("wholeInstructionsText");
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
  view->setFont(kit::font::text(14));
  view->setStyleSheet(
      QString("QPlainTextEdit { background: transparent; color: %1; }").arg(kit::colour::nearWhite().name()));
  view->setPlainText(rich_text::inShortLines(whole));
  column->addWidget(view, 1);
  auto* close = new CustomButton([dialog] { dialog->accept(); }, QStringLiteral("Close"), {}, std::nullopt, dialog);
  close->setObjectName("wholeInstructionsClose");
  close->setFixedButtonHeight(38);
  column->addWidget(close);
  dialog->open();
}

}  // namespace

// Returns the bare view when it shows the whole text, and otherwise a box with the view and a
// button that opens the rest. Callers should treat the result as a plain widget and find the parts
// by their object names. A missing text is handled like an empty one.
QWidget* instructionWidget(const std::optional<SharedText>& text, QWidget* parent) {
  auto* view = new InstructionView(parent);
  const QString grey = kit::colour::grey().name();
  // The grey is set twice on purpose: the palette colours plain text, while the paragraphs of HTML
  // take theirs from the default style sheet below.
  QPalette pal = view->palette();
  pal.setColor(QPalette::Text, kit::colour::grey());
  view->setPalette(pal);
  view->setObjectName("instructions");
  // The service's text is laid out on the GUI thread: only the rich text a screen needs, and
  // only as much as a screen shows, or a hostile text could freeze the window. Even converting
  // megabytes costs more than a frame, so only the head of the text is read for the screen.
  const SharedText shared = text.value_or(SharedText());
  const std::string& whole = shared.str();
  // Decided on the whole text, not on its head, so the screen and the window with the full text
  // treat it the same way.
  const bool html = hasValidHtmlContent(whole);
  // The cut must not fall inside a UTF-8 character. Bytes of the form 10xxxxxx continue one, so
  // the loop below steps back to a first byte: with a limit of 4, "abcé" (five bytes, é taking
  // two) is cut to the 3 bytes of "abc".
  size_t headBytes = std::min(whole.size(), kInstructionHeadBytes);
  while (headBytes < whole.size() && (static_cast<unsigned char>(whole[headBytes]) & 0xC0) == 0x80) --headBytes;
  // Only white space past the head does not count as more text, so no button appears for it. For a
  // text that fits, the search starts at its end and finds nothing.
  const bool beyondHead = whole.find_first_not_of(" \t\r\n", headBytes) != std::string::npos;
  const QString head = QString::fromUtf8(whole.data(), static_cast<qsizetype>(headBytes));
  rich_text::ScreenText shown;
  if (html) {
    // Has to come before setHtml, since a default style sheet applies only to HTML set afterwards.
    view->document()->setDefaultStyleSheet(
        QString("p, li { font-size: 14px; color: %1; font-weight: normal; margin: 0; padding: 0; }").arg(grey));
    shown = rich_text::screenHtml(head);
    view->setHtml(shown.html);
  } else {
    shown = rich_text::screenPlain(head.trimmed());
    view->setPlainText(shown.html);
  }
  if (!shown.cut && !beyondHead) return view;

  auto* box = new QWidget(parent);
  box->setObjectName("instructionsBox");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The view was created for `parent`; it moves into the box, which is what the caller places and
  // in time deletes.
  view->setParent(box);
  column->addWidget(view);
  auto* more = new CustomButton(
      [box, shared, html] {
        // The full text is converted only when the button is pressed. The callback holds its own
        // SharedText, so it does not depend on the argument, which may be gone by then.
        const QString all = QString::fromStdString(shared.str());
        showWholeText(box, html ? rich_text::plainText(all) : all.trimmed());
      },
      QStringLiteral("Show all instructions"), {}, std::nullopt, box);
  more->setObjectName("instructionsShowAll");
  more->setAccessibleName(QStringLiteral("Show all instructions"));
  column->addWidget(more, 0, Qt::AlignLeft);
  return box;
}

// ---------------------------------------------------------------------------------------------
// Tab bar

// The row of tab titles: one keyboard stop, the arrow keys move the focus between the titles and
// Enter or Space picks the focused one.
class TabStrip : public QWidget {
  Q_OBJECT
 public:
  // Holds no tab state itself: it paints, hit-tests and moves the focus through its owner, whose
  // fields it changes directly. It must therefore not outlive the owner, which as its parent
  // deletes it.
  explicit TabStrip(CustomTabScreens* owner) : QWidget(owner), owner_(owner) {
    setObjectName("TabStrip");
    setFixedHeight(kit::size::tabStripHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    owner_->paintStrip(p);
  }
  void mousePressEvent(QMouseEvent* e) override {
    for (int i = 0; i < owner_->titles_.size(); ++i)
      if (owner_->tabRect(i).contains(e->position().toPoint())) {
        // The keyboard focus follows the mouse, so the arrow keys go on from the tab just tapped.
        owner_->focusTab_ = i;
        owner_->tapTab(i);
      }
  }
  void keyPressEvent(QKeyEvent* e) override {
    const int n = int(owner_->titles_.size());
    switch (e->key()) {
      case Qt::Key_Left:
        // Adding n before the remainder keeps the value from going negative: from tab 0 of 3 this
        // gives (0 + 3 - 1) % 3 = 2, the last one. The arrows move the ring only; the tab changes
        // on Enter or Space.
        owner_->focusTab_ = (owner_->focusTab_ + n - 1) % n;
        update();
        return;
      case Qt::Key_Right:
        owner_->focusTab_ = (owner_->focusTab_ + 1) % n;
        update();
        return;
      case Qt::Key_Space:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        owner_->tapTab(owner_->focusTab_);
        return;
      default:
        QWidget::keyPressEvent(e);
    }
  }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  CustomTabScreens* owner_;
};

// Builds the strip over the stacked pages, with titles and pages matched by position. The starting
// tab is shown without a slide and without a call to `onTabChanged`.
CustomTabScreens::CustomTabScreens(const QStringList& titles, std::vector<QWidget*> pages, int initialIndex,
                                   bool expanded, OnTabChanged onTabChanged, QWidget* parent)
    : QWidget(parent),
      titles_(titles),
      controller_(int(titles.size()), initialIndex),
      onTabChanged_(std::move(onTabChanged)),
      lastInitialIndex_(initialIndex),
      pages_(new QStackedWidget(this)),
      slide_(new QVariantAnimation(this)) {
  strip_ = new TabStrip(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(strip_);
  // A null page gets an empty widget in its place, or every later page would slip under the wrong
  // title.
  for (QWidget* page : pages) pages_->addWidget(page ? page : new QWidget);
  pages_->setCurrentIndex(controller_.index());
  pages_->installEventFilter(this);
  if (expanded) {
    column->addWidget(pages_, 1);
  } else {
    // When not expanded, the pages take no height and only the strip is seen; the tab changes and
    // their callback work as usual.
    pages_->setFixedHeight(0);
    column->addWidget(pages_);
    column->addStretch(1);
  }
  // Measured in tabs, not pixels: 1.5 is halfway between the second and the third. A resize during
  // or after a slide thus needs no correction.
  indicatorX_ = controller_.index();
  focusTab_ = controller_.index();
  slide_->setDuration(kit::size::tabAnimationMs);
  slide_->setEasingCurve(QEasingCurve::OutCubic);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    indicatorX_ = v.toReal();
    strip_->update();
  });
  // Reached only when a slide runs to its end, as one stopped halfway by startChange does not
  // finish. Several quick taps therefore lead to one callback, for the last tab. The callback
  // comes last, when the highlight, the focus and the controller already agree.
  connect(slide_, &QVariantAnimation::finished, this, [this] {
    indicatorX_ = controller_.target();
    focusTab_ = controller_.target();
    strip_->update();
    if (auto settled = controller_.settle(); settled && onTabChanged_) onTabChanged_(this, *settled);
  });
}

QRect CustomTabScreens::tabRect(int index) const {
  const int n = std::max<int>(1, int(titles_.size()));
  // Whole pixels only: a strip 100 wide with 3 tabs gives 33 each, and the last pixel belongs to
  // none. The lower bound of 1 avoids a division by zero without titles.
  const int tabWidth = strip_->width() / n;
  return {index * tabWidth, 0, tabWidth, strip_->height()};
}

// The one way to change tabs, used by taps, swipes and setInitialIndex. The page switches at once
// and only the highlight slides, from wherever it is now: interrupted at 0.4 on its way to 1, it
// runs on from 0.4 to the new tab without a jump.
void CustomTabScreens::startChange(int index) {
  const qreal from = indicatorX_;
  // Also filters out indexes beyond either end, which a swipe on the first or last page produces.
  if (!controller_.animateTo(index)) return;
  pages_->setCurrentIndex(index);
  slide_->stop();
  slide_->setStartValue(from);
  slide_->setEndValue(qreal(index));
  slide_->start();
}

void CustomTabScreens::tapTab(int index) { startChange(index); }

// Reacts to a changed argument, not to a difference from the current tab. An owner that passes 0
// again on each refresh does not pull the user back from tab 2, while a new value of 1 does move
// the tabs.
void CustomTabScreens::setInitialIndex(int initialIndex) {
  if (initialIndex == lastInitialIndex_) return;
  lastInitialIndex_ = initialIndex;
  if (initialIndex != controller_.index()) startChange(initialIndex);
}

bool CustomTabScreens::eventFilter(QObject* watched, QEvent* event) {
  // A horizontal swipe over the pages changes the tab.
  if (watched == pages_) {
    if (event->type() == QEvent::MouseButtonPress) {
      // Only presses that no widget inside the page has accepted arrive here, so a drag on a
      // slider, for example, does not start a swipe.
      dragStart_ = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const int dx = static_cast<QMouseEvent*>(event)->position().toPoint().x() - dragStart_.x();
      // A swipe must cover more than a quarter of the width: over 100 on pages 400 wide. Moving
      // left (dx below zero) goes to the next tab. It counts from the target, so a second swipe
      // during a slide goes one tab further.
      if (std::abs(dx) > pages_->width() / 4) startChange(controller_.target() + (dx < 0 ? 1 : -1));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CustomTabScreens::paintStrip(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = strip_->rect();
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::tabStrip());
  p.drawRoundedRect(r, kit::size::tabRadius, kit::size::tabRadius);
  const QRect first = tabRect(0);
  // The highlight goes over the strip and under the titles, so the order of drawing matters. With
  // tabs 100 wide and a position of 1.5, its left edge is at 150 plus the inset.
  const QRectF block(indicatorX_ * first.width() + kit::size::tabInset, kit::size::tabInset,
                     first.width() - 2 * kit::size::tabInset, r.height() - 2 * kit::size::tabInset);
  p.setBrush(kit::colour::tabSelected());
  p.drawRoundedRect(block, kit::size::tabRadius, kit::size::tabRadius);
  p.setFont(kit::font::text(14, 600));
  for (int i = 0; i < titles_.size(); ++i) {
    const QRect tab = tabRect(i);
    // The title lights up by target, at the start of the slide and not when it settles.
    p.setPen(i == controller_.target() ? kit::colour::white() : kit::colour::tabLabel());
    p.drawText(tab, Qt::AlignCenter, QFontMetrics(p.font()).elidedText(titles_[i], Qt::ElideRight, tab.width() - 12));
  }
  if (strip_->hasFocus()) paintFocusRing(p, QRectF(tabRect(focusTab_)).adjusted(2, 2, -2, -2), kit::size::tabRadius);
}

// ---------------------------------------------------------------------------------------------
// Video

namespace {
QSlider* controlSlider(int max, QWidget* parent) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(0, max);
  // The negative margin lets the handle stand out of the groove: 4 of groove plus 4 on either side
  // make it 12 high, as wide as it is.
  s->setStyleSheet(
      QString("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
              "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
              "QSlider::handle:horizontal { width: 12px; margin: -4px 0; border-radius: 6px; background: %3; }"
              "QSlider:focus::handle:horizontal { background: %4; }")
          .arg(css(kit::colour::ringTrack()), css(kit::colour::purple()), css(kit::colour::white()),
               css(kit::colour::focusRing())));
  return s;
}
}  // namespace

// The kind of address decides which children exist: a YouTube link and a refused address have none
// and are painted, while media gets a spinner, a player and a row of controls. The other methods
// therefore test the pointers before using them. Links open through `openUrl_`, which by default
// passes on web addresses only.
VideoPlayerComponent::VideoPlayerComponent(const std::string& address, YouTubeHosts hosts, QWidget* parent,
                                           NetworkImageCache* images)
    : QWidget(parent), source_(classifyVideoAddress(address, hosts)), images_(images), openUrl_([](const QUrl& url) {
        if (isWebAddress(url)) QDesktopServices::openUrl(url);
      }) {
  setFocusPolicy(Qt::StrongFocus);
  // Promises Qt that each paint covers the whole widget, so paintEvent has to fill its full
  // rectangle first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  switch (source_.kind) {
    case VideoSource::Kind::youtube:
      setCursor(Qt::PointingHandCursor);
      if (images_)
        connect(images_, &NetworkImageCache::ready, this, [this](const QUrl& u) {
          if (u == source_.thumbnail) update();
        });
      state_ = State::youtube;
      break;
    case VideoSource::Kind::refused:
      common_utils::logger().w("Video address refused: only http and https addresses are played");
      state_ = State::failed;
      break;
    case VideoSource::Kind::media: {
      spinner_ = new CustomLoadingIndicator(this);
      std::string playerError;
      player_ = platform::video::createVideoView(this, kit::colour::videoBackground(), &playerError);
      if (!player_) {
        common_utils::logger().w("Video cannot be played: " + playerError);
        // The pointer is cleared along with the widget because layoutChildren, called below, tests
        // it. From here on the view stays in the failed state and paints its message.
        delete spinner_;
        spinner_ = nullptr;
        state_ = State::failed;
        break;
      }
      controls_ = new QWidget(this);
      controls_->setObjectName("VideoControls");
      controls_->setAttribute(Qt::WA_StyledBackground, true);
      controls_->setStyleSheet(QString("#VideoControls { background: %1; }").arg(css(kit::colour::veil50())));
      auto* row = new QHBoxLayout(controls_);
      row->setContentsMargins(8, 4, 8, 4);
      row->setSpacing(10);
      playPause_ = new CustomButton([this] { togglePause(); }, tr("Pause"), kit::colour::white(),
                                    ButtonDecoration::solid(kit::colour::transparent(), 4), controls_);
      playPause_->setObjectName("playPause");
      playPause_->setFixedWidth(72);
      seek_ = controlSlider(1000, controls_);
      seek_->setObjectName("seek");
      volume_ = controlSlider(100, controls_);
      volume_->setObjectName("volume");
      // Set before the signal is connected further down, so this first value is not sent to the
      // player.
      volume_->setValue(100);
      volume_->setFixedWidth(90);
      fullScreen_ = new CustomButton([this] { toggleFullScreen(); }, tr("Full screen"), kit::colour::white(),
                                     ButtonDecoration::solid(kit::colour::transparent(), 4), controls_);
      fullScreen_->setObjectName("fullScreen");
      fullScreen_->setFixedWidth(110);
      row->addWidget(playPause_);
      row->addWidget(seek_, 1);
      row->addWidget(textLabel(tr("Volume"), kit::font::text(12), kit::colour::textSoft(), controls_));
      row->addWidget(volume_);
      row->addWidget(fullScreen_);
      // While the handle is held, reports from the player must not move it away from under the
      // pointer; the status handler checks this flag.
      connect(seek_, &QSlider::sliderPressed, this, [this] { seeking_ = true; });
      connect(seek_, &QSlider::sliderReleased, this, [this] {
        seeking_ = false;
        const auto& st = player_->status();
        // The slider counts thousandths of the length: 250 on a video of 200 seconds seeks to 50.
        // With no known length there is nothing to seek to.
        if (st.duration > 0) player_->seek(st.duration * seek_->value() / 1000.0);
      });
      connect(volume_, &QSlider::valueChanged, this, [this](int v) { player_->setVolume(v); });
      // Turns each report of the player into one state. The order of the tests matters: a failure
      // outranks everything, and a video not loaded yet must not count as playing. The error is
      // logged before setState, while the old state still shows that it is new.
      player_->setStatusHandler([this] {
        const auto& st = player_->status();
        if (st.failed && state_ != State::failed && !st.error.empty())
          common_utils::logger().w("Video could not be played: " + st.error);
        if (st.failed)
          setState(State::failed);
        else if (!st.loaded)
          setState(State::loading);
        else if (st.ended)
          setState(State::ended);
        else
          setState(st.paused ? State::paused : State::playing);
        // The reverse of the seek above: position 30 of 120 gives 250.
        if (!seeking_ && st.duration > 0) seek_->setValue(int(1000 * st.position / st.duration));
      });
      // The player may already have failed while it was created, and then nothing is opened.
      // Otherwise open() comes after the handler is in place, so its first report is not lost.
      if (player_->status().failed)
        state_ = State::failed;
      else
        player_->open(source_.media);
      break;
    }
  }
  layoutChildren();
}

VideoPlayerComponent::~VideoPlayerComponent() = default;

// Called for every report, so it returns early when nothing changed. The new state is stored
// before the layout, the repaint and the signal, which all read it.
void VideoPlayerComponent::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  if (playPause_) playPause_->setText(state == State::playing ? tr("Pause") : tr("Play"));
  layoutChildren();
  update();
  emit stateChanged(state);
}

void VideoPlayerComponent::layoutChildren() {
  if (spinner_) {
    spinner_->setGeometry(rect());
    spinner_->setVisible(state_ == State::loading);
  }
  if (player_) {
    // The controls take the bottom strip under the picture, never a part of it.
    const bool controls = state_ == State::playing || state_ == State::paused || state_ == State::ended;
    // While loading or failed there are no controls, and the player's area takes the full height.
    // The lower bound of zero below matters for a view shorter than the strip.
    const int strip = controls ? kControlsHeight : 0;
    player_->widget()->setGeometry(0, 0, width(), std::max(0, height() - strip));
    // Hidden on failure, since the message is painted on this widget and the player's own would
    // cover it.
    player_->widget()->setVisible(state_ != State::failed);
    controls_->setGeometry(0, height() - kControlsHeight, width(), kControlsHeight);
    controls_->setVisible(controls);
    controls_->raise();
    if (spinner_) spinner_->raise();
  }
}

void VideoPlayerComponent::resizeEvent(QResizeEvent*) { layoutChildren(); }

void VideoPlayerComponent::togglePause() {
  // Pauses only when playing; from any other state but failed it asks the player to go on. The
  // state and the button's text are not changed here: they follow from the player's next report.
  if (player_ && state_ != State::failed) player_->setPaused(state_ == State::playing);
}

// Going full screen turns this child into a window of its own, and leaving puts it back into its
// parent. Changing the window flag hides the widget, so both branches have to show it again. The
// text is set last, from the state actually reached.
void VideoPlayerComponent::toggleFullScreen() {
  if (isFullScreen()) {
    setWindowFlag(Qt::Window, false);
    showNormal();
    show();
  } else {
    setWindowFlag(Qt::Window, true);
    showFullScreen();
  }
  if (fullScreen_) fullScreen_->setText(isFullScreen() ? tr("Exit full screen") : tr("Full screen"));
}

void VideoPlayerComponent::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      if (state_ == State::youtube)
        openUrl_(source_.watch);
      else
        togglePause();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (state_ == State::youtube) openUrl_(source_.watch);
      return;
    case Qt::Key_F:
      if (player_) toggleFullScreen();
      return;
    case Qt::Key_Escape:
      // Escape is used up only to leave full screen. Otherwise it goes to the base class and on to
      // the parent, so a dialog around the video can still close on it.
      if (isFullScreen()) {
        toggleFullScreen();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void VideoPlayerComponent::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Acts on the release and only inside the widget, so a press can be called off by dragging out
  // before letting go.
  if (state_ == State::youtube && rect().contains(event->position().toPoint())) openUrl_(source_.watch);
}

void VideoPlayerComponent::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Keeps the promise of the opaque attribute set in the constructor. In the loading and playing
  // states this background is all that is painted here, apart from the focus ring; the spinner and
  // the player are widgets on top.
  p.fillRect(rect(), kit::colour::videoBackground());
  if (state_ == State::youtube) {
    // The thumbnail (black while it loads or when it fails), a veil, the play icon and the link.
    if (images_)
      paintImage(p, rect(), images_->image(source_.thumbnail, size() * devicePixelRatioF()), ImageFit::cover);
    p.fillRect(rect(), kit::colour::veil38());
    const QRectF icon(width() / 2.0 - 28, height() / 2.0 - 28, 56, 56);
    p.drawImage(icon, assetImage("assets/images/ic_play_circle.svg", {56, 56}, devicePixelRatioF()));
    p.setPen(kit::colour::textSoft());
    p.setFont(kit::font::text(13));
    p.drawText(QRectF(0, 0, width(), height() - 10), Qt::AlignHCenter | Qt::AlignBottom, tr("Watch on YouTube"));
  } else if (state_ == State::failed) {
    const QRectF icon(width() / 2.0 - 40, height() / 2.0 - 60, 80, 80);
    paintImage(p, icon, assetImage("assets/images/broken_console.png", {80, 80}), ImageFit::contain);
    p.setPen(kit::colour::mutedText());
    p.setFont(kit::font::text(14, 500));
    p.drawText(QRectF(16, icon.bottom() + 12, width() - 32, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               tr("This video cannot be played."));
  }
  if (hasFocus()) paintFocusRing(p, rect(), 2);
}

#include "display_components.moc"
