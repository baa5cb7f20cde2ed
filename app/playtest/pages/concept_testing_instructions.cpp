/*
 * Builds the page shown before a concept test and leads from it into the NDA step. The constructor
 * lays out everything once from the state it was given, so later state changes do not reach the
 * page. Back pops without a value; Next starts a coroutine that waits for the NDA and pops with
 * its result.
 */
#include "app/playtest/pages/concept_testing_instructions.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/playtest/widgets/request_details_banner.h"
#include "app/practice/nda_gate.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"

namespace concept_testing {

// The two flags are independent: a survey request with a concept test session gives {false, true},
// a playtest with another session type {true, false}.
Sections sections(const PlaytestDetailsState& state) {
  return {!playtest_parts::typeIs(state, RequestType::survey),
          playtest_parts::sessionIs(state, SessionType::conceptTest)};
}

}  // namespace concept_testing

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
  return playtest_parts::label(text, kit::font::text(16, 700), kit::colour::white(), parent);
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  // The line is the widget's own background, so it needs this flag as well as the palette colour
  // below.
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, kit::colour::argb(0xFF3E3E3E));
  line->setPalette(p);
  return line;
}

// A small grey dot and the text beside it.
QWidget* bulletItem(const QString& text, QWidget* parent) {
  auto* item = new QWidget(parent);
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* dot = playtest_parts::label(QString::fromUtf8("•"), kit::font::text(14), kit::colour::lightGrey(), item);
  dot->setWordWrap(false);
  // Aligned to the top so that the dot stays beside the first line when the text wraps.
  row->addWidget(dot, 0, Qt::AlignTop);
  row->addWidget(playtest_parts::label(text, kit::font::text(14), kit::colour::lightGrey(), item), 1);
  return item;
}

}  // namespace

ConceptTestingInstructions::ConceptTestingInstructions(PlaytestDetailsState state, Navigator& navigator,
                                                       SharedPrefsHelper& prefs, QWidget* parent,
                                                       NetworkImageCache* images)
    : QWidget(parent), state_(std::move(state)), navigator_(navigator), prefs_(prefs) {
  setObjectName("ConceptTestingInstructions");
  auto* column = playtest_parts::pageColumn(this);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 12, 16, 12);
  barRow->addWidget(new VorlaHeaderWidget(bar));
  column->addWidget(bar);

  auto* scroll = new ScrollPane(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 8, 16, 16);
  list->setSpacing(12);
  auto* banner = new RequestDetailsBanner({}, content, images);
  // Reads the member, as the state parameter has been moved from by now.
  banner->setState(state_);
  list->addWidget(banner);
  list->addWidget(heading("Playtest Instructions:", content));
  // Points into state_ and is null without a request; the instruction widget then gets nullopt.
  const auto* request = playtest_parts::request(state_);
  list->addWidget(instructionWidget(request ? request->instructions : std::nullopt, content));
  list->addWidget(divider(content));
  const concept_testing::Sections shown = concept_testing::sections(state_);
  if (shown.pointsToConsider) {
    auto* points = heading("Points to consider:", content);
    points->setObjectName("pointsToConsider");
    list->addWidget(points);
    for (const char* line : concept_testing::kPointsToConsider) list->addWidget(bulletItem(line, content));
  }
  list->addWidget(divider(content));
  list->addWidget(playtest_parts::label(QString::fromUtf8(concept_testing::kAboutConceptTests), kit::font::text(14),
                                        kit::colour::lightGrey(), content));
  if (shown.whatYouNeedToDo) {
    auto* todo = heading("What you need to do:", content);
    todo->setObjectName("whatYouNeedToDo");
    list->addWidget(todo);
    for (const char* line : concept_testing::kWhatYouNeedToDo)
      list->addWidget(bulletItem(QString::fromUtf8(line), content));
  }
  list->addStretch(1);
  scroll->setWidget(content);
  // Has to follow setWidget, which switches background filling on for the widget it takes over.
  content->setAutoFillBackground(false);  // the page's black shows through
  column->addWidget(scroll, 1);

  auto* buttons = new QWidget(this);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(16, 12, 16, 16);
  row->setSpacing(12);
  auto* back = new CustomBackButton([this] { navigator_.pop(); }, buttons);
  back->setObjectName("ConceptTestingBack");
  back->setAccessibleName("Back");
  row->addWidget(back, 1);
  next_ = new CustomButton([this] { next(); }, "Next", kit::colour::buttonText(),
                           ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius), buttons);
  next_->setObjectName("ConceptTestingNext");
  // Stretch 5 against 1 gives Next about five times the width of Back.
  row->addWidget(next_, 5);
  column->addWidget(buttons);
}

// Tells a next() still waiting on the NDA that the page is gone.
ConceptTestingInstructions::~ConceptTestingInstructions() { *alive_ = false; }

// Runs as a coroutine that may outlive the page. An empty result leaves the page open with Next
// usable again; a result is passed on to whoever opened the page.
QCoro::Task<> ConceptTestingInstructions::next() {
  // One way through the NDA at a time: a second tap while it is open does nothing.
  if (proceeding_) co_return;
  proceeding_ = true;
  // Taken before the wait, since no member may be read afterwards until the page is known to
  // exist.
  std::weak_ptr<bool> alive = alive_;
  const std::optional<QVariant> result = co_await proceedToNda(navigator_, prefs_, state_.response);
  // Leaves without touching a member when the page was destroyed during the wait.
  if (auto a = alive.lock(); !a || !*a) co_return;
  proceeding_ = false;
  // Kept last, after proceeding_ is cleared, because popping may end the life of this page.
  if (result) navigator_.pop(*result);
}
