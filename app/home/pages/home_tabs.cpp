/*
 * Draws the home, playtests, studios and notifications pages as scrolled columns built from a
 * bloc's state. Each constructor connects to its bloc, renders the state at hand, then adds the
 * init event; later state changes render again. A rebuild throws the old content away through
 * freshColumn(), so a widget under body_ lives no longer than the next one. Long lists and card
 * rows go through the shared rows_, which gets a count and a builder and has the rows built as
 * they come into view. Taps leave as bloc events or through callbacks handed to the page.
 */
#include "app/home/pages/home_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/common/pull_to_refresh.h"
#include "app/common/request_card.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app/theme/tabs_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/plain_label.h"

namespace {

QLabel* text(const QString& t, QFont font, QColor colour, QWidget* parent, bool wrap = false) {
  auto* l = plainLabel(t, parent);
  l->setFont(font);
  // QColor::name() gives #rrggbb, so an alpha in the colour is lost here; a translucent colour
  // needs name(QColor::HexArgb), as the studio count's card uses.
  l->setStyleSheet(QString("color: %1;").arg(colour.name()));
  l->setWordWrap(wrap);
  return l;
}

QLabel* heading(const QString& t, QWidget* parent) {
  return text(t, kit::font::display(22), kit::colour::paleLilac(), parent);
}

// A link-styled button ("View All", "PENDING").
QWidget* link(const QString& label, std::function<void()> onTap, QWidget* parent) {
  auto* b = new CustomButton(std::move(onTap), label, kit::colour::purple(),
                             ButtonDecoration::solid(kit::colour::transparent(), 4), parent);
  // Maximum makes the size hint the upper limit, so a layout with room to spare cannot stretch the
  // link across the row.
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return b;
}

// With an empty linkLabel the row holds just the heading and onLink is dropped. The stretch
// between the two keeps the link at the right edge.
QWidget* headingRow(const QString& title, const QString& linkLabel, std::function<void()> onLink, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(heading(title, row));
  h->addStretch(1);
  if (!linkLabel.isEmpty()) h->addWidget(link(linkLabel, std::move(onLink), row));
  return row;
}

// Lets callers report without a check of their own: with null analytics the event is dropped and f
// never runs.
void track(AnalyticsHelper* analytics, const std::function<void(AnalyticsHelper&)>& f) {
  if (analytics) f(*analytics);
}

}  // namespace

// ---- base ----

TabPageBase::TabPageBase(NetworkImageCache* images, QWidget* parent) : QWidget(parent), images_(images) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new ScrollPane(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  // The content follows the viewport's width, which is what lets wrapped labels break their lines.
  // With the horizontal bar switched off, content with a wider minimum would be cut at the right.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  // Made once with the page and not with its content, so it stays in place while freshColumn()
  // swaps the body under it.
  rows_ = new RowsInView(this);
  // The viewport would paint the light base colour; the page's own background shows instead.
  scroll_->viewport()->setAutoFillBackground(false);
  // The automatic fill paints with the palette's Window role, so this flag and the palette change
  // below work as a pair.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::colour::pageBackground());
  setPalette(pal);
}

// Starts an empty page and returns its column. Call it before making anything with body_ as
// parent, errorState() and cardRowInView() included, since they read the new body_ set here.
QVBoxLayout* TabPageBase::freshColumn() {
  // The registered lists belong to the content that setWidget() deletes below, so they are
  // forgotten first; a later buildInView() would otherwise work on dead layouts.
  rows_->clear();
  body_ = new QWidget;
  body_->setObjectName("TabBody");
  // The selector names this one widget, so the transparent background does not spread to the
  // children, as a bare rule would.
  body_->setStyleSheet("#TabBody { background: transparent; }");
  auto* column = new QVBoxLayout(body_);
  // PlaytestsPage::render() takes these side margins off its width as 56 (28 + 28); change the two
  // together.
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(16);
  scroll_->setWidget(body_);  // deletes the previous content
  return column;
}

void TabPageBase::addRowsInView(QVBoxLayout* column, size_t count,
                                std::function<void(QBoxLayout* list, size_t i)> build) {
  // The rows get a layout of their own inside the column, so rows built late still land in their
  // place, ahead of whatever the caller adds after them, such as the closing stretch.
  auto* list = new QVBoxLayout;
  list->setContentsMargins(0, 0, 0, 0);
  // The spacing is copied at this moment, so a caller that wants another one sets it on the column
  // before calling, as StudioPage does with 0.
  list->setSpacing(column->spacing());
  column->addLayout(list);
  // The builder is kept and may run long after the caller's render has returned. It must own what
  // it reads, by copy or shared pointer, and hold no reference to the render's locals or to the
  // bloc's state.
  rows_->add(list, scroll_, count, std::move(build));
}

