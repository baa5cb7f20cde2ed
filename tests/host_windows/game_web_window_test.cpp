/*
 * Checks the rules of GameWebWindow without a web engine: its geometry, the addresses it opens and
 * when it reports a window as closed. FakeBrowsers takes the place of the browser factory and
 * keeps a record of each window made. Opening and closing are posted to the GUI thread, and the
 * close callbacks then go to a held runner. The tests therefore drain the posted work first and
 * run the callbacks after it, mostly through settle().
 */
#include "windows/vorla_recorder/game_web_window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_windows/support/widget_test_support.h"

namespace {

// Browser windows that record what was asked of them and let the test close them as the user.
struct FakeBrowsers {
  struct Record {
    QString title;
    QRect geometry;
    QUrl url;
    bool alive = true;
    std::function<void()> onClosed;
  };
  // In order of creation. Each record is shared with its window, so it can still be read after the
  // window is destroyed.
  std::vector<std::shared_ptr<Record>> made;

  // The lambda captures this, so the FakeBrowsers has to outlive whatever holds the factory.
  platform::web::BrowserWindowFactory factory() {
    return [this]() -> std::unique_ptr<platform::web::BrowserWindow> {
      auto record = std::make_shared<Record>();
      made.push_back(record);
      return std::make_unique<Window>(record);
    };
  }
  int alive() const {
    int n = 0;
    for (const auto& r : made) n += r->alive;
    return n;
  }
  void userCloses(size_t i) {
    // Moved into a local before the call, so the handler stays alive while it runs even if it
    // destroys the window or a new handler is set.
    if (auto handler = std::move(made.at(i)->onClosed)) handler();
  }

