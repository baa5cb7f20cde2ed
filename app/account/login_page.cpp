#include "app/account/login_page.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/config/constants.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"
#include "app/utils/process_wide.h"

namespace account {

using common_utils::logger;

bool LoginViewModel::tapLogo() {
  const int before = taps_;
  taps_ += 1;
  if (before != 6) return false;
  bloc_.add(TapCountEvent{7});
  return true;
}

QCoro::Task<std::optional<std::string>> LoginViewModel::pressGoogle(std::function<bool()> stillShown) {
  if (signingIn_) co_return std::nullopt;
  signingIn_ = true;
  std::optional<WindowsGoogleSignInResult> result;
  try {
    result = co_await signIn_();
  } catch (const std::exception& e) {
    logger().e(std::string("Google sign-in could not run: ") + e.what());
  }
  if (!stillShown()) co_return std::nullopt;
  signingIn_ = false;
  if (!result) co_return std::string(kGoogleSignInFailed);
  switch (result->kind) {
    case WindowsGoogleSignInResult::Kind::code:
      bloc_.add(WindowsGoogleSignInEvent{result->text});
      co_return std::nullopt;
    case WindowsGoogleSignInResult::Kind::error:
      co_return result->text.empty() ? std::string(kGoogleSignInFailed) : result->text;
    case WindowsGoogleSignInResult::Kind::cancelled:
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

namespace {

// The logo: tappable with the mouse, Enter or Space.
class LogoButton : public QAbstractButton {
 public:
  explicit LogoButton(QWidget* parent) : QAbstractButton(parent), svg_(QStringLiteral(":/assets/images/ic_vorla.svg")) {
    setObjectName("LoginLogo");
    setFixedSize(160, 50);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName("Vorla");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    svg_.render(&p, QRectF(rect()));
    if (hasFocus()) {
      p.setPen(QPen(kit::colour::focusRing(), kit::size::focusRingWidth));
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
  }

 private:
  QSvgRenderer svg_;
};

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

std::string configText(std::string AppConfig::*field) { return Constants::config ? (*Constants::config).*field : ""; }

}  // namespace

LoginPage::LoginPage(Options options, QWidget* parent)
    : QWidget(parent), bloc_(std::make_unique<LoginBloc>(std::move(options.deps))) {
  setObjectName("LoginPage");
  if (!options.signIn) {
    options.signIn = [] { return signInWithGoogleWindows(configText(&AppConfig::googleClientId)); };
  }
  model_ = std::make_unique<LoginViewModel>(*bloc_, std::move(options.signIn));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(64, 48, 64, 40);
  column->setSpacing(0);

  auto* logo = new LogoButton(this);
  logo_ = logo;
  connect(logo, &QAbstractButton::clicked, this, [this] { model_->tapLogo(); });
  column->addWidget(logo, 0, Qt::AlignLeft);
  column->addStretch(2);

  auto* headline = new QWidget(this);
  auto* lines = new QVBoxLayout(headline);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  lines->addWidget(label("Welcome to your", kit::font::display(56), kit::colour::white(), headline));
  lines->addWidget(label("Playtesting", kit::font::display(56), kit::colour::pink(), headline));
  lines->addWidget(label("Journey!", kit::font::display(56), kit::colour::white(), headline));
  lines->addSpacing(16);
  lines->addWidget(label("THERE'S MORE IN VORLA", kit::font::text(18, 600), kit::colour::paleLilac(), headline));
  auto* ready = new QLabel(headline);
  ready->setTextFormat(Qt::RichText);
  ready->setFont(kit::font::text(18, 400));
  ready->setText(QStringLiteral("<span style='color:#FFFFFF; font-weight:700'>GAMES READY</span>"
                                "<span style='color:#B4ACB6'> FOR YOU TO TEST.</span>"));
  lines->addWidget(ready);
  column->addWidget(headline);
  column->addStretch(3);

  auto* bottom = new QWidget(this);
  bottom->setMaximumWidth(420);
  auto* block = new QVBoxLayout(bottom);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(0);

  testSection_ = new QWidget(bottom);
  testSection_->setObjectName("TestLoginSection");
  auto* testColumn = new QVBoxLayout(testSection_);
  testColumn->setContentsMargins(0, 0, 0, 0);
  testColumn->setSpacing(6);
  testEmail_ = new CustomTextFieldWidget([this](const QString& t) { bloc_->add(TestUserChanged{t.toStdString()}); },
                                         std::nullopt, "Email", true, testSection_);
  testColumn->addWidget(testEmail_);
  auto* testButton = new CustomButton(
      [this] { bloc_->add(TestGoogleSignInEvent{testEmail_->text().toStdString()}); }, "Test Login", {}, std::nullopt,
      testSection_);
  testButton->setObjectName("TestLoginButton");
  testColumn->addWidget(testButton);
  testColumn->addSpacing(42);
  testSection_->setVisible(false);
  block->addWidget(testSection_);

  ButtonDecoration googleLook = ButtonDecoration::solid(kit::colour::white(), 8);
  googleLook.border = kit::colour::lightBorder();
  google_ = new CustomButton([this] { pressGoogle(); }, "Sign in with Google", kit::colour::black(), googleLook, bottom);
  google_->setObjectName("GoogleSignInButton");
  google_->setFixedButtonHeight(44);
  google_->setIcon(QIcon(kit::assetPath("assets/images/icon_google.svg")));
  google_->setIconSize(QSize(17, 17));
  block->addWidget(google_);
  block->addSpacing(14);

  auto* agree = new QLabel(bottom);
  agree->setObjectName("PrivacyLine");
  agree->setFont(kit::font::text(14));
  agree->setTextFormat(Qt::RichText);
  agree->setText(QStringLiteral("<span style='color:#B4ACB6'>By signing in you agree to our </span>"
                                "<a href='privacy' style='color:#D0BCFF; text-decoration:none'>Privacy Policy</a>"));
  agree->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(agree, &QLabel::linkActivated, this, [] {
    try {
      main::navigatorKey().pushNamed("WebviewPage", QVariantMap{{"url", QString::fromStdString(configText(&AppConfig::webBaseUrl) +
                                                                                               "policies/playtester-privacy")},
                                                                {"isSurvey", true}});
    } catch (const std::exception& e) {
      logger().e(std::string("The privacy policy could not be opened: ") + e.what());
    }
  });
  block->addWidget(agree);
  column->addWidget(bottom, 0, Qt::AlignLeft);

  loading_ = new LoadingWidget(this);
  loading_->hide();
  signingInOverlay_ = new LoadingWidget(this);
  signingInOverlay_->setObjectName("SigningInOverlay");
  signingInOverlay_->hide();

  setTabOrder(logo_, google_);
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &LoginPage::onState);
  bloc_->add(LoginInitEvent{});
}

LoginPage::~LoginPage() {
  *alive_ = false;
  bloc_->close();
}

QAbstractButton* LoginPage::googleButton() const { return google_; }

bool LoginPage::overlayShown() const { return loading_->isVisible() || signingInOverlay_->isVisible(); }

void LoginPage::refreshOverlays() {
  loading_->setVisible(bloc_->state().result == LoginResult::loading);
  signingInOverlay_->setVisible(model_->signingIn());
  if (loading_->isVisible()) loading_->raise();
  if (signingInOverlay_->isVisible()) signingInOverlay_->raise();
}

QCoro::Task<> LoginPage::pressGoogle() {
  if (model_->signingIn()) co_return;
  auto alive = alive_;
  QPointer<LoginPage> self(this);
  auto running = model_->pressGoogle([alive] { return *alive; });
  refreshOverlays();
  emit signingInChanged(true);
  std::optional<std::string> toast = co_await std::move(running);
  if (!*alive || !self) co_return;
  refreshOverlays();
  emit signingInChanged(false);
  if (toast) common_utils::showErrorToast(this, *toast);
}

void LoginPage::onState() {
  const LoginState& state = bloc_->state();
  model_->onState(state);
  testSection_->setVisible(showTestLogin(configText(&AppConfig::studioBaseUrl),
                                         configText(&AppConfig::productionStudioHost), state.tapCount));
  refreshOverlays();
  if (state.result != lastResult_) {
    lastResult_ = state.result;
    react(state);
  }
}

void LoginPage::react(const LoginState& state) {
  if (state.result == LoginResult::error) {
    common_utils::showErrorToast(this, state.errorMsg);
    return;
  }
  if (state.result != LoginResult::success || !state.loginResponse) return;
  const LoginDestination to = loginDestination(state.loginResponse->user);
  auto alive = alive_;
  QPointer<LoginPage> self(this);
  [](LoginDestination to, std::shared_ptr<bool> alive) -> QCoro::Task<> {
    auto& prefs = SharedPrefsHelper::instance();
    const std::string loginType = (co_await prefs.getLoginType()).value_or("");
    if (auto* a = ProcessWide<AnalyticsHelper>::find()) {
      if (to.signedUp) a->trackSignedUp(loginType);
      else a->trackSignedIn(loginType);
    }
    if (to.clearInviteCode) co_await prefs.setInviteCode("");
    if (!*alive) co_return;
    try {
      main::navigatorKey().pushReplacementNamed(to.route, to.arguments);
    } catch (const std::exception& e) {
      logger().e(std::string("After sign-in: ") + e.what());
    }
  }(to, alive);
}

void LoginPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  static const QPixmap background(":/assets/images/vorla_back.png");
  p.fillRect(rect(), kit::colour::pageBackground());
  if (!background.isNull()) {
    const QSize scaled = background.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), background);
  }
}

}  // namespace account
