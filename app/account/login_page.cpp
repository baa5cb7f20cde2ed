/*
 * Turns the sign-in screen's taps and presses into events for the bloc, whose states come back
 * through onState to update the view model, the test section and the overlays. A Google press
 * first goes through the view model, which runs the browser sign-in and ends in either an event or
 * a toast text. Only a changed result leads on to react, which shows an error or moves to the next
 * page. Coroutines can outlast the page, so they hold a copy of the shared alive_ flag, cleared by
 * the destructor, and check it before they touch the page or navigate.
 */
#include "app/account/login_page.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/svg_icon_button.h"
#include "app/config/constants.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/account_theme.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace account {

using common_utils::logger;

// The count before the tap decides: at 6, this tap makes it 7 and sends the event, while from 7 on
// further taps only count. A bloc state arriving between taps replaces the count through onState,
// with 0 if it carries none.
bool LoginViewModel::tapLogo() {
  const int before = taps_;
  taps_ += 1;
  if (before != 6) return false;
  bloc_.add(TapCountEvent{7});
  return true;
}

// An empty return means no toast. It covers a press ignored during a running sign-in, a page that
// has gone, a code handed to the bloc and a cancelled sign-in.
QCoro::Task<std::optional<std::string>> LoginViewModel::pressGoogle(std::function<bool()> stillShown) {
  if (signingIn_) co_return std::nullopt;
  // Set before the first suspension, so another press while the browser sign-in runs stops at the
  // check above.
  signingIn_ = true;
  // Stays empty when signIn_ throws, which ends in the general failure text below.
  std::optional<WindowsGoogleSignInResult> result;
  try {
    result = co_await signIn_();
  } catch (const std::exception& e) {
    logger().e(std::string("Google sign-in could not run: ") + e.what());
  }
  // This has to come before any member is used again: the callback lives in the coroutine's own
  // frame, but the view model belongs to the page and may have been destroyed during the wait.
  if (!stillShown()) co_return std::nullopt;
  signingIn_ = false;
  if (!result) co_return std::string(kGoogleSignInFailed);
  switch (result->kind) {
    case WindowsGoogleSignInResult::Kind::code:
      bloc_.add(WindowsGoogleSignInEvent{result->text});
      co_return std::nullopt;
    case WindowsGoogleSignInResult::Kind::error:
      // An error that brings no text still gets a toast, with the general message.
      co_return result->text.empty() ? std::string(kGoogleSignInFailed) : result->text;
    case WindowsGoogleSignInResult::Kind::cancelled:
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

namespace {

// A line of text that ends in a link. Tab lands on the link itself, so the stop shows where the
// focus is (a plain label would take the focus with nothing highlighted and need a second Tab).
// The focused link has the kit's ring round it: the toolkit's own dotted outline, drawn in the
// text colour, all but vanishes on the dark page.
class LinkLine : public QLabel {
 public:
  // The two texts are also kept in plain form, because linkRect measures them without the markup.
  LinkLine(const QString& lead, const QColor& leadColour, const QString& link, const QColor& linkColour,
           QWidget* parent)
      : QLabel(parent), lead_(lead), link_(link) {
    setTextFormat(Qt::RichText);
    // Escaping makes a < or & in the texts show as a character instead of being read as markup.
    // The four-argument arg() fills its places in one pass, so a %1 inside a text would stay as it
    // is.
    setText(QStringLiteral("<span style='color:%1'>%2</span>"
                           "<a href='link' style='color:%3; text-decoration:underline'>%4</a>")
                .arg(leadColour.name(), lead.toHtmlEscaped(), linkColour.name(), link.toHtmlEscaped()));
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Room above and below the text for the ring.
    setContentsMargins(0, kRingRoom, 0, kRingRoom);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::transparent);  // the toolkit's outline; the text has its colours
    setPalette(p);
  }

  // Where the link lies in the line.
  QRectF linkRect() const {
    // Measured as one unwrapped line in the label's current font. For a centred line in contents
    // 300 wide, with a lead of 150 and a link of 50, the text starts at (300 - 200) / 2 = 50 and
    // the link at 50 + 150 = 200.
    const QFontMetricsF fm(font());
    const QRectF text = contentsRect();
    const qreal whole = fm.horizontalAdvance(lead_ + link_);
    qreal left = text.left();
    if (alignment() & Qt::AlignHCenter)
      left += (text.width() - whole) / 2;
    else if (alignment() & Qt::AlignRight)
      left = text.right() - whole;
    return {left + fm.horizontalAdvance(lead_), text.top(), fm.horizontalAdvance(link_), text.height()};
  }

  // Public because LoginPage takes the same amount off its own spacing to make up for these
  // margins.
  static constexpr int kRingRoom = 4;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLabel::focusInEvent(event);
    // Only a move by Tab or Shift+Tab is passed on to the link, in the direction of the key. Focus
    // that comes from a click or from code is left to the label's own handling.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
      QLabel::focusNextPrevChild(event->reason() == Qt::TabFocusReason);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLabel::focusOutEvent(event);
    update();
  }
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF link = linkRect();
    // The full height takes in the margins set in the constructor. A link from 200 to 250 gets a
    // ring from 196 to 254, so it stays clear of the letters.
    paintFocusRing(p, QRectF(link.left() - kRingRoom, 0, link.width() + 2 * kRingRoom, height()), kRingRoom);
  }

 private:
  QString lead_;
  QString link_;
};

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

}  // namespace

