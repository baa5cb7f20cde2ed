#include <gtest/gtest.h>

#include <QApplication>

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "app/common/form_controls.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/theme/kit_theme.h"
#include "app_config/support/loopback_http_server.h"
#include "app_utils/log_capture.h"
#include "platform/modules/module_loader.h"
#include "support/routed_pages.h"
#include "support/web_host_fake.h"
#include "hostile_pdf.h"
#include "pixels.h"

TEST(NdaModel, GateAndAddresses) {
  struct Case {
    bool bottom, loaded, agreed, checkbox, button;
  };
  const Case cases[] = {
      {false, true, true, false, false},
      {true, false, true, false, false},
      {true, true, false, true, false},
      {true, true, true, true, true},
  };
  for (const Case& c : cases) {
    PlaytestNdaState s;
    s.hasScrolledToBottom = c.bottom;
    s.documentLoaded = c.loaded;
    const auto g = nda::gate(s, c.agreed);
    EXPECT_EQ(g.checkboxEnabled, c.checkbox);
    EXPECT_EQ(g.buttonActive, c.button);
  }
  EXPECT_EQ(nda::documentAddress("https%3A%2F%2Fcdn.example.org%2Fnda%2F812.pdf%3Fsig%3Da%252Bb"),
            QUrl("https://cdn.example.org/nda/812.pdf?sig=a%2Bb"));
  for (const char* bad : {"", "file%3A%2F%2F%2Fetc%2Fpasswd", "/tmp/nda.pdf", "ftp://x.example/a.pdf"})
    EXPECT_FALSE(nda::documentAddress(bad)) << bad;
  EXPECT_EQ(nda::analyticsTitle({"1", 2, true, "Skyward"}), "mock playtest");
  EXPECT_EQ(nda::analyticsTitle({"1", 2, false, "Skyward"}), "Skyward");
}

namespace {

QByteArray threePagePdf() {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  QPdfWriter writer(&out);
  QPainter painter(&writer);
  for (int page = 1; page <= 3; ++page) {
    if (page > 1) writer.newPage();
    painter.drawText(200, 200, QString("Agreement page %1").arg(page));
  }
  painter.end();
  return out.data();
}

class NdaPageTest : public testing_support::RoutedPages {
 protected:
  static void settle() { testing_support::WebHostFake::settle(); }

  PlaytestNdaPage* open(int64_t ndaId, QString responseId = "314") {
    nda::Calls calls;
    calls.fetch = [this, ndaId](int64_t requestId) -> QCoro::Task<NdaResponse> {
      fetched_ = requestId;
      ++fetches_;
      if (fetchFails_) throw std::runtime_error("HTTP 500");
      NdaResponse r;
      if (!withoutData_) r.data = NdaData{ndaId, link_};
      co_return r;
    };
    calls.submit = [this](int64_t responseId, int64_t id) -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
      submitted_.emplace_back(responseId, id);
      if (approve_) co_return nlohmann::ordered_json{{"success", true}};
      co_return std::nullopt;
    };
    auto pdf = document_.isEmpty() ? threePagePdf() : document_;
    std::function<QCoro::Task<QByteArray>(QUrl)> download = [pdf](QUrl) -> QCoro::Task<QByteArray> { co_return pdf; };
    if (overNetwork_) download = nda::downloadDocument;
    NdaPageServices services{navigator(), prefs(), calls, download, [this](const QString& title) { tracked_ = title; },
                             limits_};
    auto* page = new PlaytestNdaPage({responseId, 812, true, "Skyward"}, std::move(services));
    navigator().registerPage("StudioPage", [page](const QVariantMap&) { return page; });
    navigator().pushNamed("StudioPage", QVariant(), [this](const QVariant& r) { results_.push_back(r); });
    settle();
    // The document is opened by a process of its own: its page count comes a moment later.
    if (!overNetwork_) static_cast<void>(QTest::qWaitFor([&] { return documentSettled(page); }, 30000));
    return page;
  }

  static bool documentSettled(PlaytestNdaPage* page) {
    const auto& state = page->bloc().state();
    return state.result == PlaytestNdaState::Result::error || state.documentLoaded || state.noDocument ||
           state.documentTooLarge;
  }

