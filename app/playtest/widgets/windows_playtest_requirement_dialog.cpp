#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr int kPanelHeight = 200;
constexpr int kDialogWidth = 760;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The recorder's list of maps as devices; throws when the answer is not a list of maps.
std::vector<WindowsPlaytestRequirementDialog::Device> devicesOf(const EncodableValue& answer, const char* flagKey) {
  std::vector<WindowsPlaytestRequirementDialog::Device> out;
  if (answer.isNull()) return out;
  const auto* list = answer.getIf<EncodableList>();
  if (!list) throw std::runtime_error("not a list");
  for (const auto& item : *list) {
    const auto* map = item.getIf<EncodableMap>();
    if (!map) throw std::runtime_error("not a list of maps");
    WindowsPlaytestRequirementDialog::Device d;
    if (auto it = map->find("id"); it != map->end() && it->second.is<std::string>()) d.id = it->second.as<std::string>();
    if (auto it = map->find("name"); it != map->end() && it->second.is<std::string>()) d.name = it->second.as<std::string>();
    if (auto it = map->find(flagKey); it != map->end() && it->second.is<bool>()) d.flag = it->second.as<bool>();
    out.push_back(std::move(d));
  }
  return out;
}

using playtest_parts::label;

// Line icons drawn for the dialog (monitor, headphones, screen lock), in one stroke style.
QPixmap icon(const QString& kind, int size, const QColor& colour) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, std::max(2.0, size / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double s = size;
  if (kind == "monitor") {
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.52), s * 0.05, s * 0.05);
    p.drawLine(QPointF(s * 0.5, s * 0.67), QPointF(s * 0.5, s * 0.82));
    p.drawLine(QPointF(s * 0.32, s * 0.84), QPointF(s * 0.68, s * 0.84));
  } else if (kind == "headphones") {
    QPainterPath band;
    band.moveTo(s * 0.16, s * 0.6);
    band.cubicTo(s * 0.12, s * 0.12, s * 0.88, s * 0.12, s * 0.84, s * 0.6);
    p.drawPath(band);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.55, s * 0.16, s * 0.3), s * 0.05, s * 0.05);
    p.drawRoundedRect(QRectF(s * 0.74, s * 0.55, s * 0.16, s * 0.3), s * 0.05, s * 0.05);
  } else {  // screen lock
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.12, s * 0.88, s * 0.58), s * 0.05, s * 0.05);
    p.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
    p.drawArc(QRectF(s * 0.4, s * 0.24, s * 0.2, s * 0.22), 0, 180 * 16);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(s * 0.36, s * 0.35, s * 0.28, s * 0.22), s * 0.03, s * 0.03);
  }
  return pm;
}

// A device list drawn as the kit's dropdowns: the chosen name, or the hint in the hint colour,
// and the chevron. Its list opens under the field (above it when there is no room below),
// never over it, as wide as the field.
class DeviceList : public QComboBox {
 public:
  DeviceList(const QString& hint, QWidget* parent) : QComboBox(parent) {
    setPlaceholderText(hint);
    setFont(kit::font::text(14));
    setMinimumHeight(kit::size::fieldHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %1; color: %2; border: none; outline: 0;"
                                         " selection-background-color: %3; }")
                              .arg(kit::colour::dropdownList().name(), kit::colour::entryText().name(),
                                   kit::colour::deepPurple().name()));
  }
  bool isOpen() const { return open_; }
  void showPopup() override {
    open_ = true;
    update();
    QComboBox::showPopup();
    QWidget* popup = view()->window();
    if (!popup || popup == window()) return;
    popup->setFixedWidth(width());
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    QPoint at = mapToGlobal(QPoint(0, height() + kGap));
    if (room.isValid() && at.y() + popup->height() > room.bottom())
      at.setY(mapToGlobal(QPoint(0, 0)).y() - kGap - popup->height());
    popup->move(at);
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    open_ = false;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const bool chosen = currentIndex() >= 0;
    paintDropdownField(p, rect(), chosen ? currentText() : placeholderText(), chosen, open_, hasFocus());
  }

 private:
  static constexpr int kGap = 4;
  bool open_ = false;
};

}  // namespace

// The chosen screen's latest picture at its own aspect ratio, or a placeholder with a monitor.
class WindowsPlaytestRequirementDialog::PreviewView : public QWidget {
 public:
  explicit PreviewView(QWidget* parent) : QWidget(parent) { setFixedHeight(kPanelHeight); }
  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), kit::colour::fieldFill());
    if (image_.isNull()) {
      const QPixmap pm = icon("monitor", 64, kit::colour::labelGrey());
      p.drawPixmap((width() - pm.width()) / 2, (height() - pm.height()) / 2, pm);
      return;
    }
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// A 10-high bar filled in violet to the share it is given.
class WindowsPlaytestRequirementDialog::LevelBar : public QWidget {
 public:
  explicit LevelBar(QWidget* parent) : QWidget(parent) { setFixedHeight(10); }
  void setFill(double fill) {
    fill_ = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::ringTrack());
    p.drawRoundedRect(rect(), 5, 5);
    if (fill_ <= 0) return;
    p.setBrush(kit::colour::purple());
    p.drawRoundedRect(QRectF(0, 0, width() * fill_, height()), 5, 5);
  }

 private:
  double fill_ = 0;
};