  class Window : public platform::web::BrowserWindow {
   public:
    explicit Window(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    ~Window() override { r_->alive = false; }
    void open(const QString& title, const QRect& geometry, const QUrl& url) override {
      r_->title = title;
      r_->geometry = geometry;
      r_->url = url;
    }
    void close() override {
      // Takes the same path as userCloses(), so the object under test gets the same notice whoever
      // closes the window.
      if (auto handler = std::move(r_->onClosed)) handler();
    }
    void setClosedHandler(std::function<void()> h) override { r_->onClosed = std::move(h); }

   private:
    std::shared_ptr<Record> r_;
  };
};

TEST(GameWebWindow, GeometryDefaultsToFourFifthsCentred) {
  const QSize screen(1920, 1080);
  // A size of zero or less becomes four fifths of the screen, for width and height separately:
  // 1920 * 4 / 5 = 1536, which leaves (1920 - 1536) / 2 = 192 at the left.
  EXPECT_EQ(GameWebWindowGeometry(0, 0, screen), QRect(192, 108, 1536, 864));
  EXPECT_EQ(GameWebWindowGeometry(800, 0, screen), QRect(560, 108, 800, 864));
  EXPECT_EQ(GameWebWindowGeometry(-5, 600, screen), QRect(192, 240, 1536, 600));
  // Larger than the screen: centred all the same, starting off-screen.
  EXPECT_EQ(GameWebWindowGeometry(2000, 1200, screen), QRect(-40, -60, 2000, 1200));
}

TEST(GameWebWindow, OnlyWebAddressesOpen) {
  struct Case {
    std::u16string url;
    bool ok;
  };
  const Case cases[] = {
      {u"https://play.example.com/game?id=4", true},
      {u"http://127.0.0.1:8080/", true},
      {u"HTTPS://Example.com", true},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"vorla://deep/link", false},
      {u"ftp://example.com/x", false},
      {u"", false},
      {u"https://", false},
      {u"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWebAddress(c.url), c.ok) << QString::fromStdU16String(c.url).toStdString();
  }
}

class GameWebWindowCallbacks : public ::testing::Test {
 protected:
  FakeBrowsers browsers;
  HeldCallbacks held;
  // Declared after browsers and held, so it is destroyed before the two objects it uses.
  GameWebWindow window{browsers.factory(), held.runner()};
  int closes = 0;
  std::function<void()> countClose() {
    return [this] { ++closes; };
  }
  // The order matters: the posted work is what queues the callbacks, so running them first would
  // leave new ones waiting for the next call.
  void settle() {
    DrainPostedTasks();
    held.runAll();
  }
};

TEST_F(GameWebWindowCallbacks, UserCloseReportsOnceAndALaterCloseNothingMore) {
  window.Open(u"https://game.example.com/", u"", countClose(), 0, 0);
  settle();
  ASSERT_EQ(browsers.made.size(), 1u);
  // An empty title falls back to this one.
  EXPECT_EQ(browsers.made[0]->title, "Vorla");
  EXPECT_EQ(browsers.made[0]->url, QUrl("https://game.example.com/"));
  browsers.userCloses(0);
  settle();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(browsers.alive(), 0);
  window.Close();
  settle();
  EXPECT_EQ(closes, 1);
}

TEST_F(GameWebWindowCallbacks, CloseWithNothingOpenReportsNothing) {
  window.Close();
  settle();
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(browsers.made.empty());
}

TEST_F(GameWebWindowCallbacks, OpenReplacesThePreviousWindowAfterReportingItsClose) {
  std::vector<std::string> order;
  window.Open(
      u"https://a.example.com/", u"A", [&] { order.push_back("closed A"); }, 0, 0);
  settle();
  window.Open(
      u"https://b.example.com/", u"B", [&] { order.push_back("closed B"); }, 640, 480);
  // settle() would be too much here: A's callback has to stay held while the swap of windows is
  // checked.
  DrainPostedTasks();
  // A is gone before B is made, and its close is the first callback.
  ASSERT_EQ(browsers.made.size(), 2u);
  EXPECT_FALSE(browsers.made[0]->alive);
  EXPECT_EQ(browsers.made[1]->title, "B");
  EXPECT_EQ(browsers.made[1]->geometry.size(), QSize(640, 480));
  held.runAll();
  EXPECT_EQ(order, std::vector<std::string>{"closed A"});
  window.Close();
  settle();
  EXPECT_EQ(order, (std::vector<std::string>{"closed A", "closed B"}));
}

TEST_F(GameWebWindowCallbacks, CloseRightAfterOpenFromAnotherThreadNeverShowsAWindow) {
  std::thread platform([&] {
    window.Open(u"https://game.example.com/", u"", countClose(), 0, 0);
    window.Close();  // returns at once; nothing waits for the GUI thread
  });
  // This thread runs no events while it joins, so a call that waited for the GUI thread would hang
  // here. The open is still pending when the close overtakes it, which is why the factory is never
  // asked.
  platform.join();
  settle();
  EXPECT_TRUE(browsers.made.empty());
  EXPECT_EQ(closes, 1);  // the caller still hears that its window is gone
}

TEST_F(GameWebWindowCallbacks, RefusedAddressOpensNothingAndReportsItsClose) {
  window.Open(u"https://ok.example.com/", u"", nullptr, 0, 0);
  settle();
  window.Open(u"file:///home/user/secret.txt", u"", countClose(), 0, 0);
  settle();
  EXPECT_EQ(browsers.made.size(), 1u);
  EXPECT_EQ(browsers.alive(), 0);  // the previous window still closed, as every Open does
  EXPECT_EQ(closes, 1);
}

TEST_F(GameWebWindowCallbacks, DestroyingTheObjectClosesItsWindow) {
  auto owned = std::make_unique<GameWebWindow>(browsers.factory(), held.runner());
  owned->Open(u"https://game.example.com/", u"", countClose(), 0, 0);
  settle();
  owned.reset();
  // The callback runs when its GameWebWindow is already gone, so what was queued must not depend
  // on that object.
  settle();
  EXPECT_EQ(browsers.alive(), 0);
  EXPECT_EQ(closes, 1);
}

}  // namespace
