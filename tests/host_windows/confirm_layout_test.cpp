#include "windows/vorla_recorder/confirm_layout.h"

#include <gtest/gtest.h>

namespace {

struct LayoutCase {
  const char* name;
  ConfirmLayout layout;
  int height;
  const char* title;
  bool taskBlock;
  const char* count;
  // A point inside each button and the role and text it maps to.
  UnitPoint leftPoint;
  ConfirmRole leftRole;
  const char* leftText;
  UnitPoint rightPoint;
  ConfirmRole rightRole;
  const char* rightText;
  ConfirmButtonStyle rightStyle;
};

TEST(ConfirmLayout, LayoutAndButtonMappingPerWindowAndTaskCount) {
  const LayoutCase cases[] = {
      {"pause",
       PauseConfirmLayout(),
       300,
       "YOU SURE WANT TO PAUSE?",
       false,
       "",
       {30, 224},
       ConfirmRole::Cancel,
       "Continue Playtest",
       {589, 271},
       ConfirmRole::Confirm,
       "Pause",
       ConfirmButtonStyle::PurplePill},
      {"stop n=0",
       StopConfirmLayout(0),
       300,
       "YOU SURE WANT TO STOP?",
       false,
       "",
       {100, 250},
       ConfirmRole::Cancel,
       "Continue Playtest",
       {370, 224},
       ConfirmRole::Stop,
       "Stop",
       ConfirmButtonStyle::RedPill},
      {"stop n=-3",
       StopConfirmLayout(-3),
       300,
       "YOU SURE WANT TO STOP?",
       false,
       "",
       {100, 250},
       ConfirmRole::Cancel,
       "Continue Playtest",
       {500, 250},
       ConfirmRole::Stop,
       "Stop",
       ConfirmButtonStyle::RedPill},
      {"stop n=2",
       StopConfirmLayout(2),
       400,
       "WANT TO END THE PLAYTEST?",
       true,
       "2",
       {219, 371},
       ConfirmRole::Stop,
       "Stop Recording",
       {230, 324},
       ConfirmRole::MarkComplete,
       "Mark as complete",
       ConfirmButtonStyle::PurplePill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.layout.width, 620);
    EXPECT_EQ(c.layout.height, c.height);
    EXPECT_EQ(c.layout.title, c.title);
    EXPECT_EQ(c.layout.hasTaskBlock, c.taskBlock);
    EXPECT_EQ(c.layout.countText, c.count);
    const ConfirmButton* left = c.layout.buttonAt(c.leftPoint);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->role, c.leftRole);
    EXPECT_EQ(left->text, c.leftText);
    EXPECT_EQ(left->style, ConfirmButtonStyle::Text);
    const ConfirmButton* right = c.layout.buttonAt(c.rightPoint);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->role, c.rightRole);
    EXPECT_EQ(right->text, c.rightText);
    EXPECT_EQ(right->style, c.rightStyle);
    EXPECT_TRUE(right->bold);
    EXPECT_FALSE(left->bold);
  }
  // The tall stop window offers no way to carry on without stopping or marking complete.
  const ConfirmLayout tall = StopConfirmLayout(2);
  EXPECT_NE(tall.left.text, "Continue Playtest");
  EXPECT_NE(tall.right.text, "Continue Playtest");
  EXPECT_EQ(tall.tasksLabel, "Tasks Remaining");
  EXPECT_EQ(tall.hint,
            "You haven't completed the tasks. Complete the tasks to complete the playtest and earn rewards.");
}

TEST(ConfirmLayout, EverythingOutsideTheButtonsDrags) {
  const ConfirmLayout pause = PauseConfirmLayout();
  for (UnitPoint p : {UnitPoint{10, 10}, UnitPoint{300, 150}, UnitPoint{260, 230}, UnitPoint{590, 250},
                      UnitPoint{400, 272}, UnitPoint{365, 250}}) {
    EXPECT_EQ(pause.buttonAt(p), nullptr) << p.x << "," << p.y;
  }
  const ConfirmLayout tall = StopConfirmLayout(5);
  // The gap between "Stop Recording" and "Mark as complete", and the short layout's buttons.
  EXPECT_EQ(tall.buttonAt({225, 340}), nullptr);
  EXPECT_EQ(tall.buttonAt({100, 250}), nullptr);
}

TEST(ConfirmLayout, PlacementScalesCentresAndKeepsOnlyTheStopWindowInside) {
  // 144 DPI: 930 x 450 device pixels, centred in the monitor's work area.
  const UnitRect hiDpi = ConfirmPlacement(PauseConfirmLayout(), 144, UnitRect{0, 0, 2880, 1560}, {}, false);
  EXPECT_EQ(hiDpi, (UnitRect{975, 555, 975 + 930, 555 + 450}));

  // A second monitor to the right, 96 DPI.
  const UnitRect right = ConfirmPlacement(StopConfirmLayout(1), 96, UnitRect{1920, 0, 3840, 1040}, {}, true);
  EXPECT_EQ(right, (UnitRect{1920 + 650, 320, 1920 + 650 + 620, 720}));

  // A work area lower than the window: the stop window starts at its top, the pause window is
  // centred above it.
  const UnitRect low{100, 50, 1000, 250};
  EXPECT_EQ(ConfirmPlacement(StopConfirmLayout(2), 96, low, {}, true).top, 50);
  EXPECT_EQ(ConfirmPlacement(StopConfirmLayout(0), 96, low, {}, true).top, 50);
  EXPECT_EQ(ConfirmPlacement(PauseConfirmLayout(), 96, low, {}, false).top, 50 + (200 - 300) / 2);
  // Narrower than the window: the stop window starts at the left edge.
  EXPECT_EQ(ConfirmPlacement(StopConfirmLayout(0), 96, UnitRect{0, 0, 500, 1000}, {}, true).left, 0);
  EXPECT_LT(ConfirmPlacement(PauseConfirmLayout(), 96, UnitRect{0, 0, 500, 1000}, {}, false).left, 0);

  // Unknown monitor: the window keeps its place and takes its scaled size.
  EXPECT_EQ(ConfirmPlacement(PauseConfirmLayout(), 192, std::nullopt, {7, 9}, false),
            (UnitRect{7, 9, 7 + 1240, 9 + 600}));
}

TEST(UnitRect, ClampIntoWorkAreaMovesUpAndLeftButKeepsTopLeftInside) {
  const UnitRect work{0, 0, 1920, 1040};
  // Near the bottom: moved up so the whole panel stays inside.
  EXPECT_EQ(ClampIntoWorkArea({1660, 1000, 1900, 1196}, work), (UnitRect{1660, 844, 1900, 1040}));
  // Past the right edge: moved left.
  EXPECT_EQ(ClampIntoWorkArea({1800, 20, 2040, 84}, work), (UnitRect{1680, 20, 1920, 84}));
  // Inside: unchanged.
  EXPECT_EQ(ClampIntoWorkArea({100, 100, 340, 164}, work), (UnitRect{100, 100, 340, 164}));
  // Taller than the area: the top stays at the area's top.
  EXPECT_EQ(ClampIntoWorkArea({0, 500, 240, 1700}, work).top, 0);
}

}  // namespace
