/*
 * Runs the screen listing and preview capture against a private X server painted in known colours,
 * then decodes each PNG and checks its size and a centre pixel. PrivateDisplay has to come first
 * in a test, since it points DISPLAY at the new server; declared before the painter, it is also
 * destroyed after it.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <map>

#include "capture/support/private_servers.h"
#include "capture/support/x_painter.h"
#include "windows/vorla_recorder/screen_sources.h"

namespace {

// Bytes that are no PNG, or no bytes at all, leave the image null, which callers check before they
// read a pixel.
QImage decode(const std::vector<uint8_t>& png) {
  QImage image;
  image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
  return image;
}

class ScreenSourcesDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  }
};

}  // namespace

TEST_F(ScreenSourcesDisplayTest, OneScreenIsTheEntireScreenWithA320By180Preview) {
  testsupport::PrivateDisplay screen(1920, 1080);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  painter.fill({0, 0, 1920, 1080, 0x2060a0});

  const auto sources = GetScreenSources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "Entire Screen");
  EXPECT_TRUE(sources[0].isPrimary);
  EXPECT_NE(std::stoull(sources[0].id), 0u);

  // Id 0 is accepted as well and, with this single screen, must give the same preview as the
  // listed id.
  for (const std::string& id : {std::string("0"), sources[0].id}) {
    const QImage preview = decode(CaptureMonitorPng(std::stoull(id), 320));
    ASSERT_FALSE(preview.isNull()) << id;
    EXPECT_EQ(preview.width(), 320);
    EXPECT_EQ(preview.height(), 180);
    EXPECT_EQ(preview.pixel(160, 90) & 0xffffff, 0x2060a0u);
  }
  EXPECT_TRUE(CaptureMonitorPng(424242, 320).empty()) << "unknown monitor";
}

TEST_F(ScreenSourcesDisplayTest, ExtendedMonitorsAreNumberedAndPreviewedOnTheirOwn) {
  // 640 + 1920 + 86 = 2646, so the three monitors stand side by side and fill the width.
  testsupport::PrivateDisplay screen(2646, 1080);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  painter.addMonitor("SIDE-A", 0, 0, 640, 480, false);
  painter.addMonitor("MAIN", 640, 0, 1920, 1080, true, true);
  painter.addMonitor("SIDE-B", 2560, 0, 86, 1080, false);
  painter.fill({0, 0, 640, 480, 0xaa0000});
  painter.fill({640, 0, 1920, 1080, 0x00aa00});
  painter.fill({2560, 0, 86, 1080, 0x0000aa});

  const auto sources = GetScreenSources();
  if (sources.size() < 3) GTEST_SKIP() << "this X server keeps no RandR monitors of a client's own";
  // The X server lists the primary monitor first.
  std::vector<std::string> names;
  for (const auto& s : sources) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Entire Screen", "Monitor 1 (Extended)", "Monitor 2 (Extended)"}));

  // Each preview shows its own monitor, scaled to 320 wide.
  std::map<uint32_t, QSize> seen;
  for (const auto& source : sources) {
    const QImage preview = decode(CaptureMonitorPng(std::stoull(source.id), 320));
    ASSERT_FALSE(preview.isNull()) << source.name;
    // Keyed by the centre colour, so a preview is matched to its monitor without relying on name
    // or order. If two previews showed the same area, one colour would be missing and its lookup
    // below would give an invalid QSize.
    seen[preview.pixel(160, preview.height() / 2) & 0xffffff] = preview.size();
  }
  EXPECT_EQ(seen[0xaa0000], QSize(320, 240));
  EXPECT_EQ(seen[0x00aa00], QSize(320, 180));
  EXPECT_EQ(seen[0x0000aa], QSize(320, 4018));  // 1080 / 86 * 320 = 4018.6
}
