/*
 * Shows the overview of a playtest that runs over several days or sessions, and a separate
 * congratulation dialog. daySection() decides, without touching widgets, which texts, colours and
 * icons a day gets; dayRow() draws that decision. The overview dialog makes a PlaytestDaysItem
 * cell and a row for each day, measures both and gives the two columns the same pitch so that they
 * line up. If the result is taller than the window allows, it is put in a scroll area.
 */
#include "app/playtest/widgets/multi_session_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_days_item.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/playtest/widgets/playtest_timers.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

namespace multi_session {

// The whole text apart from surrounding spaces has to be an integer: " 45 " gives 45, while
// "45.5", an empty text and a missing one give none. Callers can thus tell an unknown length from
// 0.
std::optional<int64_t> parseLength(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong value = QString::fromStdString(*text).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

namespace {

// A status that is not a string is shown as its JSON text, so the number 3 reads "3". Null would
// read "null", which is why the caller tests for it first.
QString statusText(const Json& status) {
  const std::string text = status.is_string() ? status.get<std::string>() : status.dump();
  return text == "INCOMPLETE" ? QString("Pending") : QString::fromStdString(text);
}

}  // namespace

// Rejection outranks everything else, then comes whether enough time was accepted. With a minimum
// of 30, an accepted length of "30" makes the playtest heading green and "20" leaves it grey, but
// a rejected day is red in both cases.
DaySection daySection(const PlaytestDayData& day, const SurveyData* survey, std::optional<int64_t> minLength,
                      std::optional<RequestType> requestType, std::optional<int64_t> sessionBreak,
                      std::optional<SessionType> sessionType, bool isLast) {
  const auto accepted = parseLength(day.totalAcceptedLength);
  const auto discarded = parseLength(day.totalDiscardedLength);
  const bool rejected = day.isNotApproved.value_or(false);
  // The defaults differ so that missing data never counts as done: without an accepted length the
  // test is -1 >= 1. With a length but no minimum, 1 is enough.
  const bool done = accepted.value_or(-1) >= minLength.value_or(1);
  const size_t n = survey && survey->surveySubmissionId ? survey->surveySubmissionId->size() : 0;
  // A missing request type compares unequal, so such a day is treated as one without a survey.
  const bool both = requestType == RequestType::both;
  const QColor red = kit::colour::argb(kRejectedColour), green = kit::colour::argb(kDoneColour),
               grey = kit::colour::argb(kPendingColour), yellow = kit::colour::argb(kPartialColour);

  DaySection s;
  s.playtestHeading = both ? "Playtest /" : "Playtest";
  s.playtestColour = rejected ? red : done ? green : grey;
  if (both) {
    s.surveyHeading = " Survey";
    // The survey colour looks at the size of surveySubmissionId only on a done day: 9 gives yellow
    // and 12 gives green. Before the play time is reached it is grey whatever the survey holds.
    s.surveyColour = rejected ? red : !done ? grey : n < 10 ? yellow : n > 11 ? green : grey;
  }
  if (rejected) {
    s.status = "Submission Rejected";
    s.statusColour = red;
  } else if (accepted.value_or(-1) < 1) {
    s.status = "To do";
    s.statusColour = grey;
  } else {
    // A day the service sent without a status shows its minutes alone, never the word "null".
    s.status = QString::fromStdString(common_utils::formatDurationHours(accepted.value_or(0))) + "m";
    if (!day.status.is_null()) s.status += " | " + statusText(day.status);
    s.statusColour = grey;
  }
  if (rejected)
    s.firstIcon = "assets/images/error_info.svg";
  else if (done && n > 11)
    s.firstIcon = "assets/images/green_tick.svg";
  else if (done && n < 10)
    s.firstIcon = both ? "assets/images/info.svg" : "assets/images/green_tick.svg";
  // Marks a day with no time at all. Discarded time counts too: 0 accepted and 10 discarded shows
  // "To do" without the timer.
  s.timerIcon = !rejected && accepted.value_or(0) + discarded.value_or(0) == 0;
  // The break lies between two sessions, so the last day has none to announce.
  if (sessionType == SessionType::multiSession && !isLast)
    s.breakLine = QString::fromStdString(common_utils::formatSessionBreak(sessionBreak));
  return s;
}

// Any other session type, and a missing one, gets the longitudinal title.
QString overviewTitle(std::optional<SessionType> sessionType) {
  return sessionType == SessionType::multiSession ? "Multi Session Playtest" : "Longitudinal Playtest";
}

}  // namespace multi_session

namespace {

using namespace multi_session;

// The colour is written with its alpha channel, so a translucent one keeps its transparency in the
// style sheet.
QLabel* styled(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = playtest_parts::label(text, font, colour, parent);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb)));
  return l;
}