// ---------------------------------------------------------------------------------------------

double WindowsPlaytestRequirementDialog::levelFill(double level) {
  if (!(level > 0)) return 0;
  return std::clamp(std::sqrt(level), 0.0, 1.0);
}

WindowsPlaytestRequirementDialog::WindowsPlaytestRequirementDialog(QWidget* context, Options options,
                                                                   bool headphonesRequired, bool manualLaunch)
    : KitDialog(context, false,
                Look{kit::colour::dialogCardPurple(), kit::colour::dialogBorder(), kit::size::dialogRadius, kDialogWidth}),
      options_(std::move(options)),
      headphonesRequired_(headphonesRequired),
      manualLaunch_(manualLaunch) {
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
  close->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none; border-radius: 16px; }"
                                      "QPushButton:focus { border: 2px solid %1; }")
                           .arg(kit::colour::focusRing().name()));
  connect(close, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  top->addWidget(close);
  content()->addLayout(top);

  bodies_ = new QStackedWidget(c);
  bodies_->addWidget(buildLoading());
  bodies_->addWidget(buildPermission());
  bodies_->addWidget(buildContent());
  content()->addWidget(bodies_);

  levelAnimation_ = new QVariantAnimation(this);
  levelAnimation_->setDuration(kLevelAnimationMs);
  connect(levelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownFill_ = v.toDouble();
    levelBar_->setFill(shownFill_);
  });

  // Opening: the levels, the device load, and both 2-second refreshes.
  if (options_.levels)
    levelSubscription_ = connect(options_.levels, &MicLevelBroadcast::level, this, [this](double v) { onLevel(v); });
  loadDevices();
  schedule(deviceTimer_, &WindowsPlaytestRequirementDialog::refreshDevices);
  schedule(previewTimer_, &WindowsPlaytestRequirementDialog::fetchPreview);
  refreshView();
}

WindowsPlaytestRequirementDialog::~WindowsPlaytestRequirementDialog() {
  *alive_ = false;
  if (!closed_) {
    closed_ = true;
    disconnect(levelSubscription_);
    fireAndForget("stopMicPreview");
  }
}

QCoro::Task<std::optional<PlaytestRequirementResult>> WindowsPlaytestRequirementDialog::show(
    QWidget* context, Options options, bool headphonesRequired, bool manualLaunch) {
  auto* dialog = new WindowsPlaytestRequirementDialog(context, std::move(options), headphonesRequired, manualLaunch);
  auto result = std::make_shared<std::optional<PlaytestRequirementResult>>();
  connect(dialog, &QDialog::finished, dialog, [dialog, result] { *result = dialog->result(); });
  dialog->present();
  co_await untilDialogGone(dialog);
  co_return *result;
}

QWidget* WindowsPlaytestRequirementDialog::buildLoading() {
  auto* page = new QWidget;
  page->setFixedHeight(kPanelHeight);
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  column->addWidget(new CustomLoadingIndicator(page), 0, Qt::AlignCenter);
  column->addStretch(1);
  return page;
}

QWidget* WindowsPlaytestRequirementDialog::buildPermission() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 0, 24, 0);
  column->setSpacing(16);
  auto* lock = new QLabel(page);
  lock->setPixmap(icon("lock", 72, kit::colour::yellow()));
  column->addWidget(lock, 0, Qt::AlignHCenter);
  auto* heading = label(tr("Screen Recording Permission Required"), kit::font::display(28), kit::colour::white(), page);
  heading->setAlignment(Qt::AlignCenter);
  column->addWidget(heading);
  auto* text = label(tr("Go to Settings \u2192 Privacy \u2192 Screen Sharing in your desktop session") + "\n" +
                         tr("and enable access for this app, then try again."),
                     kit::font::text(15), kit::colour::textSoft(), page);
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  auto* close = new QPushButton(tr("Close"), page);
  close->setObjectName("permissionClose");
  close->setMinimumHeight(kit::size::dialogButtonHeight);
  close->setFont(kit::font::text(15, 600));
  close->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 0 32px; }"
                                      "QPushButton:focus { border: 2px solid %2; }")
                           .arg(kit::colour::deepPurple().name(), kit::colour::focusRing().name()));
  connect(close, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  column->addWidget(close, 0, Qt::AlignHCenter);
  return page;
}

