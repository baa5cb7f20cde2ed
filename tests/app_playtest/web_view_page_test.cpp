/*
 * Tests the web view page of the playtest app: first its pure helpers, then the page itself inside
 * a real navigator. The fixture registers the pages with a fake window host and a hand-driven
 * clock, so a test moves a page on by reporting a closed window, emitting a socket notification,
 * advancing time or sending input. What comes out is read in two places: the method calls the host
 * received, and the results that popped pages hand back. Work that is queued rather than immediate
 * needs a settle() before either is checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/common/form_controls.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/playtest/playtest_pages.h"
#include "app_local/support/scratch_store.h"
#include "support/web_host_fake.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using web_view::submissionResult;

namespace {

// The default request id has no effect on a page opened without a request; a page opened for one
// compares it with its own.
NotificationData notification(int64_t type, std::string body, int64_t requestId = 5) {
  NotificationData n;
  n.customData.type = type;
  n.customData.id = requestId;
  n.body = std::move(body);
  return n;
}

}  // namespace

TEST(WebViewModel, SubmissionTable) {
  struct Case {
    int64_t type;
    const char* body;
    int64_t notifiedRequest;
    std::optional<int64_t> pageRequest;
    std::optional<QString> result;
  };
  // The body takes precedence over the type: 27 alone gives "screener_submitted", but 27 with the
  // body "survey_submitted" gives "submitted", and that body is enough even for type 2. An empty
  // result means the notification is not a submission for this page.
  const Case cases[] = {
      {13, "anything", 5, std::nullopt, QString("submitted")},
      {2, "survey_submitted", 5, std::nullopt, QString("submitted")},
      {27, "", 5, std::nullopt, QString("screener_submitted")},
      {27, "survey_submitted", 5, std::nullopt, QString("submitted")},
      {12, "played", 5, std::nullopt, std::nullopt},
      // A survey page closes on its own request's submission only.
      {13, "", 5, 5, QString("submitted")},
      {13, "", 6, 5, std::nullopt},
      {27, "", 6, 5, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(submissionResult(notification(c.type, c.body, c.notifiedRequest), c.pageRequest), c.result)
        << c.type << " " << c.body;
}

TEST(WebViewModel, OpenArgumentsAndAddresses) {
  web_view::Arguments a;
  a.url = "https://forms.example/Report.PDF?x=1";
  auto map = web_view::openArguments(a, 3);
  EXPECT_EQ(map.at("url"), engine::EncodableValue("https://forms.example/Report.PDF?x=1"));
  EXPECT_EQ(map.at("title"), engine::EncodableValue("Vorla"));
  EXPECT_EQ(map.at("windowId"), engine::EncodableValue(int64_t{3}));
  // Unset sizes are left out of the map altogether, not sent as zero.
  EXPECT_FALSE(map.count("width") || map.count("height"));
  a.title = "Support";
  a.width = 480;
  a.height = 700;
  map = web_view::openArguments(a, 4);
  EXPECT_EQ(map.at("title"), engine::EncodableValue("Support"));
  EXPECT_EQ(map.at("width"), engine::EncodableValue(int64_t{480}));
  EXPECT_EQ(map.at("height"), engine::EncodableValue(int64_t{700}));

  for (const char* ok : {"https://studio.example/freshWidget", "HTTP://x.example/a"})
    EXPECT_TRUE(web_view::isOpenable(ok)) << ok;
  for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://x.example/", "https://", "/tmp/a"})
    EXPECT_FALSE(web_view::isOpenable(bad)) << bad;
  EXPECT_EQ(web_view::greeting(std::nullopt), "Hi !");
  EXPECT_EQ(web_view::greeting("mira"), "Hi mira!");
}

namespace {

class WebViewPageTest : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    ScratchStore::SetUp();
    // The root's services over the test's host and clock; no session controller.
    registerPlaytestPages(navigator(), [this] {
      // The inner lambda's reference binds to the services object itself, not to this local name,
      // so makeApi can still be called after the factory has returned, as long as graph_ lives.
      main::AppServices& root = graph_->services();
      return PlaytestServices{.prefs = *root.prefs(),
                              .navigator = root.navigator(),
                              .messenger = host_.messenger(),
                              .recorder = host_.recorder(),
                              .clock = clock_,
                              .socket = root.socket(),
                              .connectivity = root.connectivity(),
                              .api = [&root] { return root.makeApi(); }};
    });
    navigator().attach(&root_);
    root_.resize(1280, 800);
    root_.show();
    // A base route has to lie under the tested page, so that popping it leaves a current page.
    navigator().pushNamedAndRemoveAll("LoginPage");
  }
  void TearDown() override {
    // Clearing the routes and settling before the base tears down lets the pages finish their
    // closing work while the services and the host still exist.
    navigator().pushNamedAndRemoveAll("LoginPage");
    settle();
    ScratchStore::TearDown();
  }
  Navigator& navigator() { return graph_->services().navigator(); }
  SocketService& socket() { return *graph_->services().socket(); }
  static void settle() { testing_support::WebHostFake::settle(); }

  // The callback adds one entry for each pop of a page opened here, so the size of results_ counts
  // pops. Returns null when the page on top is not a WebViewPage.
  WebViewPage* open(QVariantMap arguments) {
    navigator().pushNamed("WebviewPage", arguments, [this](const QVariant& r) { results_.push_back(r); });
    settle();
    return qobject_cast<WebViewPage*>(navigator().currentPage());
  }
  WebViewPage* openSurvey(std::optional<int64_t> requestId = std::nullopt) {
    QVariantMap args{{"url", "https://forms.example/s/1"}, {"isSurvey", true}};
    if (requestId) args["requestId"] = qlonglong(*requestId);
    return open(args);
  }

  // The host and the clock outlive the pages.
  testing_support::WebHostFake host_;
  ManualClock clock_;
  // Members are destroyed in reverse order, so this window and the pages parented to it go before
  // the clock and the host declared above it.
  QWidget root_;
  std::vector<QVariant> results_;
};

}  // namespace

TEST_F(WebViewPageTest, ClosedWindowPopsWithoutResultAfterTheDelay) {
  auto* page = openSurvey();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(host_.methods(), std::vector<std::string>{"openWebView"});
  host_.closed(host_.lastWindowId());
  EXPECT_TRUE(page->windowClosed());
  // Pins the delay at exactly 8000 ms: nothing has popped at 7999, and one more millisecond pops
  // the page.
  clock_.advance(std::chrono::milliseconds(7999));
  EXPECT_TRUE(results_.empty());
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].isValid());
  settle();
  // The page asks the host to close even though the host itself reported the window as closed.
  EXPECT_EQ(host_.methods().back(), "closeWebView");
}

TEST_F(WebViewPageTest, SubmissionWithinTheDelayPopsWithTheResultOnce) {
  openSurvey(5);
  host_.closed(host_.lastWindowId());
  clock_.advance(std::chrono::seconds(5));
  emit socket().notificationStream(notification(13, "", 6));  // another request's survey
  EXPECT_TRUE(results_.empty());
  emit socket().notificationStream(notification(13, "", 5));
  // A second matching submission, which alone would give "screener_submitted", must neither pop
  // again nor replace the first result.
  emit socket().notificationStream(notification(27, "", 5));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].toString(), "submitted");
  // This brings the clock to 15 s after the closing, well past the 8 s delay.
  clock_.advance(std::chrono::seconds(10));  // the cancelled timer pops nothing more
  settle();
  EXPECT_EQ(results_.size(), 1u);
  const auto methods = host_.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "closeWebView"), 1);
}

TEST_F(WebViewPageTest, ANewerPageOwnsTheChannelAndItsWindow) {
  auto* first = openSurvey();
  const int64_t firstWindow = host_.lastWindowId();
  auto* second = open({{"url", "https://studio.example/freshWidget"}, {"isSurvey", false}});
  const int64_t secondWindow = host_.lastWindowId();
  ASSERT_NE(firstWindow, secondWindow);
  // The host reports the replaced window's closing: not the newer page's window.
  host_.closed(firstWindow);
  EXPECT_FALSE(second->windowClosed());
  EXPECT_FALSE(first->windowClosed());
  // An older page going away leaves the newer one its handler and its window.
  const size_t before = host_.calls().size();
  // Deleted directly, not popped, so its callback adds nothing to results_; the single entry
  // checked below is the second page's.
  delete first;
  settle();
  EXPECT_EQ(host_.calls().size(), before);
  host_.closed(secondWindow);
  EXPECT_TRUE(second->windowClosed());
  clock_.advance(web_view::kCloseDelay);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].isValid());
}

TEST_F(WebViewPageTest, BackArrowClosesTheWindowEvenWhenClosingFails) {
  host_.failClose(true);
  auto* page = openSurvey();
  auto* back = page->findChild<CustomBackButton*>("WebViewBack");
  ASSERT_NE(back, nullptr);
  // Beside the arrow, the maker's logo drawn across its 90 x 30 box.
  auto* logo = page->findChild<QWidget*>("AppBarLogo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->size(), QSize(90, 30));
  const QImage picture = logo->grab().toImage();
  // Counts the columns holding at least one pixel that is not fully transparent. At a scale of 1
  // the picture is 90 columns wide, so a logo squeezed into a 30 x 30 square would reach 30 at
  // most and miss the 60 required.
  int drawnColumns = 0;
  for (int x = 0; x < picture.width(); ++x) {
    bool drawn = false;
    for (int y = 0; y < picture.height() && !drawn; ++y) drawn = qAlpha(picture.pixel(x, y)) > 0;
    drawnColumns += drawn;
  }
  EXPECT_GE(drawnColumns, 60);
  QTest::mouseClick(back, Qt::LeftButton);
  settle();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].isValid());
  EXPECT_EQ(host_.methods(), (std::vector<std::string>{"openWebView", "closeWebView"}));
}

TEST_F(WebViewPageTest, EscapeLeavesThePageAndClosesItsWindow) {
  root_.activateWindow();
  // Qt gives an application a focus widget only while one of its windows is active, and the key
  // press below is sent to that widget.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root_));
  open({{"url", "https://vorla.example/policies/playtester-privacy"}, {"isSurvey", false}, {"title", "Privacy"}});
  // The route is pushed as "WebviewPage", while the navigator lists the page as "WebViewPage".
  ASSERT_EQ(navigator().pages(), (std::vector<std::string>{"LoginPage", "WebViewPage"}));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(navigator().pages(), std::vector<std::string>{"LoginPage"});
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(host_.methods(), (std::vector<std::string>{"openWebView", "closeWebView"}));
}

TEST_F(WebViewPageTest, FailedOpenShowsAnErrorWithAWayBack) {
  host_.failOpen(true);
  auto* page = open({{"url", "https://studio.example/freshWidget"}, {"isSurvey", false}});
  ASSERT_TRUE(page->openFailed());
  auto* back = page->findChild<CustomButton*>("WebViewFailureBack");
  ASSERT_TRUE(back && back->isVisible());
  back->setFocus();
  QTest::keyClick(back, Qt::Key_Return);
  settle();
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(WebViewPageTest, OnlyWebAddressesReachTheHost) {
  auto* page = open({{"url", "file:///home/tester/.ssh/id_rsa"}, {"isSurvey", true}});
  EXPECT_TRUE(page->openFailed());
  // The address is refused before any call is made, so the host never sees an openWebView.
  EXPECT_TRUE(host_.methods().empty());
}

TEST_F(WebViewPageTest, APageThatCannotPopStillEndsItsSubscriptionAndWindow) {
  // The shell's support tab: built inside another page, never the top route.
  auto* tab = navigator().buildPage(
      "WebViewPage",
      {{"url", "https://studio.example/freshWidget"}, {"isSurvey", false}, {"width", 480}, {"height", 700}});
  // setParent() hides a widget, so show() has to follow it.
  tab->setParent(&root_);
  tab->show();
  settle();
  auto* page = qobject_cast<WebViewPage*>(tab);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(host_.calls().at(0).arguments.find("width")->as<int64_t>(), 480);
  // Type 0 means nothing by itself, so the body alone marks this as a submission, and the page was
  // given no request id to compare.
  emit socket().notificationStream(notification(0, "survey_submitted"));
  settle();
  EXPECT_FALSE(page->subscribed());
  EXPECT_EQ(host_.methods().back(), "closeWebView");
  EXPECT_EQ(navigator().currentPage()->objectName().isEmpty(), false);
  // The tab did not go through open(), so an entry here could only come from popping some other
  // page.
  EXPECT_TRUE(results_.empty());
  delete tab;
}

TEST_F(WebViewPageTest, GreetsTheStoredUser) {
  OnResponseCurrentUser user;
  user.user.username = "mira";
  // The save has to finish before the page opens, since the greeting is built from the stored
  // user.
  testing_support::await(prefs().saveUser(user));
  auto* page = open({{"url", "https://studio.example/freshWidget"}, {"isSurvey", false}});
  settle();
  EXPECT_EQ(page->greetingText(), "Hi mira!");
}

#pragma GCC diagnostic pop