QWidget* icon(const QString& asset, QWidget* parent) {
  return new NetworkImageView({ImageSource::Kind::asset, asset}, {24, 24}, 0, ImageFit::contain, {}, parent);
}

// One day's row. Its heading, status and icons are centred in a band as high as the day's ring
// (`ringHeight`), so they sit beside the ring; the session-break line follows under the band.
QWidget* dayRow(const DaySection& s, int ringHeight, QWidget* parent) {
  // The order of the parts matters: the band comes first to sit level with the ring, then the
  // optional break line, then a stretch that takes up the slack.
  auto* row = new QWidget(parent);
  row->setObjectName("dayRow");
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* band = new QWidget(row);
  band->setObjectName("dayBand");
  band->setFixedHeight(ringHeight);
  auto* line = new QHBoxLayout(band);
  line->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* heading = new QLabel(band);
  // One label carries both headings so they flow as a single line in two colours, which needs rich
  // text. The texts are escaped for that reason, otherwise a "<" or "&" in them would be read as
  // markup.
  heading->setTextFormat(Qt::RichText);
  heading->setFont(kit::font::text(16, 600, true));
  QString html =
      QString("<span style=\"color:%1\">%2</span>").arg(s.playtestColour.name(), s.playtestHeading.toHtmlEscaped());
  if (s.surveyHeading)
    html += QString("<span style=\"color:%1\">%2</span>").arg(s.surveyColour.name(), s.surveyHeading->toHtmlEscaped());
  heading->setText(html);
  heading->setObjectName("heading");
  texts->addWidget(heading);
  auto* status = styled(s.status, kit::font::text(12), s.statusColour, band);
  status->setObjectName("status");
  texts->addWidget(status);
  // The texts take the spare width, which keeps the icons at the right edge.
  line->addLayout(texts, 1);
  if (!s.firstIcon.isEmpty()) line->addWidget(icon(s.firstIcon, band));
  if (s.timerIcon) line->addWidget(icon("assets/images/timer.svg", band));
  column->addWidget(band);
  if (s.breakLine) {
    column->addSpacing(13);
    column->addWidget(playtest_timers::dottedLineWithText(*s.breakLine, row));
  }
  // The dialog later fixes every row to one common height; the stretch keeps the band at the top
  // of a row that is taller than its content.
  column->addStretch(1);
  return row;
}

}  // namespace