  static bool showsFailure(PlaytestNdaPage* page) {
    return page->findChild<QStackedWidget*>()->currentWidget() == page->failureView();
  }
  void clickChild(PlaytestNdaPage* page, const char* name) {
    auto* button = page->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::string link_ = "https%3A%2F%2Fcdn.example.org%2Fnda%2F812.pdf";
  QByteArray document_;  // empty: three pages of text
  platform::pdf::DocumentLimits limits_;
  bool fetchFails_ = false;
  bool withoutData_ = false;
  bool overNetwork_ = false;
  int fetches_ = 0;
  int64_t fetched_ = 0;
  bool approve_ = false;
  std::vector<std::pair<int64_t, int64_t>> submitted_;
  std::vector<QVariant> results_;
  QString tracked_;
};

}  // namespace

TEST_F(NdaPageTest, OnlyTheLastPageOpensTheAgreementAndAFailedApprovalKeepsTheTesterHere) {
  auto* page = open(15);
  EXPECT_EQ(fetched_, 812);
  EXPECT_EQ(tracked_, "mock playtest");
  ASSERT_EQ(page->pdf()->pageCount(), 3);
  EXPECT_FALSE(page->agreement()->isEnabled());
  page->pdf()->jumpToPage(1);
  settle();
  EXPECT_FALSE(page->bloc().state().hasScrolledToBottom);
  page->pdf()->jumpToPage(2);
  settle();
  ASSERT_TRUE(page->agreement()->isEnabled());
  page->pdf()->jumpToPage(0);  // back up: the bottom stays reached
  QTest::mouseClick(page->agreement(), Qt::LeftButton, {}, QPoint(8, page->agreement()->height() / 2));
  settle();
  ASSERT_TRUE(page->agreed());
  ASSERT_TRUE(page->acceptButton()->isEnabled());

  QTest::mouseClick(page->acceptButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(submitted_, (std::vector<std::pair<int64_t, int64_t>>{{314, 15}}));
  EXPECT_EQ(page->errorText(), nda::kApprovalFailed);
  EXPECT_TRUE(results_.empty());
  EXPECT_FALSE(testing_support::await(prefs().isNdaSigned("314")).value_or(false));

  approve_ = true;
  QTest::mouseClick(page->acceptButton(), Qt::LeftButton);
  // The approval and the store write complete on the event loop; on a loaded machine that can
  // take more than one settle.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results_.empty(); }, 10000));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].toString(), "accepted");
  EXPECT_TRUE(testing_support::await(prefs().isNdaSigned("314")).value_or(false));
}

TEST_F(NdaPageTest, ADocumentWithoutAnIdCannotBeAccepted) {
  auto* page = open(0);
  auto* hint = page->findChild<QWidget*>("NdaScrollHint");
  ASSERT_NE(hint, nullptr);
  QTest::mouseClick(hint, Qt::LeftButton);
  settle();
  EXPECT_TRUE(page->bloc().state().hasScrolledToBottom);
  EXPECT_FALSE(page->agreement()->isEnabled());
}

// An NDA that names no document has nothing to read: the page says so, the shortcut opens the
// agreement, and the acceptance goes out under the NDA's id, 0 when there is none.
TEST_F(NdaPageTest, AnNdaWithoutADocumentIsAcceptedThroughTheShortcut) {
  struct Case {
    const char* name;
    bool withoutData;
    int64_t sentId;
  };
  const Case cases[] = {{"no data", true, 0}, {"an empty link", false, 15}};
  approve_ = true;
  link_ = "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    withoutData_ = c.withoutData;
    submitted_.clear();
    results_.clear();
    auto* page = open(15);
    settle();
    auto* note = page->findChild<QWidget*>("NdaNoDocument");
    EXPECT_TRUE(note && note->isVisible()) << "no word that there is no document";
    EXPECT_FALSE(showsFailure(page));
    EXPECT_FALSE(page->agreement()->isEnabled());
    clickChild(page, "NdaScrollHint");
    settle();
    ASSERT_TRUE(page->agreement()->isEnabled());
    EXPECT_FALSE(page->acceptButton()->isEnabled());
    QTest::mouseClick(page->agreement(), Qt::LeftButton, {}, QPoint(8, page->agreement()->height() / 2));
    settle();
    ASSERT_TRUE(page->acceptButton()->isEnabled());
    QTest::mouseClick(page->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results_.empty(); }, 10000));
    EXPECT_EQ(results_[0].toString(), "accepted");
    EXPECT_EQ(submitted_, (std::vector<std::pair<int64_t, int64_t>>{{314, c.sentId}}));
    EXPECT_TRUE(testing_support::await(prefs().isNdaSigned("314")).value_or(false));
    testing_support::await(prefs().setNdaSignedForRequest(false, "314"));
  }
}