// The members are built in the order of their declaration, so services_ is ready when the bloc
// receives it. Only options.deps is moved out here; options.signIn is still needed in the body.
LoginPage::LoginPage(AccountServices services, Options options, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      bloc_(std::make_unique<LoginBloc>(services_, std::move(options.deps))) {
  setObjectName("LoginPage");
  // A sign-in given by the caller takes precedence. The default one captures the client id and
  // options by value, so these settings are read once, when the page is built.
  if (!options.signIn) {
    GoogleSignInOptions google;
    google.authHost = services_.setting(&AppConfig::googleAuthHost);
    google.redirectUri = googleSignInWindowsRedirectUri(services_.setting(&AppConfig::studioBaseUrl));
    options.signIn = [clientId = services_.setting(&AppConfig::googleClientId), google] {
      return signInWithGoogleWindows(clientId, google);
    };
  }
  model_ = std::make_unique<LoginViewModel>(*bloc_, std::move(options.signIn));

  namespace look = account_theme;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The welcome column, from the top.
  auto* welcome = new QWidget(this);
  welcome->setObjectName("WelcomeColumn");
  auto* column = new QVBoxLayout(welcome);
  column->setContentsMargins(look::loginSide, look::loginTop, look::loginSide, 0);
  column->setSpacing(0);
  // The logo: tappable with the mouse, Enter or Space; Tab stops on it, a click does not focus it.
  auto* logo = new SvgIconButton("assets/images/ic_vorla.svg",
                                 {QSize(look::logoWidth, look::logoHeight), {}, look::logoRingRadius}, welcome);
  logo->setObjectName("LoginLogo");
  logo->setFocusPolicy(Qt::TabFocus);
  logo->setAccessibleName("Vorla");
  logo_ = logo;
  connect(logo, &QAbstractButton::clicked, this, [this] { model_->tapLogo(); });
  column->addWidget(logo, 0, Qt::AlignLeft);
  column->addSpacing(look::logoGap);
  column->addWidget(label("Welcome to your", look::headline(), kit::colour::white(), welcome));
  column->addWidget(label("Playtesting", look::headline(), kit::colour::pink(), welcome));
  column->addWidget(label("Journey!", look::headline(), kit::colour::white(), welcome));
  column->addSpacing(look::taglineGap);
  column->addWidget(label("THERE'S MORE IN VORLA", look::tagline(), kit::colour::mutedText(), welcome));
  auto* ready = new QLabel(welcome);
  ready->setObjectName("GamesReadyLine");
  ready->setTextFormat(Qt::RichText);
  ready->setFont(look::tagline());
  ready->setText(
      QStringLiteral("<span style='color:%1'>GAMES READY</span><span style='color:%2'> FOR YOU TO TEST.</span>")
          .arg(kit::colour::pink().name(), kit::colour::mutedText().name()));
  column->addWidget(ready);
  outer->addWidget(welcome);
  outer->addStretch(1);

  // The sign-in block, above the bottom.
  auto* bottom = new QWidget(this);
  bottom->setObjectName("SignInBlock");
  auto* block = new QVBoxLayout(bottom);
  // The privacy line's text ends the bottom margin above the bottom (its ring's room is inside it).
  block->setContentsMargins(look::loginBottomSide, 0, look::loginBottomSide, look::loginBottom - LinkLine::kRingRoom);
  block->setSpacing(0);

  testSection_ = new QWidget(bottom);
  testSection_->setObjectName("TestLoginSection");
  auto* testColumn = new QVBoxLayout(testSection_);
  testColumn->setContentsMargins(0, 0, 0, 0);
  testColumn->setSpacing(look::testLoginGap);
  // The field reports its text to the bloc, while the button below reads the field itself when
  // pressed, so its event carries what the field holds at that moment.
  testEmail_ = new CustomTextFieldWidget([this](const QString& t) { bloc_->add(TestUserChanged{t.toStdString()}); },
                                         std::nullopt, "Email", true, testSection_);
  testColumn->addWidget(testEmail_);
  auto* testButton = new CustomButton([this] { bloc_->add(TestGoogleSignInEvent{testEmail_->text().toStdString()}); },
                                      "Test Login", {}, std::nullopt, testSection_);
  testButton->setObjectName("TestLoginButton");
  testColumn->addWidget(testButton);
  testColumn->addSpacing(look::testLoginBottom);
  // Hidden until a state arrives; onState then decides anew each time, so the section can also
  // disappear again.
  testSection_->setVisible(false);
  block->addWidget(testSection_);

  ButtonDecoration googleLook = ButtonDecoration::solid(kit::colour::white(), look::googleRadius);
  googleLook.border = kit::colour::lightBorder();
  // The task returned by the page's pressGoogle is dropped here. The coroutine runs on without it
  // and guards itself with alive_.
  google_ =
      new CustomButton([this] { pressGoogle(); }, "Sign in with Google", kit::colour::black(), googleLook, bottom);
  google_->setObjectName("GoogleSignInButton");
  google_->setFixedButtonHeight(look::googleHeight);
  google_->setIcon(QIcon(kit::assetPath("assets/images/icon_google.svg")));
  google_->setIconSize(QSize(look::googleIcon, look::googleIcon));
  block->addWidget(google_);

  // The line's text stays the gap below the button; the ring's room is taken from that gap.
  block->addSpacing(look::privacyGap - LinkLine::kRingRoom);
  auto* agree = new LinkLine("By signing in you agree to our ", kit::colour::mutedText(), "Privacy Policy",
                             look::privacyLink(), bottom);
  agree->setObjectName("PrivacyLine");
  agree->setFont(look::privacy());
  // Exceptions are caught inside the slot because Qt does not support them leaving one.
  connect(agree, &QLabel::linkActivated, this, [this] {
    try {
      // The path is joined on without a slash, so the webBaseUrl setting has to end with one.
      services_.navigator.pushNamed(
          "WebviewPage", QVariantMap{{"url", QString::fromStdString(services_.setting(&AppConfig::webBaseUrl) +
                                                                    "policies/playtester-privacy")},
                                     {"isSurvey", true}});
    } catch (const std::exception& e) {
      logger().e(std::string("The privacy policy could not be opened: ") + e.what());
    }
  });
  block->addWidget(agree);
  outer->addWidget(bottom);

  loading_ = new LoadingWidget(this);
  loading_->hide();
  // A separate overlay, since the browser phase is known only to the view model's flag and the
  // bloc's loading only to its state.
  signingInOverlay_ = new LoadingWidget(this);
  signingInOverlay_->setObjectName("SigningInOverlay");
  signingInOverlay_->hide();

  // Puts the Google button right after the logo. By order of creation the test e-mail field and
  // its button would come between them.
  setTabOrder(logo_, google_);
  // Connected before the first event is added, so no state that follows from it is missed.
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &LoginPage::onState);
  bloc_->add(LoginInitEvent{});
}