// The sideways counterpart of addRowsInView(): a strip of cards in a scroll area of its own, where
// that area's view, and not the page's, decides which cards are built. The caller adds the
// returned area to its column.
QScrollArea* TabPageBase::cardRowInView(size_t count, std::function<QWidget*(size_t i)> card) {
  auto* area = new ScrollPane(body_);
  area->setFrameShape(QFrame::NoFrame);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  area->setObjectName("CardRow");
  area->setStyleSheet("#CardRow { background: transparent; }");
  area->viewport()->setAutoFillBackground(false);
  area->horizontalScrollBar()->setStyleSheet(kit::horizontalScrollBarStyle());
  auto* strip = new QWidget;
  strip->setObjectName("CardStrip");
  strip->setStyleSheet("#CardStrip { background: transparent; }");
  auto* h = new QHBoxLayout(strip);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(16);
  // The cards sit in an inner layout so that the stretch after it stays last, however late a card
  // is built; the stretch holds a short row to the left.
  auto* list = new QHBoxLayout;
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(h->spacing());
  h->addLayout(list);
  h->addStretch(1);
  area->setWidget(strip);
  // This comes before the height is fixed below, because the strip's size hint covers just the
  // cards already in it. The scroll bar's height is added whether or not the bar shows.
  rows_->add(list, area, count, [card = std::move(card)](QBoxLayout* into, size_t i) { into->addWidget(card(i)); });
  // The cards of a row are alike: the first ones give its height.
  area->setFixedHeight(strip->sizeHint().height() + area->horizontalScrollBar()->sizeHint().height() + 4);
  return area;
}

void TabPageBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page filled while hidden has no settled geometry yet, so what is in view is worked out again
  // once it is shown.
  rows_->buildInView();
}

void TabPageBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A larger page brings more rows into view without any scrolling, so they are built here as
  // well.
  rows_->buildInView();
}

// Builds a centred message with a Retry button that runs the given function. The box is a child of
// the current body_, and a caller may rename it to style it, as the home totals do.
QWidget* TabPageBase::errorState(const QString& message, std::function<void()> retry) {
  auto* box = new QWidget(body_);
  box->setObjectName("ErrorState");
  auto* v = new QVBoxLayout(box);
  v->setSpacing(12);
  // The message takes the whole width and centres its lines: a wrapped label squeezed to its
  // narrow size hint would cut its last line off.
  v->addStretch(1);
  auto* l = text(message, kit::font::text(15), kit::colour::nearWhite(), box, true);
  l->setAlignment(Qt::AlignCenter);
  v->addWidget(l);
  auto* b = new CustomButton(std::move(retry), "Retry", kit::colour::buttonText(),
                             ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), 6), box);
  b->setObjectName("RetryButton");
  b->setFixedWidth(160);
  v->addWidget(b, 0, Qt::AlignHCenter);
  v->addStretch(1);
  return box;
}

// ---- home ----

HomePage::HomePage(Links links, std::unique_ptr<HomeBloc> bloc, std::function<void()> viewAll, OpenRequest open,
                   std::function<void()> onUsernameNeeded, QWidget* parent)
    : TabPageBase(links.images, parent),
      links_(std::move(links)),
      bloc_(std::move(bloc)),
      viewAll_(std::move(viewAll)),
      open_(std::move(open)),
      onUsernameNeeded_(std::move(onUsernameNeeded)) {
  // The pull's flag is cleared before the load is asked for, so a loading state seen during an
  // earlier pull cannot end this one too soon. Without a clock in the links the system clock is
  // used.
  pull_ = new PullToRefresh(scroll_, links_.clock ? *links_.clock : Clock::system(), [this] {
    pullSawLoading_ = false;
    refresh();
  });
  connect(bloc_.get(), &BlocSignals::stateChanged, this, [this] {
    // The page's first state comes while it is built, before the shell gives it its prompt: the
    // question waits for a state that comes once there is a prompt to ask.
    if (!promptChecked_ && onUsernameNeeded_) {
      // Set before the call, so a state change caused by the prompt itself does not ask a second
      // time. reloadOnVisit() clears it for the next visit.
      promptChecked_ = true;
      onUsernameNeeded_();
    }
    // The pull spins until the requests it asked for are in (or failed); the load's first
    // states still carry the flag of the load before.
    if (pull_->refreshing()) {
      // For example, a pull may see the loading flag as false, true, false: the first false is
      // left over and ignored, true sets pullSawLoading_, and the second false finishes the pull.
      if (bloc_->state().isHomepageRequestsLoading)
        pullSawLoading_ = true;
      else if (pullSawLoading_)
        pull_->finish();
    }
    render();
  });
  // Drawn once from the bloc's starting state, so the page has content before the first event is
  // answered.
  render();
  bloc_->add(HomeInitEvent{});
}