// Builds cells before rows because a row needs the cell's width, and measures both before either
// column is laid out. The day's position in `input.days` provides its number, so the list has to
// be in day order.
KitDialog* showLongitudinalDialog(QWidget* context, OverviewInput input) {
  QWidget* window = context ? context->window() : nullptr;
  // Leaves 40 on each side of the window but never goes below 480: a window 1000 wide gives 920,
  // one 500 wide gives 480. Without a window the width is 720.
  const int width = window ? std::max(480, window->width() - 80) : 720;
  auto* d = new KitDialog(context, true, {kit::colour::dialogCard(), kit::colour::dialogBorder(), 12, width, false});
  QWidget* c = d->card();
  auto* columns = new QHBoxLayout;
  columns->setSpacing(0);

  // The two columns are laid out row by row: each day's row beside its cell. The first row
  // starts 20 under the header, the next ones 12 (multi-session) or 40 under the row above; the
  // cells follow the rows' pitch.
  const bool multi = input.sessionType == SessionType::multiSession;
  const int rowGap = multi ? 12 : 40;
  constexpr int kMargin = 16, kHeaderHeight = 50, kFirstGap = 20;
  // The survey record of the day at `index`, keyed by the day's number.
  auto surveyOf = [&input](size_t index) -> const SurveyData* {
    // Survey records count days from 1, so index 0 looks up "1". Without records, or for a day
    // that has none, the day is drawn as one with no survey.
    return input.surveyRecords ? input.surveyRecords->day(std::to_string(index + 1)) : nullptr;
  };

  auto* left = new QWidget(c);
  // A plain widget paints no background of its own unless told to; the palette colour set below
  // sets this column apart from the card.
  left->setAutoFillBackground(true);
  QPalette p = left->palette();
  p.setColor(QPalette::Window, kit::colour::pageBackground());
  left->setPalette(p);
  auto* right = new QWidget(c);
  std::vector<PlaytestDaysItem*> cells;
  std::vector<QWidget*> rows;
  for (size_t i = 0; i < input.days.size(); ++i)
    cells.push_back(new PlaytestDaysItem(input.days[i], surveyOf(i), input.minLength, input.requestType,
                                         input.ongoingDay, input.sessionType, left));
  // The first cell's size hint stands for all of them. Without days it is an invalid size, which
  // is harmless since no row or cell then uses it.
  const QSize cell = cells.empty() ? QSize() : cells.front()->sizeHint();
  for (size_t i = 0; i < input.days.size(); ++i)
    rows.push_back(dayRow(daySection(input.days[i], surveyOf(i), input.minLength, input.requestType, input.sessionBreak,
                                     input.sessionType, i + 1 == input.days.size()),
                          cell.width(), right));
  // One height for all rows, large enough for the ring and for the tallest row. A break line under
  // some rows would otherwise give them a different pitch from the others.
  int rowHeight = cell.height();
  for (QWidget* row : rows) rowHeight = std::max(rowHeight, row->sizeHint().height());
  for (QWidget* row : rows) row->setFixedHeight(rowHeight);

  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  leftColumn->setSpacing(0);
  auto* accent = new QWidget(left);
  // As tall as the header on the right, so the first cell and the first row both start 16 + 50 +
  // 20 = 86 from the top.
  accent->setFixedSize(2, kHeaderHeight);
  accent->setStyleSheet(QString("background: %1;").arg(kit::colour::purple().name()));
  leftColumn->addWidget(accent, 0, Qt::AlignHCenter);
  for (size_t i = 0; i < cells.size(); ++i) {
    // Fills up the difference between a cell and its row. With cells of 100, rows of 130 and a gap
    // of 12 the spacing is 42, so cells repeat every 142, just as the rows do. Changing one
    // column's spacing means changing the other's.
    leftColumn->addSpacing(i == 0 ? kFirstGap : rowHeight + rowGap - cell.height());
    leftColumn->addWidget(cells[i], 0, Qt::AlignHCenter);
  }
  leftColumn->addStretch(1);

  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  rightColumn->setSpacing(0);
  auto* headerBox = new QWidget(right);
  headerBox->setFixedHeight(kHeaderHeight);
  auto* header = new QHBoxLayout(headerBox);
  header->setContentsMargins(0, 0, 0, 0);
  auto* title = styled(overviewTitle(input.sessionType), kit::font::text(18, 700), kit::colour::white(), headerBox);
  title->setObjectName("title");
  header->addWidget(title, 1);
  auto* close = new QToolButton(headerBox);
  // Rendered for the screen's pixel ratio so the icon stays sharp on scaled displays.
  close->setIcon(QIcon(QPixmap::fromImage(assetImage("assets/images/cancel.svg", {20, 20}, c->devicePixelRatioF()))));
  close->setIconSize({20, 20});
  // Makes the button reachable by Tab as well as by click; the focus rule in the style replaces
  // the mark lost with the border.
  close->setFocusPolicy(Qt::StrongFocus);
  close->setStyleSheet(QString("QToolButton { border: none; background: transparent; padding: 4px; }"
                               "QToolButton:focus { border: 2px solid %1; border-radius: 4px; }")
                           .arg(kit::colour::focusRing().name()));
  QObject::connect(close, &QToolButton::clicked, d, [d] { d->closeDialog(); });
  // The button has only an icon, so a screen reader needs this name to announce it.
  close->setAccessibleName("Close");
  close->setObjectName("close");
  header->addWidget(close);
  rightColumn->addWidget(headerBox);
  for (size_t i = 0; i < rows.size(); ++i) {
    rightColumn->addSpacing(i == 0 ? kFirstGap : rowGap);
    rightColumn->addWidget(rows[i]);
  }
  rightColumn->addStretch(1);
  // The stretch factors share the width 2 to 5 between the cells and the texts.
  columns->addWidget(left, 2);
  columns->addWidget(right, 5);
  auto* body = new QWidget(c);
  body->setLayout(columns);
  // Long playtests have more days than the window has room for: they scroll inside the card.
  const int room = (window ? window->height() : 800) - 160;
  if (body->sizeHint().height() > room) {
    auto* scroll = new ScrollPane(c);
    scroll->setObjectName("days");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body follows the width of the scroll area, so with the horizontal bar off only the
    // height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    // The scroll area fills what it holds with the desktop's light window colour: the card's dark
    // fill shows through instead.
    scroll->viewport()->setAutoFillBackground(false);
    // Set after setWidget(), which switches the fill on for the widget it takes over.
    body->setAutoFillBackground(false);
    // Fixes the area to the room worked out above; the full list remains reachable by scrolling.
    scroll->setFixedHeight(room);
    d->content()->addWidget(scroll);
  } else {
    d->content()->addWidget(body);
  }
  d->present();
  return d;
}