// The flag is cleared before the bloc closes, so a coroutine that resumes during close() already
// sees the page as gone.
LoginPage::~LoginPage() {
  *alive_ = false;
  bloc_->close();
}

QAbstractButton* LoginPage::googleButton() const { return google_; }

// isVisible() is also false while the page itself is not shown, so this tells what is really on
// screen, not which overlay has been switched on.
bool LoginPage::overlayShown() const { return loading_->isVisible() || signingInOverlay_->isVisible(); }

// Both overlays are worked out afresh from their sources, so a caller need not say what changed.
// If both are on, the signing-in one is raised last and lies on top.
void LoginPage::refreshOverlays() {
  loading_->setVisible(bloc_->state().result == LoginResult::loading);
  signingInOverlay_->setVisible(model_->signingIn());
  if (loading_->isVisible()) loading_->raise();
  if (signingInOverlay_->isVisible()) signingInOverlay_->raise();
}

QCoro::Task<> LoginPage::pressGoogle() {
  // An ignored press has to end here: the model would return at once, and the code below would
  // emit signingInChanged(false) while the first sign-in is still running.
  if (model_->signingIn()) co_return;
  auto alive = alive_;
  QPointer<LoginPage> self(this);
  // The task runs as soon as it is created, up to its first suspension, so the model's flag is
  // normally up when the overlays are refreshed next. The callback holds the shared flag rather
  // than the page, which may be gone when it is called.
  auto running = model_->pressGoogle([alive] { return *alive; });
  refreshOverlays();
  emit signingInChanged(true);
  std::optional<std::string> toast = co_await std::move(running);
  // The flag drops as the destructor begins and the QPointer empties as the object goes; after
  // either, no member may be used.
  if (!*alive || !self) co_return;
  refreshOverlays();
  emit signingInChanged(false);
  if (toast) common_utils::showErrorToast(this, *toast);
}