namespace {

// Whether `picture` holds a pixel of `colour` (within 2 per channel) in `part`.
bool holds(const QImage& picture, QRect part, QColor colour) {
  part &= picture.rect();
  for (int y = part.top(); y <= part.bottom(); ++y)
    for (int x = part.left(); x <= part.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 2 && std::abs(c.green() - colour.green()) <= 2 &&
          std::abs(c.blue() - colour.blue()) <= 2)
        return true;
    }
  return false;
}

// The columns of `picture` that hold something not transparent.
int drawnWidth(const QImage& picture) {
  int left = picture.width(), right = -1;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qAlpha(picture.pixel(x, y)) > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  return right < left ? 0 : right - left + 1;
}

}  // namespace

// The page's look: the maker's logo in its 100 x 28 box, the agreement's tick box in the kit's
// size (grey while it cannot be ticked, then the kit's outline and fill), black text on the
// white footer, and the document's scroll bar in the dark kit.
TEST_F(NdaPageTest, LogoTickBoxAndScrollBarInTheKitsLook) {
  auto* page = open(15);
  root_.resize(1280, 600);
  settle();
  auto* logo = page->findChild<QWidget*>("AppBarLogo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->size(), QSize(100, 28));
  EXPECT_GE(drawnWidth(logo->grab().toImage()), 90);

  auto* box = page->agreement();
  EXPECT_GE(box->height(), kit::size::tickBox);
  const QRect tick(0, 0, kit::size::tickBox, box->height());
  struct Look {
    const char* what;
    std::function<void()> act;
    QColor shown, absent;
  };
  const Look looks[] = {
      {"disabled", [] {}, kit::colour::lightGrey(), kit::colour::tickBorder()},
      {"enabled",
       [&] {
         page->findChild<QAbstractButton*>("NdaScrollHint")->click();
         settle();
       },
       kit::colour::tickBorder(), kit::colour::lightGrey()},
      {"ticked", [&] { QTest::mouseClick(box, Qt::LeftButton); }, kit::colour::tickFill(), kit::colour::lightGrey()},
  };
  for (const Look& l : looks) {
    SCOPED_TRACE(l.what);
    l.act();
    const QImage picture = box->grab().toImage();
    EXPECT_TRUE(holds(picture, tick, l.shown));
    EXPECT_FALSE(holds(picture, tick, l.absent));
  }
  EXPECT_TRUE(page->agreed());
  EXPECT_TRUE(holds(box->grab().toImage(), QRect(tick.right() + 1, 0, box->width(), box->height()), Qt::black));

  auto* area = qobject_cast<QAbstractScrollArea*>(page->pdf()->widget());
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_LT(testing_support::lightestOpaqueGrey(bar->grab().toImage()), 120) << "a light scroll bar on the dark page";
}

// The whole agreement from the keyboard: Enter on the hint, Space on the box, Enter on the button.
TEST_F(NdaPageTest, TheKeyboardReadsToTheEndAgreesAndAccepts) {
  approve_ = true;
  auto* page = open(15);
  root_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root_));
  auto* hint = page->findChild<QAbstractButton*>("NdaScrollHint");
  ASSERT_NE(hint, nullptr);
  hint->setFocus(Qt::TabFocusReason);
  QTest::keyClick(hint, Qt::Key_Return);
  settle();
  ASSERT_TRUE(page->bloc().state().hasScrolledToBottom);
  ASSERT_TRUE(page->agreement()->isEnabled());
  page->agreement()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(page->agreement(), Qt::Key_Space);
  ASSERT_TRUE(page->agreed());
  QTest::keyClick(page->agreement(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), page->acceptButton());
  QTest::keyClick(page->acceptButton(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results_.empty(); }, 10000));
  EXPECT_EQ(results_[0].toString(), "accepted");
}

