/*
 * Checks the display widgets and the functions behind them: which video or picture address is
 * accepted, how fetched pictures are kept, how instruction texts are shown and when tabs report a
 * change. Pure decisions are run through tables of input and expected result. Widgets are built
 * directly and driven by simulated clicks and keys, with callbacks that record what was reported.
 * Picture tests fetch from a loopback server that lives in the test process, so they must run the
 * event loop until the cache signals ready or failed; the shared helper for this waits at most 20
 * seconds.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>
#include <QVariantAnimation>
#include <filesystem>

#include "app/common/display_components.h"
#include "app/config/app_config.h"
#include "app/common/form_controls.h"
#include "app/utils/bounded_download.h"
#include "app/utils/rich_text.h"
#include "app_config/support/loopback_http_server.h"
#include "app_utils/log_capture.h"
#include "platform/modules/module_loader.h"

// The id is matched by its exact length of 11 characters as well as by its place in the address,
// so each accepted form has near misses one character shorter or longer.
TEST(YouTube, FindsTheVideoIdInEveryAddressForm) {
  struct Case {
    const char* address;
    const char* id;  // nullptr: not a YouTube video
  };
  const Case cases[] = {
      {"dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ&t=42", "dQw4w9WgXcQ"},
      {"https://youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1", "dQw4w9WgXcQ"},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"  https://youtu.be/dQw4w9WgXcQ \n", "dQw4w9WgXcQ"},
      // Plain http goes to the media player.
      {"http://www.youtube.com/watch?v=dQw4w9WgXcQ", nullptr},
      {"dQw4w9WgXc", nullptr},
      {"dQw4w9WgXcQQ", nullptr},
      {"https://youtu.be/dQw4w9WgXc", nullptr},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", nullptr},
      {"https://evil.example/watch?v=dQw4w9WgXcQ", nullptr},
      {"https://www.youtube.com.evil.example/watch?v=dQw4w9WgXcQ", nullptr},
      // A bare text of 11 characters counts only with the id's own characters.
      {"hello world", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto id = youtubeVideoId(c.address);
    // The null id needs its own branch, because a std::string cannot be built from a null pointer.
    if (c.id)
      EXPECT_EQ(id, std::optional<std::string>(c.id)) << c.address;
    else
      EXPECT_EQ(id, std::nullopt) << c.address;
  }
}

// Each host falls back on its own: a null configuration gives the built-in hosts, and so does an
// empty text for just the host it belongs to.
TEST(YouTube, HostsComeFromTheConfigurationWhereItNamesThem) {
  const YouTubeHosts builtIn = YouTubeHosts::defaults();
  EXPECT_FALSE(builtIn.thumbnailHost.empty());
  EXPECT_FALSE(builtIn.watchHost.empty());
  AppConfig config;
  EXPECT_EQ(YouTubeHosts::fromConfig(nullptr).thumbnailHost, builtIn.thumbnailHost);
  EXPECT_EQ(YouTubeHosts::fromConfig(&config).watchHost, builtIn.watchHost);  // empty texts
  config.youtubeThumbnailHost = "https://thumbs.test/";
  EXPECT_EQ(YouTubeHosts::fromConfig(&config).thumbnailHost, "https://thumbs.test/");
  // Naming the thumbnail host alone must not disturb the watch host, which is still the built-in
  // one here.
  EXPECT_EQ(YouTubeHosts::fromConfig(&config).watchHost, builtIn.watchHost);
  config.youtubeWatchHost = "https://watch.test";
  EXPECT_EQ(YouTubeHosts::fromConfig(&config).watchHost, "https://watch.test");
}

TEST(VideoSource, ThumbnailAndWatchAddressesComeFromTheHostsAndOnlyWebAddressesPlay) {
  // One host ends in a slash and the other does not. The addresses expected below have exactly one
  // slash after the host, so both spellings must be joined correctly.
  const YouTubeHosts hosts{"https://thumbs.test/", "https://watch.test"};
  const VideoSource yt = classifyVideoAddress("https://youtu.be/dQw4w9WgXcQ", hosts);
  EXPECT_EQ(yt.kind, VideoSource::Kind::youtube);
  EXPECT_EQ(yt.thumbnail, QUrl("https://thumbs.test/vi/dQw4w9WgXcQ/hqdefault.jpg"));
  EXPECT_EQ(yt.watch, QUrl("https://watch.test/watch?v=dQw4w9WgXcQ"));

  struct Case {
    const char* address;
    VideoSource::Kind kind;
  };
  const Case cases[] = {
      {"https://cdn.test/v.mp4", VideoSource::Kind::media},
      {"http://127.0.0.1:8080/v.mp4", VideoSource::Kind::media},
      {"HTTPS://cdn.test/v.mp4", VideoSource::Kind::media},
      {"file:///etc/passwd", VideoSource::Kind::refused},
      {"/home/user/video.mp4", VideoSource::Kind::refused},
      {"rtmp://cdn.test/live", VideoSource::Kind::refused},
      {"ftp://cdn.test/v.mp4", VideoSource::Kind::refused},
      {"http:///nohost.mp4", VideoSource::Kind::refused},
      {"", VideoSource::Kind::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyVideoAddress(c.address, hosts).kind, c.kind) << c.address;
}

// The state is read straight after construction, with no show() and no event loop run, so the
// refusal must be decided in the constructor.
TEST(VideoPlayerComponent, RefusesAFileAddressWithoutStartingAPlayer) {
  VideoPlayerComponent v("file:///etc/hostname", YouTubeHosts{"https://t.test", "https://w.test"});
  EXPECT_EQ(v.state(), VideoPlayerComponent::State::failed);
  EXPECT_EQ(v.player(), nullptr);
}

TEST(VideoPlayerComponent, WithoutTheVideoModuleAMediaAddressShowsTheFailedState) {
  // The process id in the name keeps test processes that run at the same time from sharing, and
  // deleting, one another's folder.
  const auto empty = std::filesystem::temp_directory_path() / ("vorla-no-video-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  platform::modules::setModuleFolder(empty.string());
  // The capture has to exist before the player is built, or a message logged during construction
  // would be missed.
  LogCapture log;
  VideoPlayerComponent v("https://cdn.test/v.mp4", YouTubeHosts{"https://t.test", "https://w.test"});
  platform::modules::setModuleFolder("");
  std::filesystem::remove_all(empty);
  v.resize(320, 180);
  v.show();
  EXPECT_EQ(v.state(), VideoPlayerComponent::State::failed);
  EXPECT_EQ(v.player(), nullptr);
  // Stops the test here when nothing was logged, because back() on an empty list is undefined.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("Video cannot be played: the video module is missing"), std::string::npos);
}

TEST(VideoPlayerComponent, YouTubeTapOpensTheWatchPage) {
  VideoPlayerComponent v("dQw4w9WgXcQ", YouTubeHosts{"https://t.test", "https://w.test"});
  std::vector<QUrl> opened;
  // The opener only records the address, so the test can see what would be opened without starting
  // a browser.
  v.setUrlOpener([&](const QUrl& u) { opened.push_back(u); });
  v.resize(320, 180);
  v.show();
  EXPECT_EQ(v.state(), VideoPlayerComponent::State::youtube);
  EXPECT_EQ(v.player(), nullptr);
  QTest::mouseClick(&v, Qt::LeftButton);
  QTest::keyClick(&v, Qt::Key_Return);
  // A click and the Return key must each open the page once. The assertion also guards the
  // indexing below.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QUrl("https://w.test/watch?v=dQw4w9WgXcQ"));
}

TEST(ImageFunctions, ProviderLoadsAnyAddressWidgetNeedsHttps) {
  using K = ImageSource::Kind;
  const QString def = kDefaultGameImage;
  struct Case {
    std::optional<std::string> address;
    ImageSource provider;
    ImageSource widget;
  };
  const Case cases[] = {
      {std::nullopt, {K::asset, def}, {K::asset, def}},
      {std::string(""), {K::asset, def}, {K::asset, def}},
      {std::string("http://x"), {K::network, "http://x"}, {K::asset, def}},
      {std::string("https://cdn.test/a.png"),
       {K::network, "https://cdn.test/a.png"},
       {K::network, "https://cdn.test/a.png"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(networkImageProvider(c.address), c.provider) << c.address.value_or("<absent>");
    EXPECT_EQ(networkImageWidget(c.address), c.widget) << c.address.value_or("<absent>");
  }
  // The second argument replaces the default asset as the fallback.
  EXPECT_EQ(networkImageWidget(std::nullopt, "assets/images/vorla_white.png").ref, "assets/images/vorla_white.png");
}

// No event loop runs between the two calls, so the refusal is recorded by image() itself and not
// by a later signal.
TEST(NetworkImageCache, NeverFetchesOtherSchemes) {
  NetworkImageCache cache;
  EXPECT_TRUE(cache.image(QUrl("file:///etc/hostname"), QSize(64, 64)).isNull());
  EXPECT_TRUE(cache.hasFailed(QUrl("file:///etc/hostname")));
}

// A picture address whose body never ends is given up at the picture bound: the cache reports
// the failure instead of growing the memory for as long as the server sends.
TEST(NetworkImageCache, AnEndlessPictureFailsAtItsBound) {
  // Declared before the cache, the server is destroyed after it, so it is still there while the
  // cache goes away.
  testing_support::LoopbackHttpServer server;
  server.answerEndless();
  NetworkImageCache cache;
  const QUrl url(QString::fromStdString(server.baseUrl() + "/banner.png"));
  bool failed = false;
  QObject::connect(&cache, &NetworkImageCache::failed, [&](const QUrl& u) { failed = u == url; });
  EXPECT_TRUE(cache.image(url, QSize(64, 64)).isNull());
  // One deadline covers both waits, the one for the failure and the one for the server to see the
  // connection close, so together they take about 20 seconds at most.
  QDeadlineTimer deadline(20000);
  while (!failed && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  ASSERT_TRUE(failed) << "still loading after " << server.endlessBytesSent() << " bytes";
  EXPECT_TRUE(cache.hasFailed(url));
  // The client hangs up, so the server stops sending. How much it handed over before that
  // depends on the kernel's socket buffers (tens of MiB on some machines), so that is not judged.
  while (server.endlessAnswersOpen() > 0 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_EQ(server.endlessAnswersOpen(), 0) << "still sending after " << server.endlessBytesSent() << " bytes";
}

// A small file can hold a picture that takes far more once decoded: past the decoder's
// allocation limit it is refused.
TEST(NetworkImageCache, APictureTooLargeToDecodeFails) {
  // 4200 × 4200 pixels of one colour: a few dozen KiB as PNG, 67 MiB decoded.
  QByteArray png;
  {
    QImage big(4200, 4200, QImage::Format_RGB32);
    big.fill(Qt::red);
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    big.save(&out, "PNG");
  }
  // Guards the premise: the file has to pass the download bound, or the failure below would come
  // from the fetch and prove nothing about decoding.
  ASSERT_LT(png.size(), DownloadLimits::picture().maxBytes);
  testing_support::LoopbackHttpServer server;
  server.answerWith(200, png.toStdString(), "image/png");
  NetworkImageCache cache;
  const QUrl url(QString::fromStdString(server.baseUrl() + "/huge.png"));
  bool failed = false, ready = false;
  QObject::connect(&cache, &NetworkImageCache::failed, [&](const QUrl& u) { failed = u == url; });
  QObject::connect(&cache, &NetworkImageCache::ready, [&](const QUrl& u) { ready = u == url; });
  cache.image(url, QSize(64, 64));
  QDeadlineTimer deadline(20000);
  // Waiting for either signal lets a picture that is wrongly accepted fail the test at once
  // instead of after the full deadline.
  while (!failed && !ready && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(ready);
}

namespace {

// A PNG of one colour: a few KiB to fetch, `side` × `side` pixels decoded.
QByteArray flatPng(int side) {
  QImage picture(side, side, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  picture.save(&out, "PNG");
  return png;
}

// The picture of `url` for a view of `pixels`: at once when the kept one covers the view, else
// once the fetch that the ask started has ended.
QImage shownAt(NetworkImageCache& cache, const QUrl& url, QSize pixels) {
  // The spies are connected before the ask, so a signal sent from within image() is counted too.
  QSignalSpy ready(&cache, &NetworkImageCache::ready), failed(&cache, &NetworkImageCache::failed);
  const QImage now = cache.image(url, pixels);
  if (!now.isNull() && now.width() >= pixels.width() && now.height() >= pixels.height()) return now;
  const auto ended = [&] {
    // The address is compared because the cache may still be fetching another picture, whose
    // signal must not end this wait.
    for (const QSignalSpy* spy : {&ready, &failed})
      for (const auto& args : *spy)
        if (args.at(0).toUrl() == url) return true;
    return false;
  };
  // On a timeout the test is marked as failed but goes on, so callers still get whatever the cache
  // holds, perhaps a null picture.
  EXPECT_TRUE(QTest::qWaitFor(ended, 20000)) << url.toString().toStdString();
  return cache.image(url, pixels);
}

}  // namespace

// A list of large pictures shown small costs what is shown: each is kept at the size of its view,
// and the cache holds no more than its bound, the least recently shown going first.
TEST(NetworkImageCache, KeepsPicturesAtTheirShownSizeWithinItsBound) {
  testing_support::LoopbackHttpServer server;
  server.answerWith(200, flatPng(2000).toStdString(), "image/png");
  // The server gives the same answer on every path, so a number in the path is enough to make a
  // separate cache entry.
  const auto url = [&](int i) {
    return QUrl(QString::fromStdString(server.baseUrl() + "/p" + std::to_string(i) + ".png"));
  };
  const QSize view(200, 150);
  // The 2000 × 2000 picture is scaled by the larger of 200/2000 and 150/2000, which is 0.1, to 200
  // × 200. At 4 bytes a pixel that is 160,000 bytes, so the bound below is 480,000.
  const int64_t onePicture = 200 * 200 * 4;  // a square picture covering 200 × 150
  NetworkImageCache cache(nullptr, nullptr, 3 * onePicture);

  EXPECT_EQ(shownAt(cache, url(0), view).size(), QSize(200, 200));
  EXPECT_EQ(cache.bytes(), onePicture);
  shownAt(cache, url(1), view);
  shownAt(cache, url(2), view);
  // From least to most recently shown, the order changes from 0, 1, 2 to 1, 2, 0. Fetching picture
  // 3 then goes over the bound and drops picture 1, leaving 2, 0, 3.
  cache.image(url(0), view);  // shown again: now the second is the least recently shown
  shownAt(cache, url(3), view);
  EXPECT_EQ(cache.bytes(), 3 * onePicture);
  // Counted before the pictures are asked for again, so that a new request can be told from the
  // earlier ones.
  const size_t fetched = server.requests().size();
  // The kept pictures are checked before picture 1 is asked for, since that ask starts a fetch
  // whose result would push one of them out.
  for (int kept : {0, 2, 3}) EXPECT_FALSE(cache.image(url(kept), view).isNull()) << kept;
  EXPECT_TRUE(cache.image(url(1), view).isNull()) << "the least recently shown was kept";
  ASSERT_TRUE(server.waitForRequests(fetched + 1));
  EXPECT_EQ(server.requests().back().path, "/p1.png") << "only the dropped picture is fetched again";
  // Pictures 4 to 11 each push out an older one, and the bound is checked after every step, not
  // just at the end.
  for (int i = 4; i < 12; ++i) {
    ASSERT_EQ(shownAt(cache, url(i), view).size(), QSize(200, 200)) << i;
    EXPECT_LE(cache.bytes(), 3 * onePicture) << i;
  }
}

// A view that grows gets a sharper picture; one larger than the picture itself gets it whole,
// and asks no more of the server.
TEST(NetworkImageCache, AGrownViewGetsALargerPictureUpToItsOwnSize) {
  testing_support::LoopbackHttpServer server;
  server.answerWith(200, flatPng(300).toStdString(), "image/png");
  const QUrl url(QString::fromStdString(server.baseUrl() + "/cover.png"));
  NetworkImageCache cache;
  // A 300 × 300 picture scaled to cover 40 × 40 comes out at exactly that size. For 120 × 80 the
  // width decides: 120/300 is 0.4, which gives 120 × 120.
  EXPECT_EQ(shownAt(cache, url, {40, 40}).size(), QSize(40, 40));
  // The small one stands in while the larger one loads.
  EXPECT_EQ(cache.image(url, {120, 80}).size(), QSize(40, 40));
  // The ask just above already started this fetch. Asking again while it runs must join it, or the
  // count of requests below would be four.
  EXPECT_EQ(shownAt(cache, url, {120, 80}).size(), QSize(120, 120));
  // The view is smaller than the kept 120 × 120 in both directions, so the kept picture is
  // returned and nothing is fetched.
  EXPECT_EQ(cache.image(url, {60, 80}).size(), QSize(120, 120));
  EXPECT_EQ(shownAt(cache, url, {1000, 700}).size(), QSize(300, 300));
  // One request each for the 40 × 40, 120 × 80 and 1000 × 700 views.
  EXPECT_EQ(server.requests().size(), 3u);
  // The kept picture does not cover this view, but it is already the whole picture. The cache has
  // to know that, or every larger view would fetch it again in vain.
  EXPECT_EQ(cache.image(url, {2000, 2000}).size(), QSize(300, 300));
  // Gives a request wrongly started by the last ask a chance to go out before the count is checked
  // again.
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests().size(), 3u);
}

namespace {

// A PNG as Qt writes a picture of `format`: one bit a pixel gives a 1-bit palette PNG. The top
// half is `top`, the rest `bottom`.
QByteArray pngOf(int side, QImage::Format format, QRgb top, QRgb bottom) {
  QImage picture(side, side, format);
  // In a one-bit picture setPixel() and fill() take an index into the colour table, not a colour:
  // 0 stands for the bottom colour and 1 for the top one. The other branch passes the colours
  // themselves.
  if (format == QImage::Format_Mono) {
    picture.setColorTable({bottom, top});
    picture.fill(0);
    for (int y = 0; y < side / 2; ++y)
      for (int x = 0; x < side; ++x) picture.setPixel(x, y, 1);
  } else {
    picture.fill(bottom);
    for (int y = 0; y < side / 2; ++y)
      for (int x = 0; x < side; ++x) picture.setPixel(x, y, top);
  }
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  picture.save(&out, "PNG");
  return png;
}

}  // namespace

// A picture of one bit a pixel is painted in its own colours at any size, as every other picture
// is: scaled to its view, none turns into black-and-white noise.
TEST(NetworkImageCache, OneBitPicturesPaintInTheirOwnColours) {
  const QRgb red = qRgb(200, 30, 60), green = qRgb(10, 200, 10);
  struct Case {
    const char* name;
    int side;
    QImage::Format format;
    QRgb top, bottom;
  } cases[] = {
      {"1-bit 4000, one colour", 4000, QImage::Format_Mono, red, red},
      {"1-bit 400, one colour", 400, QImage::Format_Mono, red, red},
      {"1-bit 4000, two halves", 4000, QImage::Format_Mono, green, red},
      {"1-bit 90, smaller than its view", 90, QImage::Format_Mono, green, red},
      {"RGB 4000, two halves", 4000, QImage::Format_RGB32, green, red},
  };
  testing_support::LoopbackHttpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answerWith(200, pngOf(c.side, c.format, c.top, c.bottom).toStdString(), "image/png");
    // The loop variable is a reference into the array, so its distance from the start is the
    // case's index, 0 to 4, and each case gets a path of its own.
    const QUrl url(QString::fromStdString(server.baseUrl() + "/" + std::to_string(&c - cases) + ".png"));
    NetworkImageCache cache;
    NetworkImageView view({ImageSource::Kind::network, url.toString()}, QSize(120, 120), 0, ImageFit::cover, {},
                          nullptr, &cache);
    // The view paints from this same cache, so the picture has to be there before the grab below;
    // otherwise the grab would not show it.
    ASSERT_FALSE(shownAt(cache, url, QSize(120, 120)).isNull());
    // In this format every pixel is opaque, so it can be compared directly with the qRgb() colours
    // of the case.
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(120, 120));
    // Away from the line between the halves, where smoothing blends them, each half is its colour.
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y) {
      // The halves meet at row 60 of 120. Rows 56 to 63 are left out; all the others must match
      // exactly, with no tolerance.
      if (y >= 56 && y < 64) continue;
      const QRgb want = y < 60 ? c.top : c.bottom;
      for (int x = 0; x < shown.width(); ++x) wrong += shown.pixel(x, y) != want;
    }
    EXPECT_EQ(wrong, 0) << "at (10, 10) " << std::hex << shown.pixel(10, 10) << ", at (10, 110) "
                        << shown.pixel(10, 110);
  }
}

TEST(Instructions, HtmlOnlyWithAParagraphTag) {
  struct Case {
    std::optional<std::string> text;
    bool html;
  };
  // A paragraph tag in either case and at any place counts, so a list followed by a paragraph is
  // HTML, while a text of divisions alone is not.
  const Case cases[] = {
      {std::string("<p>Play the first level</p>"), true},
      {std::string("<P>Shout</P>"), true},
      {std::string("  <ul><li>a</li></ul><p>b</p>  "), true},
      {std::string("<div>Only divisions</div>"), false},
      {std::string("   \n\t "), false},
      {std::string(""), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasValidHtmlContent(c.text), c.html) << c.text.value_or("<absent>");

  // Without a paragraph tag the text is shown as it stands, tags included, with the surrounding
  // spaces trimmed.
  std::unique_ptr<QWidget> divs(instructionWidget(std::string("  <div>Only divisions</div> ")));
  EXPECT_EQ(static_cast<QTextEdit*>(divs.get())->toPlainText(), "<div>Only divisions</div>");
  std::unique_ptr<QWidget> html(instructionWidget(std::string("<p>Play <b>level 1</b></p><ul><li>Record</li></ul>")));
  EXPECT_TRUE(static_cast<QTextEdit*>(html.get())->toPlainText().startsWith("Play level 1"));
}

namespace {

std::string repeated(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A list's indent is its depth of nesting, so the largest indent over all blocks is the deepest
// list. A document without lists gives 0.
int deepestList(QTextDocument* doc) {
  int deepest = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    if (b.textList()) deepest = std::max(deepest, b.textList()->format().indent());
  return deepest;
}

}  // namespace

// Texts that Qt's rich-text layout takes seconds or for ever to lay out (nested tables grow
// exponentially, a long text linearly, all on the GUI thread) are shown as a screen needs them:
// no table, no deep nesting, no more text than a screen shows, the whole one click away.
TEST(Instructions, HostileTextsAreFlattenedAndCutWithTheWholeOneClickAway) {
  struct Case {
    const char* name;
    std::string text;
    const char* kept;  // a text that must still show
    bool cut;
  };
  // The sizes aim at different costs: deep nesting around one short word must be flattened but not
  // cut, while a long text must be cut even when it has no space to break at. 200,000 times "word
  // " is 1,000,000 characters.
  const Case cases[] = {
      {"tables nested 25 deep",
       "<p>t</p>" + repeated("<table><tr><td>", 25) + "deep" + repeated("</td></tr></table>", 25), "deep", false},
      {"a table of rows and cells",
       "<p>Steps</p><table><tr><td>one</td><td>two</td></tr><tr><td>three</td></tr></table>", "one two", false},
      {"lists nested 5000 deep", "<p>l</p>" + repeated("<ul><li>", 5000) + "deep", "deep", false},
      {"spans nested 20000 deep", "<p>" + repeated("<span style=\"font-size:90px\">", 20000) + "deep</p>", "deep",
       false},
      {"bold nested 3000 deep", "<p>" + repeated("<b><i>", 3000) + "deep</p>", "deep", false},
      {"1 MB of words", "<p>" + repeated("word ", 200000) + "</p>", "word word", true},
      {"1 MB of plain words", repeated("word ", 200000), "word word", true},
      {"1 MB without a space", "<p>" + repeated("x", 1 << 20) + "</p>", "xxxx", true},
      {"1 MB without a space, plain", repeated("x", 1 << 20), "xxxx", true},
      {"1 MB of small tables", "<p>t</p>" + repeated("<table><tr><td>x</td></tr></table>", 30000), "x", true},
      {"1 MB of paragraphs", repeated("<p>x</p>", 130000), "x", true},
      {"4 MB of words", "<p>" + repeated("word ", 800000) + "</p>", "word word", true},
      {"an unclosed comment and script",
       "<p>seen</p><!-- " + repeated("hidden ", 1000) + "<script>" + repeated("x", 100), "seen", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> widget(instructionWidget(c.text));
    // An uncut text gives the text view itself, a cut one a container with the view and the button
    // in it. findChild() looks at descendants only, so the widget's own name is checked first.
    auto* view = widget->objectName() == "instructions" ? static_cast<QTextEdit*>(widget.get())
                                                        : widget->findChild<QTextEdit*>("instructions");
    ASSERT_TRUE(view);
    QTextDocument* doc = view->document();
    // Qt represents a table as a frame, so any table left in the document would appear among the
    // root's child frames.
    EXPECT_TRUE(doc->rootFrame()->childFrames().isEmpty()) << "a table is laid out";
    EXPECT_LE(deepestList(doc), rich_text::kMaxNesting);
    // The margin of 2000 lets the cut fall a little past the screen's bound.
    EXPECT_LE(doc->characterCount(), rich_text::kScreenChars + 2000);
    EXPECT_TRUE(view->toPlainText().contains(QString::fromUtf8(c.kept))) << view->toPlainText().left(200).toStdString();
    auto* more = widget->findChild<CustomButton*>("instructionsShowAll");
    // The button has to be missing as well when nothing was cut, not merely present when something
    // was.
    EXPECT_EQ(more != nullptr, c.cut);
  }
}

// "Show all instructions" opens the whole text, every word of it, in a viewer of its own.
TEST(Instructions, TheWholeLongTextIsOneClickAway) {
  // Different words at the start and the end show that neither was lost, and the count of "word"
  // covers the middle.
  const std::string text = "<p>Start here.</p><p>" + repeated("word ", 200000) + "</p><p>The end.</p>";
  QWidget page;
  auto* widget = instructionWidget(text, &page);
  page.resize(900, 600);
  page.show();
  auto* more = widget->findChild<CustomButton*>("instructionsShowAll");
  ASSERT_TRUE(more);
  // A child counts as visible only while its window is shown, so this holds only after
  // page.show().
  EXPECT_TRUE(more->isVisible());
  EXPECT_EQ(more->text(), "Show all instructions");
  QTest::mouseClick(more, Qt::LeftButton);
  // The click has returned while the dialog is still open, so opening it must not block; a modal
  // exec() would hang the test at the click.
  auto* dialog = page.findChild<QDialog*>("wholeInstructions");
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  auto* whole = dialog->findChild<QPlainTextEdit*>("wholeInstructionsText");
  ASSERT_TRUE(whole);
  const QString shown = whole->toPlainText();
  EXPECT_TRUE(shown.startsWith("Start here."));
  EXPECT_TRUE(shown.trimmed().endsWith("The end."));
  EXPECT_EQ(shown.count("word"), 200000);
  auto* close = dialog->findChild<CustomButton*>("wholeInstructionsClose");
  ASSERT_TRUE(close);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
}

TEST(Instructions, RichTextLoadsNoResources) {
  // An image from the disk and from the network: neither may be read.
  std::unique_ptr<QWidget> view(
      instructionWidget(std::string("<p>Look <img src=\"file://" VORLA_SOURCE_DIR "/assets/images/app_icon.png\"> "
                                    "<img src=\"http://127.0.0.1:9/x.png\"></p>")));
  auto* edit = static_cast<QTextEdit*>(view.get());
  // resource() asks the document to load what it does not hold yet, so an invalid result for a
  // file named by its full path shows that loading is refused.
  const QVariant local = edit->document()->resource(QTextDocument::ImageResource,
                                                    QUrl("file://" VORLA_SOURCE_DIR "/assets/images/app_icon.png"));
  EXPECT_FALSE(local.isValid());
  edit->resize(400, 200);
  edit->show();
  // Lets the view be laid out and painted, when a document would ask for its pictures, before the
  // second check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(
      edit->document()
          ->resource(QTextDocument::ImageResource, QUrl("file://" VORLA_SOURCE_DIR "/assets/images/app_icon.png"))
          .isValid());
}

TEST(TabController, ReportsOncePerSettledChange) {
  TabController c(3, 0);
  EXPECT_FALSE(c.animateTo(0));  // already there
  EXPECT_TRUE(c.animateTo(2));
  EXPECT_FALSE(c.animateTo(2));  // already heading there
  // The index stays at the old tab while the change is under way. settle() moves it and returns
  // the new index once; a second call has nothing to report.
  EXPECT_EQ(c.index(), 0);
  EXPECT_EQ(c.settle(), std::optional<int>(2));
  EXPECT_EQ(c.settle(), std::nullopt);
  EXPECT_FALSE(c.animateTo(3));  // out of range
  // An initial index past the end is brought back to the last tab: 7 of 2 tabs becomes 1.
  EXPECT_EQ(TabController(2, 7).index(), 1);
}

TEST(CustomTabScreens, TapAndNewInitialIndexReportOnceAfterTheAnimation) {
  std::vector<int> reports;
  CustomTabScreens tabs({"Home", "Playtests", "Studios"}, {new QLabel("a"), new QLabel("b"), new QLabel("c")}, 0, true,
                        [&](QWidget*, int i) { reports.push_back(i); });
  tabs.resize(600, 400);
  tabs.show();
  // Jumps to the end of the animation, so the change is completed without waiting for real time to
  // pass.
  auto finish = [&] { tabs.animation()->setCurrentTime(tabs.animation()->duration()); };

  QTest::mouseClick(tabs.strip(), Qt::LeftButton, {}, tabs.tabRect(1).center());
  EXPECT_TRUE(reports.empty());  // not during the animation
  finish();
  EXPECT_EQ(reports, std::vector<int>{1});

  QTest::mouseClick(tabs.strip(), Qt::LeftButton, {}, tabs.tabRect(1).center());  // unchanged
  // The tap on the current tab just above starts no change, so this is the only one that finish()
  // completes.
  tabs.setInitialIndex(2);
  finish();
  // Passing the index that is already current must not report again: the list still has just 1 and
  // 2.
  tabs.setInitialIndex(2);  // the same rebuild again
  EXPECT_EQ(reports, (std::vector<int>{1, 2}));
  EXPECT_EQ(tabs.pages()->currentIndex(), 2);

  // Keyboard: Left moves the focus, Enter selects it.
  tabs.strip()->setFocus();
  // The focus starts on the current tab, 2, so Left brings it to 1. The arrow alone selects
  // nothing; the report comes from Enter.
  QTest::keyClick(tabs.strip(), Qt::Key_Left);
  QTest::keyClick(tabs.strip(), Qt::Key_Return);
  finish();
  EXPECT_EQ(reports, (std::vector<int>{1, 2, 1}));
}

// The false argument collapses the pages, yet the initial index 1 is still kept by the controller.
// The null callback is accepted here.
TEST(CustomTabScreens, CollapsedShowsOnlyTheStrip) {
  CustomTabScreens tabs({"A", "B"}, {new QLabel("a"), new QLabel("b")}, 1, false, nullptr);
  tabs.resize(400, 300);
  tabs.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(tabs.pages()->height(), 0);
  EXPECT_EQ(tabs.controller().index(), 1);
}

TEST(LblWidget, StarUnlessHidden) {
  std::unique_ptr<QWidget> starred(lblWidget(nullptr, "Country"));
  // The third argument leaves out the star; the label's text stays as it is.
  std::unique_ptr<QWidget> plain(lblWidget(nullptr, "Country", true));
  EXPECT_NE(starred->findChild<QWidget*>("star"), nullptr);
  EXPECT_EQ(plain->findChild<QWidget*>("star"), nullptr);
  EXPECT_EQ(plain->findChild<QLabel*>("label")->text(), "Country");
}

TEST(Invitations, JoinRunsTheCallback) {
  // Both widgets add to one counter, so 2 means that each button ran its callback once.
  int joins = 0;
  JoinVorlaHome home([&] { ++joins; });
  VorlaInvite invite([&] { ++joins; });
  QTest::mouseClick(home.joinButton(), Qt::LeftButton);
  QTest::mouseClick(invite.joinButton(), Qt::LeftButton);
  EXPECT_EQ(joins, 2);
}
