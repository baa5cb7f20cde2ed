/*
 * Covers the two concept test pages and the rule for which sections appear. Pages are opened by
 * route through `open`, which collects in results_ what they hand back on closing, so a test
 * clicks, waits for the navigator and reads the last result. A stored NDA preference decides
 * whether the instructions lead on to the NDA page or return at once. The web view is also built
 * directly, with a callback as its opener, to see which address it passes on.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "app/common/form_controls.h"
#include "app/playtest/pages/concept_test_web_view.h"
#include "app/playtest/pages/concept_testing_instructions.h"
#include "app/routes/navigator.h"
#include "support/routed_pages.h"
#include "support/details_states.h"

namespace {

using RT = RequestType;
using ST = SessionType;

// The response id is set because the NDA preference goes by it: the instructions test marks "5531"
// as signed, not the 812 given to detailsState.
PlaytestDetailsState conceptTest(RT::Value type = RT::both, ST::Value session = ST::conceptTest) {
  PlaytestDetailsState s = testing_support::detailsState(type, session, 600, "0", "PENDING", "", 812);
  s.response->response->id = 5531;
  s.response->request->instructions = "<p>Look at the slides.</p>";
  return s;
}

// The pages opened through the app's own route table, over a scratch store.
class ConceptTestPages : public testing_support::RoutedPages {
 protected:
  // Returns null when the route led to a page of another type, since qobject_cast does.
  template <typename Page>
  Page* open(const std::string& route, QVariantMap arguments) {
    navigator().pushNamed(route, arguments, [this](const QVariant& r) { results_.push_back(r); });
    return qobject_cast<Page*>(navigator().currentPage());
  }
  // The bar keeps the end of one label and the start of the next from matching as one text.
  static QString texts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    return out.join("|");
  }

  // A page closed without a result still adds an entry, an invalid QVariant, so the size counts
  // closings and the value tells how each ended.
  std::vector<QVariant> results_;
};

}  // namespace

TEST(ConceptTesting, SectionsByRequestAndSessionType) {
  struct Case {
    PlaytestDetailsState s;
    concept_testing::Sections shown;
  };
  // In these rows the first flag is off just for survey requests, and the second is on just for
  // conceptTest sessions.
  const Case cases[] = {
      {conceptTest(RT::both, ST::conceptTest), {true, true}},
      {conceptTest(RT::playtest, ST::singleSession), {true, false}},
      {conceptTest(RT::survey, ST::conceptTest), {false, true}},
      {conceptTest(RT::survey, ST::survey), {false, false}},
      {PlaytestDetailsState{}, {true, false}},  // no request: the points still show
  };
  for (const Case& c : cases) EXPECT_EQ(concept_testing::sections(c.s), c.shown);
}

TEST_F(ConceptTestPages, InstructionsLeadThroughTheNdaOrStraightBackWhenAccepted) {
  auto* page =
      open<ConceptTestingInstructions>("ConceptTestingInstructions", {{"state", QVariant::fromValue(conceptTest())}});
  ASSERT_NE(page, nullptr);
  const QString shown = texts(page);
  EXPECT_TRUE(shown.contains("Playtest Instructions:"));
  EXPECT_TRUE(shown.contains("What you need to do:"));
  EXPECT_TRUE(shown.contains(QString::fromUtf8(concept_testing::kWhatYouNeedToDo[2])));
  EXPECT_TRUE(shown.contains("Skyward"));  // the request's banner

  // Not accepted yet: the NDA page comes next.
  QTest::mouseClick(page->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return navigator().pages().back() == "PlaytestNdaPage"; }));
  // The instructions page passes this result on and closes too, which leaves LoginPage on top.
  navigator().pop(QString("accepted"));
  ASSERT_TRUE(testing_support::pumpUntil([&] { return !results_.empty(); }));
  EXPECT_EQ(results_.back().toString(), "accepted");
  EXPECT_EQ(navigator().pages().back(), "LoginPage");

  // Accepted before: back at once.
  testing_support::await(prefs().setNdaSignedForRequest(true, "5531"));
  page =
      open<ConceptTestingInstructions>("ConceptTestingInstructions", {{"state", QVariant::fromValue(conceptTest())}});
  QTest::mouseClick(page->nextButton(), Qt::LeftButton);
  // The test pops nothing this time, so the second result comes from the instructions page itself.
  ASSERT_TRUE(testing_support::pumpUntil([&] { return results_.size() == 2; }));
  EXPECT_EQ(results_.back().toString(), "accepted");

  // Back: no result.
  page =
      open<ConceptTestingInstructions>("ConceptTestingInstructions", {{"state", QVariant::fromValue(conceptTest())}});
  QTest::mouseClick(page->findChild<CustomBackButton*>("ConceptTestingBack"), Qt::LeftButton);
  ASSERT_EQ(results_.size(), 3u);
  EXPECT_FALSE(results_.back().isValid());
}

TEST_F(ConceptTestPages, WebViewOpensOnlyWebAddressesAndClosesWithTrue) {
  auto* page = open<ConceptTestWebView>("ConceptTestWebView", {{"title", "Deck"}, {"url", "file:///etc/passwd"}});
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->title(), "Deck");
  EXPECT_TRUE(page->openButton()->isHidden());
  EXPECT_EQ(page->notice(), "This page could not be opened.");
  // Closing answers true even though no address could be opened, so callers cannot take true as
  // proof that the page was seen.
  QTest::mouseClick(page->closeButton(), Qt::LeftButton);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_.back(), QVariant(true));

  page = open<ConceptTestWebView>("ConceptTestWebView", QVariantMap{});
  EXPECT_EQ(page->title(), "");
  EXPECT_EQ(page->url(), "");

  std::vector<QUrl> opened;
  // The callback records the address and reports success, so no browser is started.
  ConceptTestWebView web("Deck", "https://slides.example.org/d/1", navigator(), [&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  QTest::mouseClick(web.openButton(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].host(), "slides.example.org");
}