void HomePage::refresh() { bloc_->add(HomeInitEvent{}); }

void HomePage::reloadOnVisit() {
  // Cleared before the reload, so the first state the reload brings already finds the question
  // open again.
  promptChecked_ = false;
  refresh();
}

// Opens the mock playtest, or shows the dialog when its retries are used up. The retries are
// worked out again at the tap from the bloc's present state, not taken from the number the card
// was drawn with.
void HomePage::openMock(const PlaytestItem& mock) {
  const MockRetries r = mockRetries(mock, bloc_->state().graphResponse);
  if (r.blocked) {
    openClosingFirst(
        [this](std::function<void()> action) { return DialogHelper::showMaxtRetriesMockDialog(this, action); },
        [openSupport = links_.openSupport] {
          if (openSupport) openSupport();
        });
    return;
  }
  track(links_.analytics, [](AnalyticsHelper& a) { a.trackLinkClicked("Playtest request details", "mock playtest"); });
  // A mock without a request or an id has nothing to open, so the tap ends here, though it has
  // been tracked.
  if (open_ && mock.request && mock.request->id) open_(*mock.request->id);
}

void HomePage::render() {
  const HomeState& s = bloc_->state();
  QVBoxLayout* column = freshColumn();
  // Empty until the state has a user with a username, so both levels are tested before the value
  // is read.
  const QString name = s.user && s.user->username ? QString::fromStdString(*s.user->username) : QString();
  auto* hi = text("Hi " + name + "!", kit::font::display(34), kit::colour::white(), body_);
  hi->setObjectName("Greeting");
  column->addWidget(hi);
  if (showJoinVorlaHome(s.playtestRequestData, s.isVorlaMember))
    column->addWidget(new JoinVorlaHome([this] { bloc_->add(JoinVorlaEvent{}); }, body_));

  // Totals.
  const AppHomePageData d = s.homepageData.value_or(AppHomePageData{});
  // Until the first answer is in, zeros would read as the tester's real totals; a reload keeps
  // the totals it has.
  const bool totalsLoading =
      !s.homepageData && (s.homepageDataResult == Result::none || s.homepageDataResult == Result::loading);
  auto* totals = new QWidget(body_);
  auto* th = new QHBoxLayout(totals);
  th->setContentsMargins(0, 0, 0, 0);
  th->setSpacing(16);
  // Adds one tile to the row; both get stretch 1 and so share the width equally. It captures by
  // reference, which holds because it is called within this render and not kept.
  auto tile = [&](const QString& label, const QString& value, const QString& extra) {
    auto* t = new QWidget(totals);
    t->setObjectName("TotalTile");
    t->setAttribute(Qt::WA_StyledBackground, true);
    t->setStyleSheet(
        QString("#TotalTile { background: %1; border-radius: 12px; }").arg(kit::colour::fieldFill().name()));
    // The same 120 as the error box further down, so the page below does not jump when the totals
    // load, fail or arrive.
    t->setFixedHeight(120);
    auto* v = new QVBoxLayout(t);
    v->setContentsMargins(20, 14, 20, 14);
    // From the top down, so both tiles' labels and figures are level whether or not a tile
    // has a third line.
    v->setSpacing(4);
    auto* caption = text(label, kit::font::display(18), kit::colour::mutedText(), t);
    caption->setObjectName("TotalLabel");
    v->addWidget(caption);
    // While loading, the spinner stands in for both the figure and the third line; the caption
    // stays, so the tile can still be told apart.
    if (totalsLoading) {
      auto* spinner = new CustomLoadingIndicator(t);
      spinner->setObjectName("TotalLoading");
      v->addWidget(spinner, 0, Qt::AlignLeft);
    } else {
      auto* figure = text(value, kit::font::display(32), kit::colour::white(), t);
      figure->setObjectName("TotalValue");
      v->addWidget(figure);
      if (!extra.isEmpty()) v->addWidget(text(extra, kit::font::text(12), kit::colour::lilac(), t));
    }
    v->addStretch(1);
    th->addWidget(t, 1);
  };
  // An error counts only when no totals were ever received: after a failed reload homepageData is
  // still set, and the tiles go on showing it.
  if (!s.homepageData && s.homepageDataResult == Result::error) {
    // Zeros would read as the tester's real totals.
    auto* failed = errorState("Your totals could not be loaded.", [this] { bloc_->add(HomepageDataEvent{}); });
    // errorState() has named the box ErrorState; the new name is what the selector in the style
    // sheet below matches.
    failed->setObjectName("TotalsError");
    failed->setAttribute(Qt::WA_StyledBackground, true);
    failed->setStyleSheet(
        QString("#TotalsError { background: %1; border-radius: 12px; }").arg(kit::colour::fieldFill().name()));
    failed->setFixedHeight(120);
    th->addWidget(failed, 1);
  } else {
    tile("GAMES PLAY TESTED", QString::number(d.totalGamesPlaytested), {});
    tile("TOTAL DURATION", QString::fromStdString(common_utils::formatDurationString(d.totalDurationPlayed)),
         "Avg. Duration " + QString::fromStdString(common_utils::formatDurationString(d.averageDurationPlayed)));
  }
  column->addWidget(totals);

  const auto& data = s.playtestRequestData;
  // Without screeners the whole section is left out, heading included, rather than shown as empty.
  if (data && data->screeners && !data->screeners->empty()) {
    column->addWidget(heading("Screener Survey", body_));
    // The list is copied into the builder, as a card can be built after the bloc has moved on to
    // another state.
    column->addWidget(cardRowInView(data->screeners->size(), [this, screeners = *data->screeners](size_t i) {
      const PlaytestItem& item = screeners[i];
      return new RequestCard(
          item,
          [this, item](QWidget*, int64_t id) {
            // The title goes to analytics alone, so a missing request or project name becomes an
            // empty string and does not hold up the opening.
            const std::string title = item.request ? item.request->projectName.value_or("") : "";
            track(links_.analytics, [&](AnalyticsHelper& a) {
              a.trackLinkClicked("Playtest request details", "screeners survey");
              a.trackViewedPlaytestRequest("screeners survey", "Playtest request details", title);
            });
            if (open_) open_(id);
          },
          0, 144, 144, nullptr, images_);
    }));
  }

  HomeRequestList list = homeRequestList(data);
  if (!list.items.empty())
    column->addWidget(headingRow(QString::fromStdString(list.heading), "View All", viewAll_, body_));
  // The branches are tried in order: no list and loading gives the spinner, no list and no load
  // running gives the error, an empty list without a mock gives the empty message, and items give
  // cards. An empty list with a mock matches none of them, and the mock section below stands
  // alone.
  if (s.isHomepageRequestsLoading && !data) {
    // A reload keeps the list it has on screen until the new one is there.
    column->addWidget(new CustomLoadingIndicator(body_), 0, Qt::AlignHCenter);
  } else if (!data && s.result != Result::loading) {
    // `result` is shared by every load and the last to finish wins, so a failed request load
    // shows as a finished load that brought no list.
    column->addWidget(errorState("Your playtests could not be loaded.", [this] { refresh(); }));
  } else if (data && list.items.empty() && !data->mockRequest) {
    column->addWidget(emptyStateForRequest(body_, "YOU HAVE NO NEW REQUESTS FOR NOW!"));
  } else if (!list.items.empty()) {
    // Read before the items are moved into the lambda. The order in which a call's arguments are
    // evaluated is not fixed, so size() written inside the call could see an already emptied
    // vector.
    const size_t count = list.items.size();
    column->addWidget(cardRowInView(count, [this, items = std::move(list.items)](size_t i) {
      return new RequestCard(
          items[i],
          [this](QWidget*, int64_t id) {
            if (open_) open_(id);
          },
          0, 144, 144, nullptr, images_);
    }));
  }
  if (data && data->mockRequest) {
    column->addWidget(headingRow("MOCK REQUESTS", "PENDING", viewAll_, body_));
    // A copy, because the card and its tap handler are used after this render, when the state may
    // hold another mock.
    const PlaytestItem mock = *data->mockRequest;
    const MockRetries r = mockRetries(mock, s.graphResponse);
    column->addWidget(cardRowInView(1, [this, mock, retries = int(r.retries)](size_t) {
      return new RequestCard(
          mock, [this, mock](QWidget*, int64_t) { openMock(mock); }, retries, 154, 144, nullptr, images_);
    }));
  }
  column->addStretch(1);
}

