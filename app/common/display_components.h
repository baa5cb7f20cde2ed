#pragma once

// The display pieces the screens share: the tab bar, the two loading indicators, the header,
// the tag chip, the two invitation views, the spacing boxes and labels, images from the network
// or the bundled assets, the instructions view and the video player. The decisions (which
// address is a YouTube video, which image source shows, when the tab bar reports) are plain
// functions and models at the top; the widgets paint them.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/veil.h"
#include "app/utils/shared_text.h"
#include "platform/video/video_view.h"

class QLabel;
class QNetworkAccessManager;
class QSlider;
class QStackedWidget;
class QVariantAnimation;
class CustomButton;

// ---------------------------------------------------------------------------------------------
// Models

// An 11-character YouTube video id in `address`: the bare id (an address without "http" of
// exactly 11 characters from [A-Za-z0-9_-]), or an https watch, mobile, music, shorts, embed,
// no-cookie embed or short-link address (trimmed) with the id after the path or in "v".
std::optional<std::string> youtubeVideoId(const std::string& address);

struct AppConfig;

// The two YouTube hosts (settings).
struct YouTubeHosts {
  std::string thumbnailHost;
  std::string watchHost;
  // The built-in hosts.
  static YouTubeHosts defaults();
  // Those `config` names (when given and not empty), else the built-in ones.
  static YouTubeHosts fromConfig(const AppConfig* config);
};

// What the video view does with an address.
struct VideoSource {
  enum class Kind { youtube, media, refused };
  Kind kind = Kind::refused;
  std::string videoId;
  QUrl thumbnail;  // youtube
  QUrl watch;      // youtube: opened in the browser on a tap
  QUrl media;      // media: what the player opens
};
// The media player opens http and https addresses only: a media back-end would otherwise read
// local files (file:, and protocols that reach them) for a service-given address.
VideoSource classifyVideoAddress(const std::string& address, const YouTubeHosts& hosts);

// An http or https address with a host.
bool isWebAddress(const QUrl& url);

// The tab bar's controller: a tap or a swipe starts an animated change that is reported once,
// when it has settled; a request for the index already shown or already heading there does
// nothing.
class TabController {
 public:
  TabController(int count, int initialIndex);
  int index() const { return index_; }
  int target() const { return target_; }
  bool isAnimating() const { return target_ != index_; }
  int count() const { return count_; }
  // Starts a change to `index`; false when nothing changes.
  bool animateTo(int index);
  // The animation finished: the settled index to report, or none.
  std::optional<int> settle();

 private:
  int count_;
  int index_;
  int target_;
};

// Where a picture comes from.
struct ImageSource {
  enum class Kind { network, asset };
  Kind kind = Kind::asset;
  QString ref;  // the address, or the asset name ("assets/images/...")
  bool operator==(const ImageSource&) const = default;
};
inline constexpr const char* kDefaultGameImage = "assets/images/default_game.png";
// The network image when the address is present and not empty, else the default game picture.
ImageSource networkImageProvider(const std::optional<std::string>& address);
// The network image only when the address contains "https://", else `defaultIcon`.
ImageSource networkImageWidget(const std::optional<std::string>& address,
                               const QString& defaultIcon = kDefaultGameImage);

