#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "app/playtest/widgets/request_details_banner.h"

namespace {

PlaytestDetailsState withGame(const std::string& project) {
  PlaytestRequestDetail r;
  r.projectName = project;
  r.requestType = RequestType::playtest;
  PlaytestGame game;
  game.name = "Stellar Drift";
  r.game = game;
  PlaytestDetailsState s;
  s.response = PlaytestItem{PlaytestResponse{}, r};
  return s;
}

}  // namespace

// The screen renders on every progress report of an upload: the banner keeps its widgets (and
// its picture) until what it shows changes.
TEST(RequestDetailsBannerView, BuiltAgainOnlyWhenItsContentChanges) {
  RequestDetailsBanner banner;
  PlaytestDetailsState s = withGame("Skyward");
  banner.setState(s);
  QPointer<QLabel> project = banner.findChildren<QLabel*>()[0];
  ASSERT_EQ(project->text(), "Skyward");

  s.allUploads =
      nlohmann::ordered_json{{"812", nlohmann::ordered_json::array({{{"path", "/c1.mp4"}, {"progress", "30%"}}})}};
  banner.setState(s);
  EXPECT_FALSE(project.isNull()) << "a state that changes nothing in the banner built it again";

  banner.setState(withGame("Skyward II"));
  EXPECT_TRUE(project.isNull());
  bool renamed = false;
  for (QLabel* l : banner.findChildren<QLabel*>()) renamed |= l->text() == "Skyward II";
  EXPECT_TRUE(renamed);
}