// The dialog is presented before this returns, so the returned pointer is to one already on
// screen. The texts and the heading colour come from the caller, while the card and button styles
// are fixed here.
KitDialog* showYouDidItDialog(QWidget* context, const QString& buttonLabel, const QString& title, const QString& body,
                              const QColor& headingColour, std::function<void()> action, const QString& heading) {
  auto* d = new KitDialog(context, false, {kit::colour::dialogCardPurple(), kit::colour::purple(), 12, 420, false});
  QWidget* c = d->card();
  // Returns the label it was given, so creating, centring and adding fit in one expression.
  auto centred = [](QLabel* l, const char* name) {
    l->setAlignment(Qt::AlignHCenter);
    l->setObjectName(name);
    return l;
  };
  d->content()->addWidget(centred(styled(heading, kit::font::text(24, 600, true), headingColour, c), "heading"));
  d->content()->addWidget(centred(styled(title, kit::font::text(18, 700), kit::colour::white(), c), "title"));
  d->content()->addWidget(centred(styled(body, kit::font::text(14), kit::colour::white(), c), "body"));
  // The button is given only `action` and no close is wired to it here, so an action meant to end
  // the dialog has to see to that itself.
  auto* button = new CustomButton(std::move(action), buttonLabel, kit::colour::white(),
                                  ButtonDecoration::solid(kit::colour::purple(), kit::size::dialogRadius), c);
  button->setFixedButtonHeight(kit::size::dialogButtonHeight);
  button->setObjectName("button");
  d->content()->addWidget(button);
  d->present();
  return d;
}