// ---- playtests ----

PlaytestsPage::PlaytestsPage(AnalyticsHelper* analytics, std::unique_ptr<PlaytestsBloc> bloc, OpenRequest open,
                             QWidget* parent, NetworkImageCache* images)
    : TabPageBase(images, parent), analytics_(analytics), bloc_(std::move(bloc)), open_(std::move(open)) {
  connect(bloc_.get(), &BlocSignals::stateChanged, this, [this] { render(); });
  render();
  bloc_->add(PlaytestsInitEvent{});
}

void PlaytestsPage::resizeEvent(QResizeEvent* e) {
  TabPageBase::resizeEvent(e);
  // lastWidth_ changes only in render(), so small steps add up: from 1000, a resize to 1030 is let
  // pass, but a further one to 1060 differs by 60 and redraws. Without a successful load there is
  // no redraw here, and the next state's render picks up the new width.
  if (std::abs(e->size().width() - lastWidth_) > 40 && bloc_->state().result == Result::success) render();
}

void PlaytestsPage::render() {
  const PlaytestsState& s = bloc_->state();
  QVBoxLayout* column = freshColumn();
  column->addWidget(heading("PLAYTESTS", body_));
  // A failed reload that still has items falls through and shows them; the error page is for a
  // load that left nothing.
  if (s.result == Result::error && s.items.empty()) {
    column->addWidget(errorState("Your playtests could not be loaded.", [this] { bloc_->add(PlaytestsInitEvent{}); }),
                      1);
    return;
  }
  PlaytestTabs tabs = classifyPlaytests(s.items);
  // A tab picked by the user is kept in selectedTab_ and survives each redraw. While that is
  // negative, the classifier's choice applies.
  const int initial = selectedTab_ >= 0 ? selectedTab_ : tabs.initialIndex;
  // The page's own width: the viewport has not followed a resize yet when this runs from
  // resizeEvent. Room is kept for the column's margins and a vertical scroll bar.
  lastWidth_ = width();
  // With a width of 1000 and a scroll bar of 10, the grid gets 1000 - 56 - 10 = 934. A width of
  // 440 would leave 374, so the floor of 400 is used instead.
  const GridGeometry g =
      playtestGrid(std::max(lastWidth_ - 56 - scroll_->verticalScrollBar()->sizeHint().width(), 400));
  // Makes one tab's content and takes its items over. The spinner shows only for an empty tab, so
  // a reload leaves the cards on screen. The widgets start without a parent and are handed to the
  // tab control below.
  auto grid = [&](std::vector<PlaytestItem>&& items, const QString& empty) -> QWidget* {
    if (s.result == Result::loading && items.empty()) return new CustomLoadingIndicator;
    if (items.empty()) return emptyStateForRequest(nullptr, empty);
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(16);
    // Two cards a row, the rows built as they come into view.
    auto shown = std::make_shared<const std::vector<PlaytestItem>>(std::move(items));
    // Rounded up: 5 items give (5 + 1) / 2 = 3 rows. The items sit behind a shared pointer, so the
    // builder keeps them alive after this render, and copying it does not copy them.
    addRowsInView(column, (shown->size() + 1) / 2, [this, g, shown](QBoxLayout* list, size_t row) {
      auto* line = new QHBoxLayout;
      line->setSpacing(16);
      // Row r holds items 2r and 2r + 1. With 5 items, row 2 runs from 4 up to min(5, 6) = 5,
      // which is one card; the stretch after it keeps that card at the left.
      for (size_t i = 2 * row; i < std::min(shown->size(), 2 * row + 2); ++i)
        line->addWidget(new RequestCard((*shown)[i],
                                        [this](QWidget*, int64_t id) {
                                          if (open_) open_(id);
                                        },
                                        0, int(g.cardWidth), int(g.cardHeight), nullptr, images_),
                        0, Qt::AlignTop | Qt::AlignLeft);
      line->addStretch(1);
      list->addLayout(line);
    });
    column->addStretch(1);
    return w;
  };
  // The order here must match the titles given to the tab control, since selectedTab_ and
  // initialIndex are positions in it. Each list is moved out of tabs, which is not to be read for
  // items afterwards.
  std::vector<QWidget*> pages{grid(std::move(tabs.active), "YOU HAVE NO ACTIVE REQUESTS FOR NOW!"),
                              grid(std::move(tabs.inProgress), "YOU HAVE NO IN PROGRESS REQUESTS!"),
                              grid(std::move(tabs.past), "YOU HAVE NO PAST REQUESTS!")};
  // Each tab's content is made once per visit of the page (a new state only redraws it): its
  // event goes out then, and a switch between the tabs sends nothing.
  if (!tabsTracked_) {
    tabsTracked_ = true;
    for (const char* event : {"TabPlaytestUpcomingRequests", "TabPlaytestActiveRequests", "TabPlaytestHistoryRequests"})
      track(analytics_, [event](AnalyticsHelper& a) { a.trackTabPlaytestRequests(event); });
  }
  auto* tabScreens = new CustomTabScreens(
      {"Active", "In Progress", "Past"}, pages, initial, true, [this](QWidget*, int index) { selectedTab_ = index; },
      body_);
  tabScreens->setObjectName("PlaytestTabs");
  column->addWidget(tabScreens, 1);
}

