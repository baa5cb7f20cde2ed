/*
 * Checks the page that asks for headphones before a playtest: first the free functions that choose
 * its main button, then the page in a real navigator. The fixture puts a login page at the bottom
 * of the stack, opens the page above it and keeps what it returns in `result_`. A test presses the
 * main button and reads both the result and the names left on the stack, which together tell
 * whether the page closed, led on or stayed. The headset is a fake, given a state before opening
 * or reporting a change afterwards.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/request_details_banner.h"
#include "app/practice/pages/connect_headphones_page.h"
#include "app_local/support/scratch_store.h"
#include "support/practice_fakes.h"

using connect_headphones::Mandatory;

TEST(ConnectHeadphonesModel, MainButtonTable) {
  struct Case {
    bool connected;
    Mandatory mandatory;
    const char* label;
    bool active, proceeds;
  };
  // A connected headset gives an active "Next" whatever the request says. Without one, `no` gives
  // "Skip", while `yes` and `unknown` both give an inactive "Next" and differ in `proceeds`:
  // {false, unknown} is not active and yet leads on.
  const Case cases[] = {
      {true, Mandatory::yes, "Next", true, true},     {true, Mandatory::no, "Next", true, true},
      {true, Mandatory::unknown, "Next", true, true}, {false, Mandatory::no, "Skip", true, true},
      {false, Mandatory::yes, "Next", false, false},  {false, Mandatory::unknown, "Next", false, true},
  };
  for (const Case& c : cases) {
    const auto b = connect_headphones::mainButton(c.connected, c.mandatory);
    EXPECT_EQ(b.label, c.label);
    EXPECT_EQ(b.active, c.active);
    EXPECT_EQ(b.proceeds, c.proceeds);
  }
  // Unknown covers two cases: an item with no request at all, and a request whose flag nobody has
  // set. An unset flag must not read as "no", or the button would offer "Skip".
  PlaytestItem item;
  EXPECT_EQ(connect_headphones::headphonesMandatory(item), Mandatory::unknown);
  item.response.emplace();
  item.request.emplace();
  EXPECT_EQ(connect_headphones::headphonesMandatory(item), Mandatory::unknown);
  item.request->isHeadphonesMandatory = true;
  EXPECT_EQ(connect_headphones::headphonesMandatory(item), Mandatory::yes);
}

namespace {

PlaytestItem playtest(bool mandatory) {
  PlaytestItem item;
  item.response.emplace().id = 314;
  auto& r = item.request.emplace();
  r.id = 27;
  r.isMock = true;
  r.projectName = "Skyward Drift";
  r.isHeadphonesMandatory = mandatory;
  return item;
}

class ConnectHeadphones : public testing_support::ScratchStore {
 protected:
  void SetUp() override {
    // The base set-up comes first: `navigator()` goes through `graph_`, which this class inherits.
    ScratchStore::SetUp();
    navigator().attach(&host_);
    navigator().pushNamedAndRemoveAll("LoginPage");
  }
  Navigator& navigator() { return graph_->services().navigator(); }
  // Opens the page over the login page (a route without arguments stands in for the one whose
  // session state only the playtest feature builds); `result_` hears what it returns.
  ConnectHeadphonesPage* open(std::optional<PlaytestItem> item) {
    PracticeServices services = fakes_.services();
    services.prefs = &prefs();
    services.navigator = &navigator();
    auto* page = new ConnectHeadphonesPage(std::move(item), services);
    // The builder hands out the page made above, not a new one, so each `open()` is good for a
    // single push of this name.
    navigator().registerPage("StudioPage", [page](const QVariantMap&) { return page; });
    navigator().pushNamed("StudioPage", QVariant(), [this](const QVariant& r) { result_ = r; });
    QCoreApplication::processEvents();
    return page;
  }

  testing_support::PracticeFakes fakes_;
  QWidget host_;
  std::optional<QVariant> result_;
};

}  // namespace

TEST_F(ConnectHeadphones, FollowsTheHeadsetAndSkipsAnAcceptedNda) {
  // The acceptance is stored under the response's id, 314, and not the request's, 27. It has to be
  // in the store before the button is pressed, hence the await.
  testing_support::await(prefs().setNdaSignedForRequest(true, "314"));
  auto* page = open(playtest(true));
  EXPECT_FALSE(page->connected());
  QTest::mouseClick(page->mainButton(), Qt::LeftButton);  // mandatory and not connected: nothing
  EXPECT_FALSE(result_.has_value());
  fakes_.headset.report(HeadsetState::connected);
  EXPECT_TRUE(page->connected());
  EXPECT_EQ(page->mainButton()->text(), "Next");
  QTest::mouseClick(page->mainButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result_.has_value(); }, 2000));
  EXPECT_EQ(result_->toString(), "accepted");
  EXPECT_EQ(navigator().pages(), std::vector<std::string>{"LoginPage"});
}

TEST_F(ConnectHeadphones, LeadsThroughTheNdaPageAndReturnsItsResult) {
  auto* page = open(playtest(false));
  EXPECT_EQ(page->mainButton()->text(), "Skip");
  QTest::mouseClick(page->mainButton(), Qt::LeftButton);
  // Nothing was stored as signed for response 314, so this time the NDA page comes between.
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigator().pages().back() == "PlaytestNdaPage"; }, 2000));
  const QVariantMap args = navigator().currentRoute()->arguments();
  EXPECT_EQ(args.value("responseId").toString(), "314");
  EXPECT_EQ(args.value("reqId").toLongLong(), 27);
  EXPECT_EQ(args.value("isMock").toBool(), true);
  EXPECT_EQ(args.value("title").toString(), "Skyward Drift");
  // Stands in for the tester accepting. One pop empties two levels: the NDA page goes, and the
  // page under it passes the result on and closes too, which leaves the login page.
  navigator().pop(QString("accepted"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return result_.has_value(); }, 2000));
  EXPECT_EQ(result_->toString(), "accepted");
  EXPECT_EQ(navigator().pages(), std::vector<std::string>{"LoginPage"});
}

TEST_F(ConnectHeadphones, APlaytestWithoutRequestCannotLeadOn) {
  // With the headset connected the button would otherwise lead on, so the missing request is what
  // holds the page here.
  fakes_.headset.current = HeadsetState::connected;
  PlaytestItem item;
  item.response.emplace().id = 314;
  auto* page = open(item);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->connected(); }, 2000));
  QTest::mouseClick(page->mainButton(), Qt::LeftButton);
  // Lets a queued navigation happen, if there were one, before the checks that nothing did.
  QCoreApplication::processEvents();
  EXPECT_FALSE(result_.has_value());
  EXPECT_EQ(navigator().pages().back(), "StudioPage");
}

// Under the logo the page shows the playtest's banner: its 94×94 game picture beside the
// project name, as the details screen draws it.
TEST_F(ConnectHeadphones, ShowsTheRequestBannerWithItsPicture) {
  PlaytestItem item = playtest(true);
  item.request->game.emplace().name = "Cloud Harbor";
  auto* page = open(item);
  page->resize(720, 800);
  QWidget* banner = page->findChild<QWidget*>("RequestBanner");
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(qobject_cast<RequestDetailsBanner*>(banner), nullptr);
  QStringList texts;
  for (auto* l : banner->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("Skyward Drift")) << texts.join(", ").toStdString();
  EXPECT_TRUE(texts.contains("Cloud Harbor")) << texts.join(", ").toStdString();
  auto* picture = banner->findChild<NetworkImageView*>();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->size(), QSize(94, 94));
}
