#include "app/account/onboarding_screen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/common/form_controls.h"
#include "app/common/page_view.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace account {

namespace {

// The page dots: the current one 12×12 pink, the others 8×8 grey, sizes easing over 150 ms.
class Dots : public QWidget {
 public:
  explicit Dots(QWidget* parent) : QWidget(parent) {
    setFixedSize(60, 14);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(150);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      t_ = v.toReal();
      update();
    });
  }
  void setCurrent(int i) {
    previous_ = current_;
    current_ = i;
    anim_->stop();
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    qreal x = 0;
    for (int i = 0; i < 3; ++i) {
      qreal grow = i == current_ ? t_ : (i == previous_ ? 1 - t_ : 0);
      const qreal d = 8 + 4 * grow;
      p.setBrush(i == current_ ? kit::colour::pink() : QColor(0xD9, 0xD9, 0xD9));
      p.drawEllipse(QRectF(x, (height() - d) / 2, d, d));
      x += d + 8;
    }
  }

 private:
  QVariantAnimation* anim_;
  int current_ = 0;
  int previous_ = -1;
  qreal t_ = 1;
};

QWidget* introPage(const IntroPage& content, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  column->addStretch(1);
  auto* picture = new QLabel(page);
  picture->setPixmap(QPixmap(content.image));
  picture->setAlignment(Qt::AlignCenter);
  column->addWidget(picture);
  auto* title = plainLabel(content.title, page);
  title->setFont(kit::font::display(40));
  title->setStyleSheet("color: #C6C0FF;");
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* text = plainLabel(content.text, page);
  text->setFont(kit::font::text(18));
  text->setStyleSheet("color: #B4ACB6;");
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setMaximumWidth(520);
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return page;
}

}  // namespace

OnboardingScreen::OnboardingScreen(std::function<void()> finish, QWidget* parent)
    : QWidget(parent), finish_(std::move(finish)) {
  setObjectName("OnboardingScreen");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::colour::pageBackground());
  setPalette(pal);
  if (!finish_) {
    finish_ = [] { main::navigatorKey().pushReplacementNamed("SignupPage", QVariantMap{{"isFromEditProfile", false}}); };
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(48, 24, 48, 40);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* skip = new QPushButton("Skip", this);
  skip->setObjectName("SkipButton");
  skip->setFlat(true);
  skip->setCursor(Qt::PointingHandCursor);
  skip->setFont(kit::font::text(16, 600));
  skip->setStyleSheet(
      "QPushButton { color: #C6C0FF; border: none; padding: 6px 12px; border-radius: 6px; }"
      "QPushButton:focus { border: 2px solid #C6C0FF; }");
  connect(skip, &QPushButton::clicked, this, &OnboardingScreen::skip);
  skip_ = skip;
  top->addWidget(skip);
  column->addLayout(top);

  std::vector<QWidget*> pages;
  for (const IntroPage& p : kIntroPages) pages.push_back(introPage(p, this));
  pages_ = new PageView(std::move(pages), this);
  pages_->setObjectName("IntroPages");
  column->addWidget(pages_, 1);

  auto* bottom = new QHBoxLayout;
  auto* dots = new Dots(this);
  dots_ = dots;
  // A swipe or a slide: the page in view is the current one, for the dots and for "NEXT".
  connect(pages_, &PageView::currentChanged, this, [this, dots](int page) {
    page_ = page;
    dots->setCurrent(page);
  });
  bottom->addWidget(dots, 0, Qt::AlignVCenter);
  bottom->addStretch(1);
  next_ = new CustomButton([this] { next(); }, "NEXT", {}, ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), 8), this);
  next_->setObjectName("NextButton");
  next_->setFixedWidth(200);
  bottom->addWidget(next_);
  column->addLayout(bottom);
  setTabOrder(next_, skip_);
  next_->setFocus();
}

QAbstractButton* OnboardingScreen::nextButton() const { return next_; }

void OnboardingScreen::slideTo(int page) { pages_->animateTo(page); }

void OnboardingScreen::next() {
  // From where a running slide is going: NEXT pressed twice turns two pages.
  const int from = pages_->targetIndex();
  if (from + 1 < pages_->count()) {
    slideTo(from + 1);
    return;
  }
  skip();
}

void OnboardingScreen::skip() {
  if (left_) return;
  left_ = true;
  try {
    finish_();
  } catch (const std::exception& e) {
    left_ = false;
    common_utils::logger().e(std::string("The profile form could not be opened: ") + e.what());
  }
}

void OnboardingScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return skip();
  if (event->key() == Qt::Key_Right) return next();
  if (event->key() == Qt::Key_Left && page_ > 0) return slideTo(page_ - 1);
  QWidget::keyPressEvent(event);
}

}  // namespace account
