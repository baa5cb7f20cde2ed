/*
 * Runs the dialog from the first recorder call to the final result. The constructor builds the
 * pages, starts loadDevices and arms two repeating timers, one for the microphone list and one for
 * the screen picture. Recorder answers and the tester's picks go into choice_, body_ and preview_,
 * and refreshView copies that state into the widgets. Each coroutine here that uses the dialog
 * holds its own copy of alive_ and tests it, then closed_, after an await and before it touches a
 * member. Buttons and Escape close through finish, which sets closed_ so that late ticks, levels
 * and answers do nothing.
 */
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>

#include "app/playtest/widgets/requirement_dialog_views.h"
#include "app/theme/kit_theme.h"

using engine::EncodableValue;

namespace {

constexpr int kDialogWidth = 760;
// The least room the card leaves above and below itself in the window.
constexpr int kWindowMargin = 16;
// The content never shrinks below this; a smaller window cuts the card.
constexpr int kMinimumScroll = 120;

}  // namespace

double WindowsPlaytestRequirementDialog::levelFill(double level) { return requirement::levelFill(level); }

WindowsPlaytestRequirementDialog::WindowsPlaytestRequirementDialog(QWidget* context, Options options,
                                                                   bool headphonesRequired, bool manualLaunch)
    : KitDialog(
          context, false,
          Look{kit::colour::dialogCardPurple(), kit::colour::dialogBorder(), kit::size::dialogRadius, kDialogWidth}),
      options_(std::move(options)),
      choice_(headphonesRequired) {
  setObjectName("requirementDialog");
  QWidget* c = card();
  content()->setContentsMargins(24, 12, 12, 24);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("\u2715"), c);
  close->setObjectName("close");
  close->setAccessibleName(tr("Close"));
  close->setFixedSize(32, 32);
  close->setFont(kit::font::text(18, 600));
  close->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: transparent; border: none; border-radius: 16px; }"
                     "QPushButton:focus { border: 2px solid %1; }")
          .arg(kit::colour::focusRing().name()));
  connect(close, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  top->addWidget(close);
  content()->addLayout(top);

  // The pages go in the order of the Body enumerators (loading, permission, content), because
  // refreshView uses the enumerator's number as the page index.
  bodies_ = new QStackedWidget(c);
  bodies_->addWidget(requirement::loadingPage());
  const requirement::PermissionPage permission = requirement::permissionPage();
  connect(permission.close, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  bodies_->addWidget(permission.page);
  view_ = requirement::contentPage(manualLaunch);
  // The activated signal comes only from the tester's own pick, so refreshView can refill the
  // lists without causing another selection.
  connect(view_.sourceList, &QComboBox::activated, this,
          [this](int i) { selectSource(view_.sourceList->itemData(i).toString().toStdString()); });
  connect(view_.micList, &QComboBox::activated, this,
          [this](int i) { selectMic(view_.micList->itemData(i).toString().toStdString()); });
  connect(view_.start, &QPushButton::clicked, this, [this] {
    // Both ids are dereferenced here, so canContinue is asked again at the click itself.
    if (canContinue()) finish(PlaytestRequirementResult{*choice_.sourceId(), *choice_.micId()});
  });
  bodies_->addWidget(view_.body);
  content()->addWidget(bodies_);

  levelAnimation_ = new QVariantAnimation(this);
  levelAnimation_->setDuration(kLevelAnimationMs);
  connect(levelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownFill_ = v.toDouble();
    view_.levelBar->setFill(shownFill_);
  });

  // Opening: the levels, the device load, and both 2-second refreshes.
  if (options_.levels)
    levelSubscription_ = connect(options_.levels, &MicLevelBroadcast::level, this, [this](double v) { onLevel(v); });
  // The task starts running at once, so the pages, view_ and the animation must exist by now.
  // Without a recorder it ends within this call and has already switched to the content page.
  loadDevices();
  schedule(deviceTimer_, &WindowsPlaytestRequirementDialog::refreshDevices);
  schedule(previewTimer_, &WindowsPlaytestRequirementDialog::fetchPreview);
  refreshView();
}

// Covers a dialog destroyed without finish: clearing alive_ tells suspended coroutines that the
// members are gone, and the microphone preview is still stopped. After finish has run, closed_
// keeps the stop from being sent twice.
WindowsPlaytestRequirementDialog::~WindowsPlaytestRequirementDialog() {
  *alive_ = false;
  if (!closed_) {
    closed_ = true;
    disconnect(levelSubscription_);
    fireAndForget("stopMicPreview");
  }
}

QCoro::Task<std::optional<PlaytestRequirementResult>> WindowsPlaytestRequirementDialog::show(QWidget* context,
                                                                                             Options options,
                                                                                             bool headphonesRequired,
                                                                                             bool manualLaunch) {
  auto* dialog = new WindowsPlaytestRequirementDialog(context, std::move(options), headphonesRequired, manualLaunch);
  // The result is shared between the finished handler and this coroutine, so after the wait it is
  // read from here and not from the dialog. It stays empty if finished is never emitted.
  auto result = std::make_shared<std::optional<PlaytestRequirementResult>>();
  connect(dialog, &QDialog::finished, dialog, [dialog, result] { *result = dialog->result(); });
  dialog->present();
  co_await untilDialogGone(dialog);
  co_return *result;
}