// Present, not blank, and its lower-case form contains "<p".
bool hasValidHtmlContent(const std::optional<std::string>& text);
bool hasValidHtmlContent(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Pictures

// The bundled picture `asset` ("assets/images/x.png" or ".svg") drawn at `size` device-
// independent pixels for `devicePixelRatio`; SVGs are rendered sharp at that size.
QImage assetImage(const QString& asset, QSize size, qreal devicePixelRatio = 1.0);

class QThreadPool;

// Network pictures shared by every view: fetched once per address, decoded off the GUI thread
// at the size they are shown at (never larger than the picture itself), and kept in memory
// within a bound on the decoded bytes, the least recently shown going first. Only http and
// https addresses are fetched. The composition root builds the one the pages' views share.
class NetworkImageCache : public QObject {
  Q_OBJECT
 public:
  // The most a decoded picture may take (Qt's allocation limit), in MiB: 4096 × 4096 pixels.
  static constexpr int kDecodeLimitMiB = 64;
  // The most the decoded pictures may take together: a screen full of pictures at a 4K
  // display's size (33 MB) fits twice over, so what is on screen is never thrown out.
  static constexpr int64_t kMaxBytes = int64_t{96} << 20;

  explicit NetworkImageCache(QNetworkAccessManager* network = nullptr, QObject* parent = nullptr,
                             int64_t maxBytes = kMaxBytes);

  // The picture decoded to cover `pixels` (device pixels; scaled to fit it, cropped or
  // stretched by the painter), or a null image while it loads (the first ask starts the fetch)
  // or after it failed. When a view asks for more pixels than the kept picture has, that one
  // is returned while a larger one loads.
  QImage image(const QUrl& url, QSize pixels);
  bool hasFailed(const QUrl& url) const { return failed_.contains(url); }
  // What the kept pictures take, decoded.
  int64_t bytes() const { return bytes_; }
  // Drops everything (tests, memory pressure).
  void clear();

 signals:
  void ready(const QUrl& url);
  void failed(const QUrl& url);

 private:
  struct Entry {
    QImage image;
    // What it was decoded to cover, and whether it is the picture whole (no view needs more).
    QSize coverFor;
    bool whole = false;
    uint64_t lastUse = 0;
  };
  void fetch(const QUrl& url, QSize pixels);
  void keep(const QUrl& url, Entry entry);

  QNetworkAccessManager* network_;
  int64_t maxBytes_;
  int64_t bytes_ = 0;
  uint64_t uses_ = 0;
  // Full-size decodes before scaling take up to the allocation limit each: a pool of two keeps
  // a screen of new pictures from holding eight of them at once.
  QThreadPool* decoders_;
  QHash<QUrl, Entry> images_;
  QSet<QUrl> pending_;
  QSet<QUrl> failed_;
};

// Draws `image` covering `target` (cropped to fill), contained (fitted inside) or stretched to
// fill it whole.
enum class ImageFit { cover, contain, fill };
class QPainter;
void paintImage(QPainter& painter, const QRectF& target, const QImage& image, ImageFit fit,
                Qt::Alignment align = Qt::AlignCenter);

// A picture from an ImageSource, clipped to rounded corners. A network picture comes from
// `images` and shows the placeholder asset (when given) while it loads, when it fails and when
// there is no cache to fetch it.
class NetworkImageView : public QWidget {
  Q_OBJECT
 public:
  NetworkImageView(ImageSource source, QSize size, int radius = 0, ImageFit fit = ImageFit::cover,
                   QString placeholder = {}, QWidget* parent = nullptr, NetworkImageCache* images = nullptr);
  const ImageSource& source() const { return source_; }
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ImageSource source_;
  QSize size_;
  int radius_;
  ImageFit fit_;
  QString placeholder_;
  NetworkImageCache* images_;
};

// ---------------------------------------------------------------------------------------------
// Small views

// A purple circular spinner, turning while shown.
class CustomLoadingIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit CustomLoadingIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The arc's colour (the kit's purple unless set); its track is the same colour, faint.
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QVariantAnimation* spin_;
  qreal angle_ = 0;
  QColor colour_;
};

