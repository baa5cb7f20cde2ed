/*
 * Shows whether headphones are connected and lets the tester go on when the rules allow it. The
 * constructor builds the widgets, paints the disconnected state and starts a coroutine that asks
 * the headset source once, then listens for changes. Both paths end in setConnected, which stores
 * the flag and redraws. A tap applies the same button rule to the stored flag, runs the NDA step
 * and pops this page with its result. Code that resumes after a wait checks the page's lifetime
 * before it touches a member.
 */
#include "app/practice/pages/connect_headphones_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/common/form_controls.h"
#include "app/playtest/widgets/request_details_banner.h"
#include "app/practice/nda_gate.h"
#include "app/practice/widgets/practice_widgets.h"
#include "app/routes/navigator.h"
#include "app/theme/practice_theme.h"
#include "app/utils/logger.h"

namespace connect_headphones {

// A missing response counts as unknown even when the request carries the flag.
Mandatory headphonesMandatory(const std::optional<PlaytestItem>& item) {
  if (!item || !item->response || !item->request || !item->request->isHeadphonesMandatory) return Mandatory::unknown;
  return *item->request->isHeadphonesMandatory ? Mandatory::yes : Mandatory::no;
}

// Drawing and tapping are separate answers. Without headphones, a mandatory request gives a dimmed
// button that does nothing, while an unknown one is dimmed but still leads on.
MainButton mainButton(bool connected, Mandatory mandatory) {
  if (connected) return {"Next", true, true};
  switch (mandatory) {
    case Mandatory::no:
      return {"Skip", true, true};
    case Mandatory::yes:
      return {"Next", false, false};
    case Mandatory::unknown:
      break;
  }
  return {"Next", false, true};
}

}  // namespace connect_headphones

namespace {

// Turns a failed query into an empty value, so follow() still goes on to install its listener.
QCoro::Task<std::optional<HeadsetState>> currentHeadset(HeadsetEventSource& headset) {
  try {
    co_return co_await headset.getCurrentState();
  } catch (const std::exception& e) {
    common_utils::logger().w(std::string("Headset state unknown: ") + e.what());
    co_return std::nullopt;
  }
}

// The request banner of the playtest's screens, for the response this page was opened with.
QWidget* requestBanner(const std::optional<PlaytestItem>& item, NetworkImageCache* images, QWidget* parent) {
  auto* banner = new RequestDetailsBanner({}, parent, images);
  banner->setObjectName("RequestBanner");
  PlaytestDetailsState state;
  state.response = item;
  banner->setState(state);
  return banner;
}

}  // namespace

ConnectHeadphonesPage::ConnectHeadphonesPage(std::optional<PlaytestItem> item, PracticeServices services,
                                             QWidget* parent)
    : QWidget(parent), item_(std::move(item)), services_(std::move(services)) {
  paintBackground(this, "ConnectHeadphonesPageView", kit::colour::black());
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(24, 16, 24, 16);
  auto* content = new QWidget(this);
  content->setMaximumWidth(practice_theme::pageMaxWidth);
  outer->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(new AssetPicture("assets/images/ic_vorla.svg", QSize(132, 28), content));
  column->addWidget(requestBanner(item_, services_.images, content));
  column->addStretch(1);
  picture_ = new AssetPicture("assets/images/headphone_not_connected.svg", QSize(140, 140), content);
  column->addWidget(picture_, 0, Qt::AlignHCenter);
  status_ = practiceLabel("Not Connected", 16, 600, kit::colour::white(), content);
  status_->setAlignment(Qt::AlignHCenter);
  column->addWidget(status_);
  column->addWidget(practiceTitle("Connect Headphones", 30, content));
  auto* text = practiceLabel(
      "To ensure the best experience during testing, please connect your headphones. This helps us deliver clear and "
      "immersive audio, essential for evaluating the game's sound design and interactive elements.",
      15, 400, practice_theme::dialogText(), content);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  column->addStretch(2);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new CustomBackButton(
                     [navigator = services_.navigator] {
                       if (navigator) navigator->pop();
                     },
                     content),
                 1);
  main_ = new CustomButton([this] { proceed(); }, "Next", kit::colour::buttonText(),
                           ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius), content);
  main_->setObjectName("ConnectHeadphonesMainButton");
  row->addWidget(main_, 5);
  column->addLayout(row);
  // Needs picture_, status_ and main_, so it comes after they are built; follow() then runs up to
  // its first wait before the constructor returns.
  setConnected(false);
  follow();
}

// Marks the life as ended before the members go, so a suspended follow() or proceed() stops at its
// check.
ConnectHeadphonesPage::~ConnectHeadphonesPage() { life_.end(); }

QCoro::Task<> ConnectHeadphonesPage::follow() {
  auto life = life_.watch();
  HeadsetEventSource& headset = services_.headset;
  const std::optional<HeadsetState> current = co_await currentHeadset(headset);
  if (life.ended()) co_return;
  if (current) setConnected(*current == HeadsetState::connected);
  // The one listener of the application: this page replaces the wizard's, and back.
  headset.setListener(life_.guard([this](HeadsetState state) {
    // The enum also has next and previous; without this test they would be shown as a
    // disconnection.
    if (state == HeadsetState::connected || state == HeadsetState::disconnected)
      setConnected(state == HeadsetState::connected);
  }));
}

void ConnectHeadphonesPage::setConnected(bool connected) {
  connected_ = connected;
  picture_->setAsset(connected ? "assets/images/headphone_connected.png" : "assets/images/headphone_not_connected.svg");
  status_->setText(connected ? "Connected" : "Not Connected");
  // The label and the dimming come from the same rule that proceed() applies, so a redraw and a
  // tap agree for the same flag.
  const auto button = connect_headphones::mainButton(connected, connect_headphones::headphonesMandatory(item_));
  main_->setText(button.label);
  setHalfStrength(main_, !button.active);
}

QCoro::Task<> ConnectHeadphonesPage::proceed() {
  const auto button = connect_headphones::mainButton(connected_, connect_headphones::headphonesMandatory(item_));
  // proceeding_ stays set while the NDA step is awaited, so a second tap cannot push a second NDA
  // page.
  if (!button.proceeds || proceeding_) co_return;
  proceeding_ = true;
  auto life = life_.watch();
  Navigator* navigator = services_.navigator;
  if (!navigator || !services_.prefs) throw std::logic_error("the headphones page needs the navigator and the store");
  const std::optional<QVariant> result = co_await proceedToNda(*navigator, *services_.prefs, item_);
  if (life.ended()) co_return;
  proceeding_ = false;
  if (!result) co_return;  // nothing to lead on to
  // An NDA page closed without a value gives an invalid QVariant inside a filled optional, so this
  // page closes then too.
  navigator->pop(*result);
}