void WindowsPlaytestRequirementDialog::refreshView() {
  bodies_->setCurrentIndex(static_cast<int>(body_));
  // The lists, keeping the tester's choice shown.
  requirement::showDevices(view_.sourceList, choice_.sources(), choice_.sourceId());
  requirement::showDevices(view_.micList, choice_.mics(), choice_.micId());
  view_.preview->setImage(preview_);
  const QString name = QString::fromStdString(choice_.micName());
  view_.micName->setText(name);
  view_.micName->setVisible(!name.isEmpty());
  view_.micHint->setVisible(choice_.micId().has_value());
  view_.levelBar->setVisible(choice_.micId().has_value());
  view_.warning->setVisible(choice_.headsetWarningShown());
  view_.start->setEnabled(choice_.canContinue());
  // Only the body shown counts for the card's size: a spinner is not as tall as the content.
  for (int i = 0; i < bodies_->count(); ++i) {
    // A stacked widget takes the largest size hint among its pages and counts an Ignored direction
    // as zero, so hidden pages must be set to Ignored and the current one back to Preferred on
    // each page change.
    const auto policy = i == bodies_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
    bodies_->widget(i)->setSizePolicy(policy, policy);
  }
  // Comes last because showing or hiding the hint, the level bar and the warning above changes the
  // height the content wants.
  fitContent();
}

void WindowsPlaytestRequirementDialog::fitContent() {
  if (body_ != Body::content) return;
  // The content as tall as it is, scrolling only when the window leaves less room; the close
  // cross above and "Start Recording" below keep their place in view.
  QScrollArea* scroll = view_.scroll;
  QWidget* page = scroll->widget();
  // The width left for the page: with a 760 wide card, side margins of 24 and 12 and no frame,
  // 724. Wrapped text needs it to give its height.
  const int width = card()->width() - content()->contentsMargins().left() - content()->contentsMargins().right() -
                    2 * scroll->frameWidth();
  const int wanted = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
  // What the card holds besides the scrolling part: its margins, the close row and the footer.
  const QMargins margins = content()->contentsMargins();
  auto* body = static_cast<QBoxLayout*>(view_.body->layout());
  // Relies on the layout order: item 0 of the card is the close row, and item 1 of the body is the
  // footer under the scroll area.
  const int around = margins.top() + margins.bottom() + content()->spacing() +
                     content()->itemAt(0)->sizeHint().height() + body->spacing() + body->itemAt(1)->sizeHint().height();
  const int room = height() - 2 * kWindowMargin - around;
  // With a window 700 high and 150 around, room is 700 - 32 - 150 = 518: content wanting 400 gets
  // 400, content wanting 600 gets 518 and scrolls. The inner min keeps the lower bound from
  // passing the upper one, which std::clamp requires, when the content wants less than
  // kMinimumScroll.
  scroll->setFixedHeight(std::clamp(room, std::min(kMinimumScroll, wanted), wanted));
}

void WindowsPlaytestRequirementDialog::resizeEvent(QResizeEvent* event) {
  // The card takes its width from the window first; the content's height follows from it.
  KitDialog::resizeEvent(event);
  fitContent();
  // Run again because fitContent may just have changed the height of the content.
  KitDialog::resizeEvent(event);
}

void WindowsPlaytestRequirementDialog::selectSource(const std::string& id) {
  if (closed_) return;
  choice_.selectSource(id);
  // The old screen's picture must not stand under the new choice. The fetch below fills it without
  // waiting for the next tick.
  preview_ = QImage();
  refreshView();
  fetchPreview();
}

void WindowsPlaytestRequirementDialog::selectMic(const std::string& id) {
  if (closed_) return;
  choice_.selectMic(id);
  // Lets the bar fall to zero, so the previous microphone's last level is not shown for the new
  // one.
  onLevel(0);
  refreshView();
  // Every choice starts the preview again: the recorder replaces a running one.
  fireAndForget("startMicPreview", EncodableValue(id));
}

void WindowsPlaytestRequirementDialog::onLevel(double level) {
  if (closed_) return;
  level_ = level;
  levelAnimation_->stop();
  levelAnimation_->setStartValue(shownFill_);
  levelAnimation_->setEndValue(levelFill(level));
  levelAnimation_->start();
}

void WindowsPlaytestRequirementDialog::reject() {
  // Escape closes the dialog like its cross (a tap outside does not).
  finish(std::nullopt);
}

// The first call wins and later ones return at once. result_ must be set before closeDialog, since
// show copies it when finished is emitted.
void WindowsPlaytestRequirementDialog::finish(std::optional<PlaytestRequirementResult> result) {
  if (closed_) return;
  closed_ = true;
  result_ = std::move(result);
  disconnect(levelSubscription_);
  deviceTimer_.reset();
  previewTimer_.reset();
  levelAnimation_->stop();
  fireAndForget("stopMicPreview");
  closeDialog();
}