void LoginPage::onState() {
  const LoginState& state = bloc_->state();
  model_->onState(state);
  testSection_->setVisible(showTestLogin(services_.setting(&AppConfig::studioBaseUrl),
                                         services_.setting(&AppConfig::productionStudioHost), state.tapCount));
  refreshOverlays();
  // States also change for other reasons, such as the tap count, while the result stays the same.
  // Comparing it keeps a toast or a page change from being repeated; error, loading, error gives
  // two toasts.
  if (state.result != lastResult_) {
    // Stored before react() runs, so a state delivered from inside it is compared with the new
    // result.
    lastResult_ = state.result;
    react(state);
  }
}

void LoginPage::react(const LoginState& state) {
  if (state.result == LoginResult::error) {
    common_utils::showErrorToast(this, state.errorMsg);
    return;
  }
  // Other results need nothing here, and a success without a response has no user from which to
  // work out a destination.
  if (state.result != LoginResult::success || !state.loginResponse) return;
  const LoginDestination to = loginDestination(state.loginResponse->user);
  auto alive = alive_;
  QPointer<LoginPage> self(this);
  // The lambda takes its data as parameters because those are copied into the coroutine's frame.
  // Captures would be destroyed with the temporary lambda at the end of this statement, while the
  // coroutine may still be waiting.
  [](AccountServices services, LoginDestination to, std::shared_ptr<bool> alive) -> QCoro::Task<> {
    auto& prefs = services.prefs;
    const std::string loginType = (co_await prefs.getLoginType()).value_or("");
    if (auto* a = services.analytics) {
      if (to.signedUp)
        a->trackSignedUp(loginType);
      else
        a->trackSignedIn(loginType);
    }
    if (to.clearInviteCode) co_await prefs.setInviteCode("");
    // Tracking and clearing the invite code finish even if the page has gone; only the navigation
    // is dropped.
    if (!*alive) co_return;
    try {
      services.navigator.pushReplacementNamed(to.route, to.arguments);
    } catch (const std::exception& e) {
      logger().e(std::string("After sign-in: ") + e.what());
    }
  }(services_, to, alive);
}

void LoginPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Loaded at the first paint and then shared by all later paints, whichever page instance they
  // belong to.
  static const QPixmap background(":/assets/images/vorla_back.png");
  p.fillRect(rect(), kit::colour::black());
  // The picture covers all but a strip at the bottom, which stays black.
  const QRect area = rect().adjusted(0, 0, 0, -account_theme::backgroundStrip);
  if (!background.isNull() && !area.isEmpty()) {
    // Scaled to cover the area without distortion. A 400×800 picture in an 800×1000 area becomes
    // 800×1600 and is drawn from y = (1000 - 1600) / 2 = -300, losing 300 at the top and at the
    // bottom.
    const QSize scaled = background.size().scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    // Without the clip, the overhang at the bottom would be painted over the black strip.
    p.setClipRect(area);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(QPoint((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2), scaled),
                 background);
  }
}

}  // namespace account
