/*
 * Checks the naming and preview-size rules with made-up monitors and no display: one test feeds a
 * context monitor by monitor, the other tabulates PreviewHeight.
 */
#include <gtest/gtest.h>

#include "platform/capture/monitors.h"
#include "windows/vorla_recorder/screen_sources.h"

TEST(ScreenSources, NamesMonitorsInEnumerationOrder) {
  auto monitor = [](uint64_t id, bool primary) {
    platform::capture::MonitorInfo m;
    m.id = id;
    m.primary = primary;
    m.width = 1920;
    m.height = 1080;
    return m;
  };
  const auto left = monitor(601, false), main = monitor(602, true), right = monitor(603, false);

  ScreenSourcesContext context;
  EnumScreenSourcesProc(&left, context);
  EnumScreenSourcesProc(nullptr, context);  // information not readable: left out, not counted
  EnumScreenSourcesProc(&main, context);
  EXPECT_TRUE(EnumScreenSourcesProc(&right, context));
  ASSERT_EQ(context.list.size(), 3u);
  // The primary monitor takes no number, so the one after it is 2 and not 3.
  const std::pair<const char*, const char*> expected[] = {
      {"601", "Monitor 1 (Extended)"}, {"602", "Entire Screen"}, {"603", "Monitor 2 (Extended)"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(context.list[i].id, expected[i].first);
    EXPECT_EQ(context.list[i].name, expected[i].second);
    EXPECT_EQ(context.list[i].isPrimary, i == 1);
  }
}

TEST(ScreenSources, PreviewHeightIsTruncatedNotRounded) {
  struct Case {
    int width, height, expected;
  };
  // At 320 wide, 1366x768 gives 768 * 320 / 1366 = 179.9 and must stay 179. A zero or negative
  // width gives 0 instead of a division by zero or a negative height.
  const Case cases[] = {
      {1920, 1080, 180}, {1280, 1024, 256}, {2560, 1080, 135}, {1366, 768, 179}, {1365, 767, 179},
      {0, 1080, 0},      {1920, 0, 0},      {-1920, 1080, 0},  {100000, 1, 0},  // a sliver too thin for one row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewHeight(c.width, c.height, 320), c.expected) << c.width << "x" << c.height;
  }
}