// ---- studios ----

namespace {

// The studios banner: the picture, the title over it, and the translucent card that counts the
// studios.
class StudioBanner : public QWidget {
 public:
  // The two labels have no layout: resizeEvent() places them by hand over the picture that
  // paintEvent() draws.
  StudioBanner(size_t count, QWidget* parent) : QWidget(parent) {
    setObjectName("StudioBanner");
    setFixedHeight(tabs_theme::bannerHeight);
    title_ = text(QString::fromUtf8("You're a Game-Building Partner! 🎮"), tabs_theme::bannerTitle(),
                  kit::colour::white(), this);
    title_->setObjectName("StudioBannerTitle");
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    count_ = new QLabel(this);
    count_->setObjectName("StudioCount");
    count_->setTextFormat(Qt::RichText);
    count_->setAlignment(Qt::AlignCenter);
    count_->setFont(tabs_theme::bannerCount());
    // The first arg() call fills %1 and %2 together, both uses of %1 included; the count then
    // takes %3, the lowest marker left.
    count_->setText(QString("<span style='color:%1'>YOU ARE PART OF </span><span style='color:%2'>%3</span>"
                            "<span style='color:%1'> GAME STUDIOS</span>")
                        .arg(tabs_theme::countText().name(), tabs_theme::countNumber().name())
                        .arg(count));
    // HexArgb keeps the card's alpha, which lets the picture show through; the plain name() would
    // make it opaque.
    count_->setStyleSheet(QString("#StudioCount { background: %1; border-radius: %2px; }")
                              .arg(tabs_theme::bannerCard().name(QColor::HexArgb))
                              .arg(tabs_theme::bannerCardRadius));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int inset = tabs_theme::bannerCardInset;
    // The title's box stops short of the bottom edge and its text is aligned to the box's bottom,
    // so it stands just above that line whatever the banner's width.
    title_->setGeometry(0, 0, width(), height() - tabs_theme::bannerTitleBottom);
    // The card spans the banner less an inset on each side. On a banner narrower than both insets
    // the width would turn negative, so it is held at 0.
    count_->setGeometry(inset, height() - inset - tabs_theme::bannerCardHeight, std::max(0, width() - 2 * inset),
                        tabs_theme::bannerCardHeight);
  }
  void paintEvent(QPaintEvent*) override {
    // Loaded at the first paint and shared by every banner after that, since each render of the
    // page makes a new one.
    static const QImage picture(kit::assetPath("assets/images/comp_banner.png"));
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintImage(p, QRectF(rect()), picture, ImageFit::cover);
  }