TEST_F(NdaPageTest, UntickingDimsTheButtonAndBackStoresNothing) {
  auto* page = open(15, "not-a-number");
  page->findChild<QAbstractButton*>("NdaScrollHint")->click();
  settle();
  page->agreement()->setChecked(true);
  EXPECT_TRUE(page->acceptButton()->isEnabled());
  page->agreement()->setChecked(false);
  EXPECT_FALSE(page->acceptButton()->isEnabled());
  page->agreement()->setChecked(true);
  QTest::mouseClick(page->acceptButton(), Qt::LeftButton);  // a response id that is no number
  settle();
  EXPECT_TRUE(submitted_.empty());
  QTest::mouseClick(page->findChild<QWidget*>("NdaBack"), Qt::LeftButton);
  settle();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].isValid());
}

// The document comes from a real HTTP peer on loopback: a peer that fails shows the failure view
// with acceptance shut, and "Retry" asks for the NDA and its document again.
TEST_F(NdaPageTest, AFailedDocumentDownloadOffersRetryAndAcceptanceStaysShut) {
  struct Case {
    const char* name;
    std::function<void(testing_support::LoopbackHttpServer&)> fail;
  };
  const Case cases[] = {
      {"server error", [](auto& peer) { peer.answerWith(500, "oops", "text/plain"); }},
      {"connection closed without an answer", [](auto& peer) { peer.dropConnections(); }},
      {"an answer that is no PDF", [](auto& peer) { peer.answerWith(200, "<html>sign in</html>", "text/html"); }},
      // Given up at the document bound instead of growing the memory for as long as it comes.
      {"a document that never ends", [](auto& peer) { peer.answerEndless(); }},
  };
  const QByteArray pdf = threePagePdf();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LoopbackHttpServer peer;
    c.fail(peer);
    overNetwork_ = true;
    fetches_ = 0;
    link_ = QUrl::toPercentEncoding(QString::fromStdString(peer.baseUrl() + "/nda/812.pdf")).toStdString();
    auto* page = open(15);
    // Ends as soon as the failure shows; the bound only keeps a broken run from hanging, so it is
    // far above what the slowest case takes on a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsFailure(page); }, 60000))
        << "still loading after " << peer.endlessBytesSent() << " bytes";
    if (peer.endlessBytesSent() > 0) {
      EXPECT_GE(peer.endlessBytesSent(), 32 << 20) << "given up before the bound";
    }
    EXPECT_EQ(page->failureView()->findChild<QLabel*>("failureMessage")->text(), nda::kDocumentFailed);
    clickChild(page, "NdaScrollHint");
    settle();
    EXPECT_FALSE(page->agreement()->isEnabled());
    EXPECT_FALSE(page->acceptButton()->isEnabled());

    peer.answerWith(200, pdf.toStdString(), "application/pdf");
    QSignalSpy rendered(page, &PlaytestNdaPage::documentRendered);
    clickChild(page, "NdaRetry");
    ASSERT_TRUE(rendered.wait(10000));
    EXPECT_EQ(fetches_, 2);
    // Qt resends a GET once when the connection closed unanswered: count attempts, not requests.
    ASSERT_GE(peer.requests().size(), 2u);
    EXPECT_EQ(peer.requests().back().path, "/nda/812.pdf");
    EXPECT_FALSE(showsFailure(page));
    EXPECT_TRUE(page->pdf()->widget()->isVisible());
    EXPECT_EQ(page->pdf()->pageCount(), 3);
    EXPECT_TRUE(page->agreement()->isEnabled());  // the bottom was reached through the shortcut
    navigator().pop();
    settle();
  }
}