QWidget* WindowsPlaytestRequirementDialog::buildContent() {
  auto* scroll = new ScrollPane;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(14);
  column->addWidget(label(tr("PLAYTEST REQUIREMENT"), kit::font::display(32), kit::colour::white(), page));
  column->addWidget(label(tr("This playtest requires recording the gameplay (screen) and your voice comments "
                             "(microphone) to identify potential improvement points in the game."),
                          kit::font::text(15), kit::colour::textSoft(), page));

  auto* panels = new QHBoxLayout;
  panels->setSpacing(16);
  previewView_ = new PreviewView(page);
  panels->addWidget(previewView_, 1);
  auto* mic = new QWidget(page);
  mic->setObjectName("micPanel");
  mic->setFixedHeight(kPanelHeight);
  mic->setAttribute(Qt::WA_StyledBackground, true);
  mic->setStyleSheet(QStringLiteral("#micPanel { background: %1; border-radius: 8px; }").arg(kit::colour::fieldFill().name()));
  auto* micColumn = new QVBoxLayout(mic);
  micColumn->setContentsMargins(16, 16, 16, 16);
  micColumn->setSpacing(8);
  auto* headphones = new QLabel(mic);
  headphones->setPixmap(icon("headphones", 64, kit::colour::nearWhite()));
  micColumn->addWidget(headphones, 0, Qt::AlignHCenter);
  micName_ = label(QString(), kit::font::text(15, 600), kit::colour::purple(), mic);
  micName_->setAlignment(Qt::AlignCenter);
  micName_->setMaximumHeight(QFontMetrics(micName_->font()).lineSpacing() * 2 + 2);
  micColumn->addWidget(micName_);
  micHint_ = label(tr("Does the bar move when you speak? \"Check Mic Test Hello\""), kit::font::text(13),
                   kit::colour::mutedText(), mic);
  micHint_->setAlignment(Qt::AlignCenter);
  micColumn->addWidget(micHint_);
  levelBar_ = new LevelBar(mic);
  micColumn->addWidget(levelBar_);
  micColumn->addStretch(1);
  panels->addWidget(mic, 1);
  column->addLayout(panels);

  auto* lists = new QHBoxLayout;
  lists->setSpacing(16);
  sourceList_ = new DeviceList(tr("Select Source"), page);
  sourceList_->setObjectName("sourceList");
  micList_ = new DeviceList(tr("Select a microphone"), page);
  micList_->setObjectName("micList");
  lists->addWidget(sourceList_, 1);
  lists->addWidget(micList_, 1);
  column->addLayout(lists);
  connect(sourceList_, &QComboBox::activated, this, [this](int i) {
    selectSource(sourceList_->itemData(i).toString().toStdString());
  });
  connect(micList_, &QComboBox::activated, this, [this](int i) {
    selectMic(micList_->itemData(i).toString().toStdString());
  });

  warning_ = label(tr("Headphones are mandatory for this playtest. Connect them and set them as your output device "
                      "in the sound settings."),
                   kit::font::text(14, 600), kit::colour::yellow(), page);
  warning_->setObjectName("headsetWarning");
  column->addWidget(warning_);
  if (manualLaunch_)
    column->addWidget(label(tr("Click \"Start Recording\" and Manually launch the game from your  desktop to begin "
                               "playtesting."),
                            kit::font::text(14), kit::colour::textSoft(), page));

  start_ = new QPushButton(tr("Start Recording"), page);
  start_->setObjectName("startRecording");
  start_->setDefault(true);
  start_->setMinimumHeight(44);
  start_->setFont(kit::font::text(16, 600));
  start_->setStyleSheet(QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:1, x2:0, y2:0, stop:0 %1, stop:1 %2);"
                                       " color: white; border: none; border-radius: 6px; }"
                                       "QPushButton:focus { border: 2px solid %3; }"
                                       "QPushButton:disabled { background: %4; color: %5; }")
                            .arg(kit::colour::deepPurple().name(), kit::colour::purple().name(),
                                 kit::colour::focusRing().name(), kit::colour::backButton().name(),
                                 kit::colour::lightGrey().name()));
  connect(start_, &QPushButton::clicked, this, [this] {
    if (canContinue()) finish(PlaytestRequirementResult{*sourceId_, *micId_});
  });
  column->addWidget(start_);
  column->addStretch(1);
  scroll->setWidget(page);
  scroll_ = scroll;
  return scroll;
}

bool WindowsPlaytestRequirementDialog::canContinue() const {
  return sourceId_ && micId_ && (!headphonesRequired_ || micIsHeadphone_);
}

bool WindowsPlaytestRequirementDialog::headsetWarningShown() const {
  return headphonesRequired_ && micId_ && !micIsHeadphone_;
}