 private:
  QLabel* title_;
  QLabel* count_;
};

// A studio's picture in its rounded grey frame.
QWidget* framedAvatar(const std::optional<std::string>& avatar, QWidget* parent, NetworkImageCache* images) {
  auto* frame = new QWidget(parent);
  frame->setObjectName("StudioAvatar");
  frame->setAttribute(Qt::WA_StyledBackground, true);
  const int side = tabs_theme::studioAvatar, border = tabs_theme::avatarBorderWidth;
  frame->setFixedSize(side, side);
  frame->setStyleSheet(QString("#StudioAvatar { border: %1px solid %2; border-radius: %3px; }")
                           .arg(border)
                           .arg(tabs_theme::avatarBorder().name())
                           .arg(tabs_theme::avatarRadius));
  auto* inside = new QVBoxLayout(frame);
  inside->setContentsMargins(border, border, border, border);
  // The picture is inset by the border so that it does not cover it, and its radius shrinks by the
  // same amount to keep the curves parallel. A side of 60 with a border of 2 and a radius of 10
  // would give a picture of 56 with a radius of 8.
  inside->addWidget(new NetworkImageView(networkImageWidget(avatar), QSize(side - 2 * border, side - 2 * border),
                                         tabs_theme::avatarRadius - border, ImageFit::cover, kDefaultGameImage, frame,
                                         images));
  return frame;
}

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("StudioDivider");
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground, true);
  line->setStyleSheet(QString("#StudioDivider { background: %1; }").arg(tabs_theme::divider().name()));
  return line;
}

}  // namespace

StudioPage::StudioPage(std::unique_ptr<StudioBloc> bloc, QWidget* parent, NetworkImageCache* images)
    : TabPageBase(images, parent), bloc_(std::move(bloc)) {
  connect(bloc_.get(), &BlocSignals::stateChanged, this, [this] { render(); });
  render();
  bloc_->add(StudioInitEvent{});
}