// Repeats tick through one-shot timers, each shot arming the next in the same member, hence the
// captured address. Resetting that member in finish ends the chain. The next shot does not wait
// for the recorder's answer to the last one.
void WindowsPlaytestRequirementDialog::schedule(std::unique_ptr<Clock::Timer>& timer,
                                                void (WindowsPlaytestRequirementDialog::*tick)()) {
  std::unique_ptr<Clock::Timer>* slot = &timer;
  timer = options_.clock->singleShot(kRefresh, [this, slot, tick] {
    if (closed_) return;
    schedule(*slot, tick);
    (this->*tick)();
  });
}

// The coroutine lambda captures nothing and takes its values as parameters, which are kept in its
// own frame. It therefore outlives the dialog, and the destructor can use it too.
void WindowsPlaytestRequirementDialog::fireAndForget(std::string method, EncodableValue arguments) {
  if (!options_.recorder) return;
  // Failures are of no interest to the tester; the dialog may be gone when it answers.
  [](Recorder recorder, std::string method, EncodableValue arguments) -> QCoro::Task<> {
    try {
      co_await recorder(method, std::move(arguments));
    } catch (const std::exception&) {
    }
  }(options_.recorder, std::move(method), std::move(arguments));
}

QCoro::Task<> WindowsPlaytestRequirementDialog::loadDevices() {
  const std::shared_ptr<bool> alive = alive_;
  Recorder recorder = options_.recorder;
  try {
    if (!recorder) throw std::runtime_error("no recorder");
    auto checking = recorder("checkScreenCapturePermission", EncodableValue());
    const EncodableValue permitted = co_await std::move(checking);
    if (!*alive || closed_) co_return;
    // Anything but a boolean true counts as refused, an empty answer included. The permission page
    // then stays until the dialog closes.
    if (!(permitted.is<bool>() && permitted.as<bool>())) {
      body_ = Body::permission;
      refreshView();
      co_return;
    }
    auto listingSources = recorder("getScreenSources", EncodableValue());
    const EncodableValue sources = co_await std::move(listingSources);
    if (!*alive || closed_) co_return;
    auto listingMics = recorder("getAudioInputDevices", EncodableValue());
    const EncodableValue mics = co_await std::move(listingMics);
    if (!*alive || closed_) co_return;
    std::vector<Device> s = requirement::devicesOf(sources, "isPrimary");
    std::vector<Device> m = requirement::devicesOf(mics, "isHeadphone");
    // Both lists are handed over together, so if listing the microphones fails, the sources
    // already fetched are not used either.
    choice_.setDevices(std::move(s), std::move(m));
  } catch (const std::exception&) {
    // The content shows with what is there (empty lists): the tester can only close.
  }
  // Tested again because a failed call lands here too, possibly after the dialog has gone.
  if (!*alive || closed_) co_return;
  body_ = Body::content;
  refreshView();
}

// schedule takes a plain void member function, so this starts the coroutine and drops its task.
void WindowsPlaytestRequirementDialog::refreshDevices() { refreshDevicesAsync(); }

QCoro::Task<> WindowsPlaytestRequirementDialog::refreshDevicesAsync() {
  if (closed_ || !options_.recorder) co_return;
  const std::shared_ptr<bool> alive = alive_;
  std::vector<Device> mics;
  try {
    auto listing = options_.recorder("getAudioInputDevices", EncodableValue());
    const EncodableValue answer = co_await std::move(listing);
    if (!*alive || closed_) co_return;
    mics = requirement::devicesOf(answer, "isHeadphone");
  } catch (const std::exception&) {
    co_return;  // the last good list stays
  }
  // False means the chosen microphone is no longer listed, so its level and its running preview
  // have to end as well.
  if (!choice_.refreshMics(std::move(mics))) {
    // The chosen microphone has gone.
    onLevel(0);
    fireAndForget("stopMicPreview");
  }
  refreshView();
}

void WindowsPlaytestRequirementDialog::fetchPreview() { fetchPreviewAsync(); }

QCoro::Task<> WindowsPlaytestRequirementDialog::fetchPreviewAsync() {
  if (closed_ || !choice_.sourceId() || !options_.recorder) co_return;
  const std::shared_ptr<bool> alive = alive_;
  // Remembers which screen was asked for. If the tester picks another while the answer is on its
  // way, the ids differ and the late picture is dropped.
  const std::string source = *choice_.sourceId();
  try {
    auto fetching = options_.recorder("getScreenPreview", EncodableValue(source));
    const EncodableValue answer = co_await std::move(fetching);
    if (!*alive || closed_ || choice_.sourceId() != source) co_return;
    const auto* bytes = answer.getIf<std::vector<uint8_t>>();
    if (!bytes || bytes->empty()) co_return;
    QImage image;
    // Decoded into a local image first, so broken data leaves preview_ as it was.
    if (!image.loadFromData(bytes->data(), static_cast<int>(bytes->size()), "PNG")) co_return;
    preview_ = image;
    // Sets the picture directly, as refreshView would also refill both lists and measure the
    // content again.
    view_.preview->setImage(preview_);
  } catch (const std::exception&) {
    // The last picture stays.
  }
}
