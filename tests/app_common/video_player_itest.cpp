#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/common/display_components.h"

// libmpv plays the test bed's short clip over http and reaches "playing", with its controls
// under the picture; a file address is refused before any player exists.
TEST(VideoPlayerSmoke, PlaysAClipServedOverHttp) {
  const char* clip = std::getenv("VORLA_MEDIA_CLIP_URL");
  if (!clip) GTEST_SKIP() << "needs the test bed (VORLA_MEDIA_CLIP_URL)";
  VideoPlayerComponent player(clip, YouTubeHosts{"https://t.test", "https://w.test"});
  player.resize(320, 240);
  player.show();
  ASSERT_NE(player.player(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == VideoPlayerComponent::State::playing; }, 20000))
      << "state " << int(player.state());
  // The controls sit under the picture, not over its bottom.
  auto* controls = player.findChild<QWidget*>("VideoControls");
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(controls->isVisible());
  const QRect picture = player.player()->widget()->geometry();
  EXPECT_EQ(picture.top(), 0);
  EXPECT_EQ(picture.bottom() + 1, controls->geometry().top());
  EXPECT_EQ(controls->geometry().bottom(), player.height() - 1);
  player.togglePause();
  EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == VideoPlayerComponent::State::paused; }, 10000));
}

TEST(VideoPlayerSmoke, AStreamThatFailsShowsTheErrorPlaceholder) {
  const char* base = std::getenv("VORLA_SERVICE_URL");
  if (!base) GTEST_SKIP() << "needs the test bed (VORLA_SERVICE_URL)";
  VideoPlayerComponent player(std::string(base) + "media/missing.mp4",
                              YouTubeHosts{"https://t.test", "https://w.test"});
  player.resize(320, 240);
  player.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return player.state() == VideoPlayerComponent::State::failed; }, 20000));
}