void WindowsPlaytestRequirementDialog::refreshView() {
  bodies_->setCurrentIndex(static_cast<int>(body_));
  // The lists, keeping the tester's choice shown.
  auto fill = [](QComboBox* box, const std::vector<Device>& devices, const std::optional<std::string>& chosen) {
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& d : devices) box->addItem(q(d.name), q(d.id));
    int index = -1;
    for (size_t i = 0; chosen && i < devices.size(); ++i) {
      if (devices[i].id == *chosen) index = static_cast<int>(i);
    }
    box->setCurrentIndex(index);
  };
  fill(sourceList_, sources_, sourceId_);
  fill(micList_, mics_, micId_);
  previewView_->setImage(preview_);
  std::string name;
  for (const auto& m : mics_) {
    if (micId_ && m.id == *micId_) name = m.name;
  }
  micName_->setText(q(name));
  micName_->setVisible(!name.empty());
  micHint_->setVisible(micId_.has_value());
  levelBar_->setVisible(micId_.has_value());
  warning_->setVisible(headsetWarningShown());
  start_->setEnabled(canContinue());
  if (body_ == Body::content) {
    // As tall as the content, scrolling only when the window is too small for it.
    const int room = parentWidget() ? parentWidget()->height() - 140 : 640;
    scroll_->setMinimumHeight(std::max(200, std::min(scroll_->widget()->sizeHint().height(), room)));
  }
  if (body_ != Body::loading) {
    card()->adjustSize();
    if (isVisible()) resizeEvent(nullptr);
  }
}

void WindowsPlaytestRequirementDialog::selectSource(const std::string& id) {
  if (closed_) return;
  sourceId_ = id;
  preview_ = QImage();
  refreshView();
  fetchPreview();
}

void WindowsPlaytestRequirementDialog::selectMic(const std::string& id) {
  if (closed_) return;
  micId_ = id;
  micIsHeadphone_ = false;
  for (const auto& m : mics_) {
    if (m.id == id) micIsHeadphone_ = m.flag;
  }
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

void WindowsPlaytestRequirementDialog::schedule(std::unique_ptr<Clock::Timer>& timer,
                                                void (WindowsPlaytestRequirementDialog::*tick)()) {
  std::unique_ptr<Clock::Timer>* slot = &timer;
  timer = options_.clock->singleShot(kRefresh, [this, slot, tick] {
    if (closed_) return;
    schedule(*slot, tick);
    (this->*tick)();
  });
}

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
    std::vector<Device> s = devicesOf(sources, "isPrimary");
    std::vector<Device> m = devicesOf(mics, "isHeadphone");
    sources_ = std::move(s);
    mics_ = std::move(m);
  } catch (const std::exception&) {
    // The content shows with what is there (empty lists): the tester can only close.
  }
  if (!*alive || closed_) co_return;
  body_ = Body::content;
  refreshView();
}

void WindowsPlaytestRequirementDialog::refreshDevices() { refreshDevicesAsync(); }

QCoro::Task<> WindowsPlaytestRequirementDialog::refreshDevicesAsync() {
  if (closed_ || !options_.recorder) co_return;
  const std::shared_ptr<bool> alive = alive_;
  try {
    auto listing = options_.recorder("getAudioInputDevices", EncodableValue());
    const EncodableValue answer = co_await std::move(listing);
    if (!*alive || closed_) co_return;
    mics_ = devicesOf(answer, "isHeadphone");
  } catch (const std::exception&) {
    co_return;  // the last good list stays
  }
  if (micId_) {
    auto it = std::find_if(mics_.begin(), mics_.end(), [&](const Device& d) { return d.id == *micId_; });
    if (it == mics_.end()) {
      micId_.reset();
      micIsHeadphone_ = false;
      onLevel(0);
      fireAndForget("stopMicPreview");
    } else {
      micIsHeadphone_ = it->flag;
    }
  }
  refreshView();
}

void WindowsPlaytestRequirementDialog::fetchPreview() { fetchPreviewAsync(); }

QCoro::Task<> WindowsPlaytestRequirementDialog::fetchPreviewAsync() {
  if (closed_ || !sourceId_ || !options_.recorder) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const std::string source = *sourceId_;
  try {
    auto fetching = options_.recorder("getScreenPreview", EncodableValue(source));
    const EncodableValue answer = co_await std::move(fetching);
    if (!*alive || closed_ || sourceId_ != source) co_return;
    const auto* bytes = answer.getIf<std::vector<uint8_t>>();
    if (!bytes || bytes->empty()) co_return;
    QImage image;
    if (!image.loadFromData(bytes->data(), static_cast<int>(bytes->size()), "PNG")) co_return;
    preview_ = image;
    previewView_->setImage(preview_);
  } catch (const std::exception&) {
    // The last picture stays.
  }
}