// Covers its parent with a 50 % black veil: a spinner, a 20 gap and "Processing...". Laid over
// a screen while a request runs; it follows the parent's size and, while shown, takes every
// key, click and wheel meant for the screen (see Veil). Starts hidden.
class LoadingWidget : public Veil {
  Q_OBJECT
 public:
  explicit LoadingWidget(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The maker's logo at the left and "Playtesting" at the right, at least 50 apart.
class VorlaHeaderWidget : public QWidget {
  Q_OBJECT
 public:
  explicit VorlaHeaderWidget(QWidget* parent = nullptr);
};

// A small 16-high chip with a pale lilac label.
class PlaytestTag : public QWidget {
  Q_OBJECT
 public:
  explicit PlaytestTag(const QString& label, QWidget* parent = nullptr);
  QString label() const { return label_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString label_;
};

inline constexpr const char* kInvitationText =
    "You are Invited! 🎉 and will have access to even more playtests, events, and exclusive prizes from "
    "multiple studios.";

// The home dashboard's invitation card; "Join" runs `onJoin`.
class JoinVorlaHome : public QWidget {
  Q_OBJECT
 public:
  explicit JoinVorlaHome(std::function<void()> onJoin, QWidget* parent = nullptr);
  CustomButton* joinButton() const { return join_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CustomButton* join_;
};

// The notifications tab's invitation row; "Join" runs `onJoin`.
class VorlaInvite : public QWidget {
  Q_OBJECT
 public:
  explicit VorlaInvite(std::function<void()> onJoin, QWidget* parent = nullptr);
  CustomButton* joinButton() const { return join_; }

 private:
  CustomButton* join_;
};

// Gap boxes of the given height or width.
QWidget* h(double height, QWidget* parent = nullptr);
QWidget* w(double width, QWidget* parent = nullptr);

// The placeholder of an empty request list: the console picture and the message.
QWidget* emptyStateForRequest(QWidget* context, const QString& message);

// A form label, followed by the red star of a required field unless `hideStar`.
QWidget* lblWidget(QWidget* context, const QString& label, bool hideStar = false);

// The instructions of a playtest: rich text when hasValidHtmlContent, else the trimmed plain
// text, in grey 14. The rich text never loads anything: images, style sheets and other
// resources, remote or local, are refused, and links are not followed.
QWidget* instructionWidget(const std::optional<SharedText>& text, QWidget* parent = nullptr);
// How much of the instructions is read for the screen (far more than a screen shows, even after
// markup); the rest is only in the whole text behind "Show all instructions".
inline constexpr size_t kInstructionHeadBytes = 1 << 20;

// ---------------------------------------------------------------------------------------------
// Tab bar

// A tab strip over the pages. The callback runs once per settled change (a tap after its
// animation, a swipe, or a new initial index from the caller). With `expanded` false the pages
// take no height and only the strip shows.
class CustomTabScreens : public QWidget {
  Q_OBJECT
 public:
  using OnTabChanged = std::function<void(QWidget* context, int index)>;
  CustomTabScreens(const QStringList& titles, std::vector<QWidget*> pages, int initialIndex, bool expanded,
                   OnTabChanged onTabChanged, QWidget* parent = nullptr);

  // The caller rebuilt the view with `initialIndex`: a different index animates there.
  void setInitialIndex(int initialIndex);
  // A tap on tab `index`, as the user would.
  void tapTab(int index);
  const TabController& controller() const { return controller_; }
  QVariantAnimation* animation() const { return slide_; }
  QRect tabRect(int index) const;
  QWidget* strip() const { return strip_; }
  QStackedWidget* pages() const { return pages_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startChange(int index);
  void paintStrip(QPainter& p);
  friend class TabStrip;

  QStringList titles_;
  TabController controller_;
  OnTabChanged onTabChanged_;
  int lastInitialIndex_;
  QWidget* strip_;
  QStackedWidget* pages_;
  QVariantAnimation* slide_;
  qreal indicatorX_ = 0;  // in tab units
  int focusTab_ = 0;
  QPoint dragStart_;
};

// ---------------------------------------------------------------------------------------------
// Video

// The video module's player (libmpv) playing one http(s) address, with play/pause, seek,
// volume and full screen. Without the module the component shows its failed state.

class VideoPlayerComponent : public QWidget {
  Q_OBJECT
 public:
  enum class State { loading, youtube, playing, paused, ended, failed };
  static constexpr int kControlsHeight = 40;

  // A YouTube video's thumbnail comes from `images` (none shown without a cache).
  VideoPlayerComponent(const std::string& address, YouTubeHosts hosts, QWidget* parent = nullptr,
                       NetworkImageCache* images = nullptr);
  ~VideoPlayerComponent() override;

  State state() const { return state_; }
  const VideoSource& source() const { return source_; }
  // How a watch page is opened (the desktop's browser by default).
  void setUrlOpener(std::function<void(const QUrl&)> opener) { openUrl_ = std::move(opener); }
  platform::video::VideoView* player() const { return player_; }
  QSize sizeHint() const override { return {640, 360}; }

  void togglePause();
  void toggleFullScreen();

 signals:
  void stateChanged(VideoPlayerComponent::State state);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void setState(State state);
  void layoutChildren();

  VideoSource source_;
  NetworkImageCache* images_;
  State state_ = State::loading;
  std::function<void(const QUrl&)> openUrl_;
  platform::video::VideoView* player_ = nullptr;
  CustomLoadingIndicator* spinner_ = nullptr;
  QWidget* controls_ = nullptr;
  CustomButton* playPause_ = nullptr;
  QSlider* seek_ = nullptr;
  QSlider* volume_ = nullptr;
  CustomButton* fullScreen_ = nullptr;
  QWidget* normalParent_ = nullptr;
  bool seeking_ = false;
};