TEST_F(NdaPageTest, AFailedFetchOrAnUnusableLinkShowsTheFailureAndGoBackLeavesWithoutAResult) {
  struct Case {
    const char* name;
    bool fetchFails;
    std::string link;
  };
  const Case cases[] = {
      {"the NDA cannot be fetched", true, "https%3A%2F%2Fcdn.example.org%2Fnda.pdf"},
      {"a link that is not http(s)", false, "file%3A%2F%2F%2Ftmp%2Fnda.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fetchFails_ = c.fetchFails;
    link_ = c.link;
    results_.clear();
    auto* page = open(15);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsFailure(page); }, 10000));
    EXPECT_FALSE(page->agreement()->isEnabled());
    clickChild(page, "NdaFailureBack");
    settle();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].isValid());
  }
  // Once the service answers, "Retry" shows the document.
  fetchFails_ = false;
  link_ = "https%3A%2F%2Fcdn.example.org%2Fnda.pdf";
  auto* page = open(15);
  ASSERT_FALSE(showsFailure(page));
  fetchFails_ = true;
  page = open(15);
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsFailure(page); }, 10000));
  fetchFails_ = false;
  QSignalSpy rendered(page, &PlaytestNdaPage::documentRendered);
  clickChild(page, "NdaRetry");
  ASSERT_TRUE(rendered.wait(10000));
  EXPECT_EQ(page->pdf()->pageCount(), 3);
}

TEST_F(NdaPageTest, WithoutThePdfModuleTheFailureViewSaysWhyAndNothingCanBeAccepted) {
  const auto empty = std::filesystem::temp_directory_path() / ("vorla-no-pdf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  platform::modules::setModuleFolder(empty.string());
  LogCapture log;
  auto* page = open(15);
  platform::modules::setModuleFolder("");
  std::filesystem::remove_all(empty);
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsFailure(page); }, 10000));
  EXPECT_EQ(page->pdf(), nullptr);
  EXPECT_FALSE(page->agreement()->isEnabled());
  EXPECT_FALSE(page->acceptButton()->isEnabled());
  EXPECT_NE(std::find_if(log.lines.begin(), log.lines.end(),
                         [](const std::string& l) {
                           return l.find("NDA document cannot be shown: the pdf module is missing") !=
                                  std::string::npos;
                         }),
            log.lines.end());
}

namespace {

// The processes this one started that run `program`.
std::vector<pid_t> childrenRunning(const std::string& program) {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid;
    while (children >> pid) {
      std::error_code error;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
      if (!error && exe.filename() == program) found.push_back(pid);
    }
  }
  return found;
}

}  // namespace

// A small file that inflates to far more than its size, or holds more pages than may be opened,
// or takes longer to open than allowed: the page says so in words, shows no document, keeps the
// agreement shut, and the application's own memory does not grow with the document.
TEST_F(NdaPageTest, ADocumentPastItsLimitsIsToldInWordsAndCostsTheAppNothing) {
  struct Case {
    const char* name;
    std::function<QByteArray()> document;
    std::function<void(platform::pdf::DocumentLimits&)> limit;
  };
  const Case cases[] = {
      {"a page that inflates to 512 MiB", [] { return testing_support::inflatingPdf(512); },
       [](auto& l) { l.memoryBytes = int64_t(256) << 20; }},
      {"more pages than may be opened", [] { return testing_support::manyPagePdf(300); },
       [](auto& l) { l.maxPages = 200; }},
      {"opening it takes longer than allowed", [] { return threePagePdf(); },
       [](auto& l) { l.openTime = std::chrono::milliseconds(1); }},
      {"drawing its page takes longer than allowed", [] { return threePagePdf(); },
       [](auto& l) { l.drawTime = std::chrono::milliseconds(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    document_ = c.document();
    limits_ = {};
    c.limit(limits_);
    const int64_t before = testing_support::residentBytes();
    auto* page = open(15);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->findChild<QStackedWidget*>()->currentWidget() == page->tooLargeView(); }, 60000));
    EXPECT_LT(testing_support::residentBytes() - before, int64_t(128) << 20);
    auto* words = page->tooLargeView()->findChild<QLabel*>();
    ASSERT_NE(words, nullptr);
    EXPECT_TRUE(words->isVisible());
    EXPECT_EQ(words->text(), nda::kDocumentTooLarge);
    EXPECT_FALSE(page->pdf()->widget()->isVisible());
    // A one-page document may have reported its last page before it went past its limits.
    if (auto* hint = page->findChild<QAbstractButton*>("NdaScrollHint"); hint->isVisible()) {
      QTest::mouseClick(hint, Qt::LeftButton);
      settle();
    }
    EXPECT_FALSE(page->agreement()->isEnabled());
    EXPECT_FALSE(page->acceptButton()->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([] { return childrenRunning("vorla_pdf_render").empty(); }, 10000))
        << "the drawing process outlived its document";
    navigator().pop();
    settle();
  }
}