void StudioPage::render() {
  const StudioState& s = bloc_->state();
  QVBoxLayout* column = freshColumn();
  column->setContentsMargins(tabs_theme::studiosSide, tabs_theme::studiosTop, tabs_theme::studiosSide,
                             tabs_theme::studiosSide);
  // Replaces the spacing from freshColumn(), and has to precede addRowsInView(), which copies it
  // to the list. The gaps on this page come from explicit spacers and the rows' own padding.
  column->setSpacing(0);
  column->addWidget(new StudioBanner(s.studios.size(), body_));
  column->addSpacing(tabs_theme::headingGap);
  auto* title = text("My Studio Networks", tabs_theme::studioHeadingFont(), tabs_theme::studioHeading(), body_);
  title->setObjectName("StudioHeading");
  column->addWidget(title);
  column->addSpacing(tabs_theme::studioRowPadding);
  if (s.result == Result::loading && s.studios.empty())
    column->addWidget(new CustomLoadingIndicator(body_), 0, Qt::AlignHCenter);
  if (s.result == Result::error)
    column->addWidget(errorState("Your studios could not be loaded.", [this] { bloc_->add(StudioInitEvent{}); }));
  // Only the owner's name (or e-mail) names a studio's row.
  addRowsInView(
      column, s.studios.size(),
      [this, studios = std::make_shared<const std::vector<StudioData>>(s.studios)](QBoxLayout* list, size_t i) {
        // The builder reads a copy made once for this render and shared by its rows, so the index
        // stays valid when the bloc's list changes.
        const StudioData& studio = (*studios)[i];
        // Each row brings the line above it, so the first row is set off from the heading and no
        // line follows the last.
        list->addWidget(divider(body_));
        auto* row = new QWidget(body_);
        row->setObjectName("StudioRow");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, tabs_theme::studioRowPadding, 0, tabs_theme::studioRowPadding);
        h->setSpacing(tabs_theme::studioNameGap);
        h->addWidget(framedAvatar(studio.avatar, row, images_));
        auto* name = text(QString::fromStdString(studioDisplayName(studio)), tabs_theme::studioName(),
                          kit::colour::white(), row);
        name->setObjectName("StudioName");
        h->addWidget(name, 1);
        list->addWidget(row);
      });
  column->addStretch(1);
}

// ---- notifications ----

