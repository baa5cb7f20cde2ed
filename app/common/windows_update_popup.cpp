#include "app/common/windows_update_popup.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace {

// The popup's look, in one place.
struct PopupStyle {
  static constexpr const char* kCard = "#201731";
  static constexpr const char* kAccent = "#9061FF";
  static constexpr const char* kTitleColour = "#C6C0FF";
  static constexpr const char* kTrack = "rgba(255,255,255,0.2)";
  static constexpr const char* kGradientTop = "#4E1CA1";
  static constexpr int kTitleSize = 28;
  static constexpr int kBarHeight = 6;
  static constexpr int kButtonHeight = 38;
};

}  // namespace

WindowsUpdatePopup::WindowsUpdatePopup(WindowsUpdateManifest manifest, std::function<void()> later, QWidget* parent,
                                       std::unique_ptr<WindowsUpdateService> service)
    : QWidget(parent),
      manifest_(std::move(manifest)),
      laterCallback_(std::move(later)),
      service_(service ? std::move(service) : std::make_unique<WindowsUpdateService>()) {
  setObjectName("WindowsUpdatePopup");
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QString("#WindowsUpdatePopup { background: %1; border: 1px solid %2; border-radius: 12px; }"
                        "QLabel { color: white; }")
                    .arg(PopupStyle::kCard, PopupStyle::kAccent));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* title = plainLabel(kTitle, this);
  title->setObjectName("title");
  QFont font = kit::font::make("RiftBold", PopupStyle::kTitleSize, QFont::Bold, true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  title->setFont(font);
  title->setStyleSheet(QString("color: %1;").arg(PopupStyle::kTitleColour));
  column->addWidget(title);

  body_ = plainLabel(QString(), this);
  body_->setObjectName("body");
  body_->setWordWrap(true);
  column->addWidget(body_);

  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(PopupStyle::kBarHeight);
  bar_->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                              "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                          .arg(PopupStyle::kTrack, PopupStyle::kAccent));
  column->addWidget(bar_);

  auto* buttons = new QHBoxLayout;
  later_ = new QPushButton("Later", this);
  later_->setObjectName("later");
  later_->setFlat(true);
  later_->setStyleSheet("QPushButton { color: white; border: none; }");
  primary_ = new QPushButton(this);
  primary_->setObjectName("primary");
  primary_->setFixedHeight(PopupStyle::kButtonHeight);
  primary_->setStyleSheet(QString("QPushButton { color: white; border: none; border-radius: 12px; padding: 0 20px;"
                                  " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }")
                              .arg(PopupStyle::kGradientTop, PopupStyle::kAccent));
  buttons->addStretch(1);
  buttons->addWidget(later_);
  buttons->addWidget(primary_);
  column->addLayout(buttons);

  connect(primary_, &QPushButton::clicked, this, [this] { startUpdate(); });
  connect(later_, &QPushButton::clicked, this, [this] {
    if (laterCallback_) laterCallback_();
  });
  render();
}

WindowsUpdatePopup::~WindowsUpdatePopup() = default;

void WindowsUpdatePopup::setStage(Stage stage) {
  stage_ = stage;
  render();
  emit stageChanged(stage);
}

void WindowsUpdatePopup::render() {
  const bool offering = stage_ == Stage::available || stage_ == Stage::error;
  switch (stage_) {
    case Stage::available:
      body_->setText(
          QString::fromStdString(manifest_.releaseNotes.empty() ? std::string(kDefaultNotes) : manifest_.releaseNotes));
      break;
    case Stage::downloading:
      body_->setText(kDownloading);
      break;
    case Stage::verifying:
      body_->setText(kVerifying);
      break;
    case Stage::error:
      body_->setText(kError);
      break;
  }
  bar_->setVisible(!offering);
  if (stage_ == Stage::verifying || (stage_ == Stage::downloading && !sizeKnown_)) {
    bar_->setRange(0, 0);  // busy
  } else {
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::lround(progress_ * 1000)));
  }
  primary_->setVisible(offering);
  primary_->setText(stage_ == Stage::error ? "Retry" : "Update Now");
  later_->setVisible(offering && !manifest_.mandatory);
}

QCoro::Task<> WindowsUpdatePopup::startUpdate() {
  // The popup may be closed while a step runs; after that nothing more happens.
  QPointer<WindowsUpdatePopup> self(this);
  WindowsUpdateService* service = service_.get();
  try {
    sizeKnown_ = false;
    setStage(Stage::downloading);
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    std::function<void(int64_t, int64_t)> onProgress = [self](int64_t received, int64_t total) {
      if (!self || total <= 0) return;
      self->progress_ = static_cast<double>(received) / static_cast<double>(total);
      if (!self->sizeKnown_) {
        self->sizeKnown_ = true;
        self->render();
      }
      self->bar_->setValue(static_cast<int>(std::lround(self->progress_ * 1000)));
    };
    const std::string file = co_await service->downloadInstaller(manifest_, std::move(onProgress));
    if (!self) co_return;
    setStage(Stage::verifying);
    if (!service->verifyChecksum(file, manifest_.sha512)) {
      common_utils::logger().w("Update installer checksum mismatch, deleted: " + file);
      setStage(Stage::error);
      co_return;
    }
    service->installAndRestart(file);
  } catch (const std::exception& e) {
    common_utils::logger().w(std::string("Update failed: ") + e.what());
    if (self) self->setStage(Stage::error);
  }
}