// The document is opened and drawn by a process of its own, which ends with the page: the page
// in view is drawn there and shown here.
TEST_F(NdaPageTest, TheDocumentIsOpenedAndDrawnInAProcessOfItsOwn) {
  document_ = testing_support::manyPagePdf(40);
  auto* page = open(15);
  ASSERT_TRUE(page->bloc().state().documentLoaded);
  ASSERT_EQ(page->pdf()->pageCount(), 40);
  EXPECT_EQ(childrenRunning("vorla_pdf_render").size(), 1u);
  QSignalSpy rendered(page, &PlaytestNdaPage::documentRendered);
  ASSERT_TRUE(page->isDocumentRendered() || rendered.wait(20000));
  QWidget* viewer = page->pdf()->widget();
  auto blueShown = [&] {
    const QImage shot = viewer->grab().toImage();
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2)
        if (shot.pixelColor(x, y) == QColor(0, 0, 255)) return true;
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(blueShown, 20000)) << "the page in view was not drawn";
  // The last page, drawn as it comes into view, opens the agreement.
  page->pdf()->jumpToPage(39);
  settle();
  EXPECT_TRUE(page->agreement()->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor(blueShown, 20000)) << "the last page was not drawn";
  navigator().pop();
  settle();
  EXPECT_TRUE(QTest::qWaitFor([] { return childrenRunning("vorla_pdf_render").empty(); }, 10000));
}

// The tester reads with the wheel and the page keys: each step shows the part of the document
// now in view, drawn once it comes into view, and the agreement opens only near the end.
TEST_F(NdaPageTest, TheWheelAndThePageKeysShowEachPartDrawnAndReachTheEnd) {
  document_ = testing_support::manyPagePdf(4);
  auto* page = open(15);
  ASSERT_TRUE(page->bloc().state().documentLoaded);
  auto* area = qobject_cast<QAbstractScrollArea*>(page->pdf()->widget());
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  auto blueShown = [&] {
    const QImage shot = area->viewport()->grab().toImage();
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2)
        if (shot.pixelColor(x, y) == QColor(0, 0, 255)) return true;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(blueShown, 20000));
  // Three notches of the wheel down.
  for (int notch = 0; notch < 3; ++notch) {
    const QPointF at(area->viewport()->width() / 2.0, area->viewport()->height() / 2.0);
    QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
  }
  EXPECT_GT(bar->value(), 0) << "the wheel did not scroll";
  EXPECT_TRUE(QTest::qWaitFor(blueShown, 20000)) << "at " << bar->value();
  EXPECT_FALSE(page->agreement()->isEnabled());
  area->setFocus(Qt::TabFocusReason);
  int steps = 0;
  while (bar->value() < bar->maximum() && steps++ < 100) {
    const int was = bar->value();
    QTest::keyClick(area, Qt::Key_PageDown);
    ASSERT_GT(bar->value(), was) << "Page Down did not scroll";
    ASSERT_TRUE(QTest::qWaitFor(blueShown, 20000)) << "at " << bar->value();
    if (bar->value() < bar->maximum() / 2) {
      EXPECT_FALSE(page->agreement()->isEnabled()) << "at " << bar->value();
    }
  }
  EXPECT_EQ(bar->value(), bar->maximum());
  settle();
  EXPECT_TRUE(page->bloc().state().hasScrolledToBottom);
  EXPECT_TRUE(page->agreement()->isEnabled());
}