namespace {

// A row's rounded card, painted: a style sheet of its own on each of a long list's rows costs
// more than everything else the row holds.
class RoundedPanel : public QWidget {
 public:
  RoundedPanel(QColor fill, int radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would draw a thin outline around the card.
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  QColor fill_;
  int radius_;
};

}  // namespace

NotificationPage::NotificationPage(std::unique_ptr<NotificationBloc> bloc, OpenRequest open,
                                   std::function<void()> openPreferences, QWidget* parent, NetworkImageCache* images)
    : TabPageBase(images, parent),
      bloc_(std::move(bloc)),
      open_(std::move(open)),
      openPreferences_(std::move(openPreferences)) {
  connect(bloc_.get(), &BlocSignals::stateChanged, this, [this] { render(); });
  render();
  bloc_->add(NotificationInitEvent{});
}

// Unlike the other pages, this one leaves its content alone when a state changes nothing it shows,
// which keeps the built rows and the scroll position. The state must carry a list, even an empty
// one, as it is read without a check.
void NotificationPage::render() {
  const NotificationState& s = bloc_->state();
  // A reload keeps the list it has on screen until the new one is there.
  const bool reloading = s.result == Result::loading && !s.notifications->empty();
  Shows shows = Shows::list;
  if (s.result == Result::loading && !reloading)
    shows = Shows::spinner;
  else if (s.result == Result::error)
    shows = Shows::error;
  else if (s.notifications->empty())
    shows = Shows::empty;
  // Only the invite can differ here, so it is added or removed in place. During a reload with rows
  // on screen, shows stays at list, and the same list ends up in this branch.
  if (shows_ == shows && shownList_ == s.notifications) {
    showInvite(s.isVorlaInviteVisible);
    return;
  }
  shows_ = shows;
  shownList_ = s.notifications;
  // Deletes the old content with the invite in it. The guarded invite_ turns null by that, so
  // showInvite() below sees that a new one has to be made.
  column_ = freshColumn();
  QVBoxLayout* column = column_;
  column->addWidget(heading("NOTIFICATIONS", body_));
  // Called once the heading is in the column, because the invite is inserted at position 1.
  showInvite(s.isVorlaInviteVisible);
  if (shows == Shows::spinner) {
    column->addWidget(new CustomLoadingIndicator(body_), 0, Qt::AlignHCenter);
  } else if (shows == Shows::error) {
    column->addWidget(
        errorState("Your notifications could not be loaded.", [this] { bloc_->add(NotificationInitEvent{}); }));
  } else if (shows == Shows::empty) {
    auto* empty = new QWidget(body_);
    empty->setObjectName("NotificationsEmpty");
    auto* v = new QVBoxLayout(empty);
    v->setAlignment(Qt::AlignCenter);
    v->addWidget(new NetworkImageView({ImageSource::Kind::asset, "assets/images/notification.svg"}, QSize(120, 120), 0,
                                      ImageFit::contain, {}, empty),
                 0, Qt::AlignHCenter);
    auto* t = text("NO NEW NOTIFICATIONS FOR NOW!", kit::font::display(24), kit::colour::white(), empty);
    t->setAlignment(Qt::AlignCenter);
    v->addWidget(t);
    auto* m = text("We will get notify you with some playtest requests from game studios. Check back later!",
                   kit::font::text(14), kit::colour::mutedText(), empty, true);
    m->setAlignment(Qt::AlignCenter);
    v->addWidget(m);
    column->addWidget(empty, 1);
  }
  if (shows == Shows::list) {
    // The builder holds on to the very list whose size was counted, so its indexes fit even after
    // the state has a newer one.
    addRowsInView(column, s.notifications->size(), [this, notifications = s.notifications](QBoxLayout* list, size_t i) {
      const NotificationResponse& n = (*notifications)[i];
      auto* row = new RoundedPanel(kit::colour::fieldFill(), tabs_theme::notificationRowRadius, body_);
      row->setObjectName("NotificationRow");
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(14, 12, 14, 12);
      h->setSpacing(14);
      const std::optional<std::string> icon = n.extraData ? n.extraData->icon : std::nullopt;
      h->addWidget(new NetworkImageView(networkImageProvider(icon), QSize(60, 60), 10, ImageFit::cover,
                                        kDefaultGameImage, row, images_),
                   0, Qt::AlignTop);
      auto* v = new QVBoxLayout;
      v->setSpacing(4);
      v->addWidget(text(QString::fromStdString(n.title), kit::font::text(15, 700), kit::colour::white(), row, true));
      v->addWidget(text(QString::fromStdString(n.message), tabs_theme::notificationMessage(), kit::colour::mutedText(),
                        row, true));
      v->addWidget(text(QString::fromStdString(formatNotificationTime(n.createdAt)), kit::font::text(12),
                        kit::colour::lilac(), row));
      h->addLayout(v, 1);
      const NotificationRowAction action = notificationRowAction(n);
      // A row without an action gets no button. An update leads to the preferences, and the other
      // kind opens the request with the action's id; both values are copied into the handler,
      // which outlives this call.
      if (action.kind != NotificationRowAction::Kind::none) {
        const bool update = action.kind == NotificationRowAction::Kind::update;
        const int64_t id = action.openId;
        auto* b = new CustomButton(
            [this, update, id] {
              if (update) {
                if (openPreferences_) openPreferences_();
              } else if (open_) {
                open_(id);
              }
            },
            update ? "Update" : "View", kit::colour::buttonText(),
            ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), tabs_theme::actionRadius),
            row);
        b->setObjectName("NotificationAction");
        b->setLabelFont(tabs_theme::actionLabel());
        b->setFixedButtonHeight(tabs_theme::actionHeight);
        // Never narrower than the list's action buttons, and as wide as the label needs to be read whole.
        const int labelWidth = QFontMetrics(tabs_theme::actionLabel()).horizontalAdvance(b->text()) + 18;
        // The label is measured in the font set on the button above, plus 18 for room. With an
        // action width of 80, a label of 50 needs 68 and gets 80, while one of 70 gets 88.
        b->setFixedSize(std::max(tabs_theme::actionWidth, labelWidth), tabs_theme::actionHeight);
        h->addWidget(b, 0, Qt::AlignVCenter);
      }
      list->addWidget(row);
    });
  }
  column->addStretch(1);
}

// Brings the invite in line with the flag and does nothing if it already is, so render() can call
// it for each state without ever making a second card.
void NotificationPage::showInvite(bool visible) {
  if (visible == !invite_.isNull()) return;
  if (!visible) {
    invite_->hide();
    invite_->deleteLater();  // its join button may be the widget at work
    // Cleared at once, though the widget lives on until the event loop deletes it; a call in
    // between would otherwise take the hidden card for a visible one.
    invite_ = nullptr;
    return;
  }
  invite_ = new VorlaInvite([this] { bloc_->add(NotificationJoinVorlaEvent{}); }, body_);
  // Position 0 is the heading, so 1 puts the card ahead of the list, spinner or message already
  // there. column_ must be the layout of the current body_, which render() sees to by setting it
  // on each rebuild.
  column_->insertWidget(1, invite_);  // under the heading
}
