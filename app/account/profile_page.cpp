/*
 * Builds the profile tab once, in the constructor, and afterwards refreshes it in place: a state
 * change in the bloc runs onState(), which rewrites the labels, badges, hints and loading cover.
 * The rows for editing, genres and games push other pages through the navigator, and the handlers
 * for their results add a ProfileInitEvent to load the record again. Those handlers hold a
 * QPointer, as the profile page may be gone by the time the pushed one returns. The banner, the
 * avatar's frame and the small icons are painted in code.
 */
#include "app/account/profile_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/account/preference_widgets.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/config/constants.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app/utils/toast_overlay.h"
#include "app/utils/plain_label.h"

namespace account {

// Only the environment is put in capitals: "1.4.2" and "staging" give "VERSION 1.4.2 (STAGING)".
QString profileVersionLine(const std::string& appVersion, const std::string& environment) {
  return "VERSION " + QString::fromStdString(appVersion) + " (" + QString::fromStdString(environment).toUpper() + ")";
}

// Turns a country value such as "NEW_ZEALAND" into "NEW ZEALAND", keeping its case. A missing
// country gives an empty text.
QString regionText(const std::optional<std::string>& country) {
  return QString::fromStdString(country.value_or("")).replace('_', ' ');
}

namespace {

// A pointy-topped hexagon inscribed in `r`.
QPainterPath hexagon(const QRectF& r) {
  // Runs clockwise from the top point. The upright sides take the middle half of the height: in a
  // 44 by 50 rectangle at the origin the top point is (22, 0) and the right side runs from y 12.5
  // to 37.5.
  QPainterPath path;
  const QPointF c = r.center();
  const qreal rx = r.width() / 2, ry = r.height() / 2;
  path.moveTo(c.x(), r.top());
  path.lineTo(c.x() + rx, c.y() - ry / 2);
  path.lineTo(c.x() + rx, c.y() + ry / 2);
  path.lineTo(c.x(), r.bottom());
  path.lineTo(c.x() - rx, c.y() + ry / 2);
  path.lineTo(c.x() - rx, c.y() - ry / 2);
  path.closeSubpath();
  return path;
}

// The banner: a purple gradient band with a faint hexagon pattern, drawn rather than shipped.
class ProfileBanner : public QWidget {
 public:
  explicit ProfileBanner(QWidget* parent) : QWidget(parent) { setFixedHeight(150); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, kit::colour::deepPurple());
    g.setColorAt(1, kit::colour::inviteCard());
    p.fillRect(rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 22), 1.5));
    // The loops start outside the top left corner and run past the far edges, so the pattern is
    // cut off by the band instead of stopping short of it. Each hexagon is 44 by 50 in a step of
    // 56 by 64, which keeps neighbours apart.
    for (int x = -20; x < width() + 40; x += 56)
      for (int y = -10; y < height() + 40; y += 64) p.drawPath(hexagon(QRectF(x + ((y / 64) % 2) * 28, y, 44, 50)));
  }
};

// The avatar clipped to a pointy-topped hexagon inside a lilac hexagonal frame.
class HexAvatar : public QWidget {
 public:
  HexAvatar(const std::optional<std::string>& address, NetworkImageCache* images, QWidget* parent) : QWidget(parent) {
    setFixedSize(120, 132);
    image_ = new NetworkImageView(networkImageWidget(address, "assets/images/app_icon.png"), {104, 116}, 0,
                                  ImageFit::cover, "assets/images/app_icon.png", this, images);
    // Leaves 8 on each side of the 120 by 132 widget for the frame that paintEvent() draws; these
    // numbers and the fixed size have to change together.
    image_->setGeometry(8, 8, 104, 116);
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The mask is in the image's own coordinates, so the hexagon starts at 0, 0 and not at the
    // image's offset of 8, 8.
    QRegion clip(hexagon(QRectF(0, 0, 104, 116)).toFillPolygon().toPolygon());
    image_->setMask(clip);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::paleLilac());
    p.drawPath(hexagon(QRectF(rect())));
    // The second hexagon, in the page's colour, leaves a lilac ring 5 wide at the upright sides.
    // The image starts at 8, so a gap of 3 stays between ring and picture.
    p.setBrush(kit::colour::pageBackground());
    p.drawPath(hexagon(QRectF(rect()).adjusted(5, 5, -5, -5)));
  }

 private:
  NetworkImageView* image_;
};

// One entry of the list: a focusable row that runs `onTap` on a click, Enter or Space.
class ProfileRow : public QAbstractButton {
 public:
  ProfileRow(const QString& name, QColor colour, std::function<void()> onTap, QWidget* parent)
      : QAbstractButton(parent), onTap_(std::move(onTap)) {
    // The title doubles as the object name by which ProfilePage::row() finds the row, so titles
    // must differ from one another.
    setObjectName(name);
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(56);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(16, 8, 16, 8);
    layout_->setSpacing(10);
    auto* title = plainLabel(name, this);
    title->setFont(kit::font::text(17, 600));
    title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    layout_->addWidget(title);
    // onTap_ is called without a test for empty, so each row needs a callable.
    connect(this, &QAbstractButton::clicked, this, [this] { onTap_(); });
  }
  // Returns the row's whole layout, which already holds the title; whatever is added lands to the
  // right of it, in the order of the calls.
  QHBoxLayout* trailing() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The hover colour is read at paint time, which is why enterEvent() and leaveEvent() have to
    // ask for a repaint.
    p.setBrush(underMouse() ? kit::colour::tagFill() : kit::colour::fieldFill());
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    if (hasFocus()) paintFocusRing(p, rect(), 8);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
      click();
    else
      QAbstractButton::keyPressEvent(event);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  std::function<void()> onTap_;
  QHBoxLayout* layout_;
};

QLabel* label(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  return l;
}

// The accent badge with a count in black.
QLabel* countBadge(QWidget* parent) {
  auto* badge = label({}, kit::font::text(13, 700), "#000000", parent);
  badge->setObjectName("CountContainer");
  badge->setAlignment(Qt::AlignCenter);
  badge->setMinimumWidth(26);
  badge->setFixedHeight(26);
  // Replaces the style sheet that label() has set, so the text colour is given again. The radius
  // is half the fixed height of 26, which gives a round badge that grows into a pill for longer
  // counts.
  badge->setStyleSheet("color: #000000; background: #9061FF; border-radius: 13px; padding: 0 6px;");
  return badge;
}

// A small picture drawn by `paint` on a transparent square of `size`.
QLabel* drawnIcon(int size, std::function<void(QPainter&, QRectF)> paint, QWidget* parent) {
  const qreal dpr = parent->devicePixelRatioF();
  // The pixmap is sized in device pixels: on a screen with ratio 2, a 16 icon gets 32 by 32
  // pixels. Setting the ratio on the pixmap lets `paint` go on working in the 16 by 16 units and
  // keeps the icon sharp.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset leaves room for the pen's width; a size of 16 gives `paint` a 13 by 13 rectangle
  // starting at 1.5.
  paint(p, QRectF(1.5, 1.5, size - 3, size - 3));
  p.end();
  auto* l = new QLabel(parent);
  l->setPixmap(pm);
  l->setStyleSheet("background: transparent;");
  return l;
}

// The information mark and "Update" in the warning colour.
QWidget* updateHint(QWidget* parent) {
  auto* hint = new QWidget(parent);
  hint->setObjectName("UpdateHint");
  auto* row = new QHBoxLayout(hint);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(drawnIcon(
      16,
      [](QPainter& p, QRectF r) {
        p.setPen(QPen(kit::colour::yellow(), 1.6));
        p.drawEllipse(r);
        // Draws the stem of the "i". In the 13 high rectangle it runs from y 7.35 to 11.64, and
        // the dot sits at 4.88.
        p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.45),
                   QPointF(r.center().x(), r.bottom() - r.height() * 0.22));
        p.setBrush(kit::colour::yellow());
        p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.26), 0.9, 0.9);
      },
      hint));
  row->addWidget(label("Update", kit::font::text(14, 600), "#FFE17B", hint));
  return hint;
}

// A power mark: an open ring with a bar through its gap.
QLabel* logoutIcon(QWidget* parent) {
  return drawnIcon(
      20,
      [](QPainter& p, QRectF r) {
        p.setPen(QPen(kit::colour::errorText(), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r.adjusted(1, 2, -1, 0), 120 * 16, -240 * 16);
        p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.center().y()));
      },
      parent);
}

QLabel* chevron(QWidget* parent) { return label("›", kit::font::text(24, 600), "#B4ACB6", parent); }

}  // namespace

ProfilePage::ProfilePage(AccountServices services, std::function<void(int)> changeTab, ProfileBloc::Deps deps,
                         QWidget* parent)
    : QWidget(parent), services_(std::move(services)), changeTab_(std::move(changeTab)) {
  setObjectName("ProfilePage");
  // Made before the rows, whose callbacks use it. `services` was moved into the member above, so
  // the member is what has to be read from here on.
  bloc_ = std::make_unique<ProfileBloc>(services_, std::move(deps));
  usePageBackground(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Needs no parent here, because the scroll area takes ownership of it in setWidget().
  auto* body = new QWidget;
  outer->addWidget(transparentScrollArea(body, this));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(12);

  auto* banner = new ProfileBanner(body);
  column->addWidget(banner);
  // Keeps the avatar's place in the column, so that onState() can replace the avatar without
  // touching the rest of the layout.
  avatarHolder_ = new QWidget(body);
  auto* avatarRow = new QHBoxLayout(avatarHolder_);
  avatarRow->setContentsMargins(0, 0, 0, 0);
  column->addWidget(avatarHolder_);

  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(48, 0, 48, 0);
  inner->setSpacing(12);
  column->addLayout(inner);
  email_ = label({}, kit::font::text(15), "#999999", body);
  email_->setObjectName("Email");
  email_->setAlignment(Qt::AlignHCenter);
  inner->addWidget(email_);
  // The kit's own button: purple, across the column.
  edit_ = new CustomButton([this] { openEdit(); }, "Edit Profile", {}, std::nullopt, body);
  edit_->setObjectName("EditProfileButton");
  inner->addWidget(edit_);

  auto* card = new QWidget(body);
  card->setObjectName("ProfileCard");
  card->setAttribute(Qt::WA_StyledBackground, true);
  card->setStyleSheet("#ProfileCard { background: #1D1234; border-radius: 10px; }");
  auto* cardRow = new QHBoxLayout(card);
  cardRow->setContentsMargins(20, 14, 20, 14);
  // Adds a caption with an empty value label under it and hands that label back through `value`,
  // which sets the page's member for onState() to fill.
  auto column2 = [&](const QString& caption, QLabel*& value) {
    auto* col = new QVBoxLayout;
    col->addWidget(label(caption, kit::font::text(12, 600), "#747474", card));
    value = label({}, kit::font::text(17, 600), "#FFFFFF", card);
    value->setMinimumWidth(0);
    // Ignoring the text's width stops a long name from widening its column. Both columns then
    // share the card evenly through their stretch of 1, and onState() cuts the name to the width
    // that results.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    col->addWidget(value);
    cardRow->addLayout(col, 1);
  };
  column2("USERNAME", username_);
  username_->setObjectName("Username");
  column2("REGION", region_);
  region_->setObjectName("Region");
  // "Profile Updated Successfully!" speaks of the name and region shown here: it leaves them in sight.
  card->setProperty(ToastOverlay::kKeepClear, true);
  inner->addWidget(card);

  // Returns the row so that the caller can fill its right side. The order of the calls is the
  // order on screen: badge next to the title, stretch, hint, chevron.
  auto addRow = [&](const QString& name, QColor colour, std::function<void()> onTap) {
    auto* r = new ProfileRow(name, colour, std::move(onTap), body);
    inner->addWidget(r);
    return r;
  };
  auto* genres = addRow("Genres", kit::colour::white(), [this] { openGenres(); });
  genresCount_ = countBadge(genres);
  genres->trailing()->addWidget(genresCount_);
  genres->trailing()->addStretch(1);
  genresHint_ = updateHint(genres);
  genres->trailing()->addWidget(genresHint_);
  genres->trailing()->addWidget(chevron(genres));
  auto* games = addRow("Game Played", kit::colour::white(), [this] { openGames(); });
  gamesCount_ = countBadge(games);
  games->trailing()->addWidget(gamesCount_);
  games->trailing()->addStretch(1);
  gamesHint_ = updateHint(games);
  games->trailing()->addWidget(gamesHint_);
  games->trailing()->addWidget(chevron(games));
  auto* studios = addRow("My Studios Network", kit::colour::white(), [this] {
    if (changeTab_) changeTab_(kStudiosTab);
  });
  studios->trailing()->addStretch(1);
  studios->trailing()->addWidget(label("View All", kit::font::text(14), "#C6C0FF", studios));
  studios->trailing()->addWidget(chevron(studios));
  auto* logout = addRow("Logout", kit::colour::errorText(), [this] {
    // Set before the event is added, so that onState() covers the page when the loading state
    // arrives, even though a user is on view.
    loggingOut_ = true;
    bloc_->add(LogoutEvent{});
  });
  logout->trailing()->addStretch(1);
  logout->trailing()->addWidget(logoutIcon(logout));

  const std::string env = services_.setting(&AppConfig::env);
  auto* version = label(profileVersionLine(Constants::appVersion(), env), kit::font::text(12), "#747474", body);
  version->setObjectName("VersionLine");
  version->setAlignment(Qt::AlignHCenter);
  inner->addWidget(version);
  column->addStretch(1);

  // A child of the page and not of the scrolled body, so it does not move with the content.
  busy_ = new LoadingWidget(this);
  busy_->hide();
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &ProfilePage::onState);
  bloc_->add(ProfileInitEvent{});
  // Draws the page from the state at hand without waiting for a signal; the first call also
  // creates the avatar.
  onState();
}

// Closes the bloc while the page's members are still whole. A sign-out already under way runs on,
// as the bloc does not guard it.
ProfilePage::~ProfilePage() { bloc_->close(); }

// Gives null when no button carries that name.
QAbstractButton* ProfilePage::row(const QString& name) const { return findChild<QAbstractButton*>(name); }

// Runs at each show and not once per page, so coming back to the tab counts as another view.
void ProfilePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (auto* a = services_.analytics) a->trackViewedPlaytestProfile();
}

void ProfilePage::openEdit() {
  if (auto* a = services_.analytics) a->trackCTAClicked("Profile", "Edit Profile");
  QPointer<ProfilePage> self(this);
  // The result is not looked at: the record is loaded again however the edit page was left, unlike
  // in openGenres() and openGames().
  services_.navigator.pushNamed("SignupPage", QVariantMap{{"isFromEditProfile", true}}, [self](const QVariant&) {
    if (self) self->bloc_->add(ProfileInitEvent{});
  });
}

void ProfilePage::openGenres() {
  QPointer<ProfilePage> self(this);
  services_.navigator.pushNamed("ChooseGameGenrePage",
                                QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", true}},
                                [self](const QVariant& result) {
                                  // Reloads only when the pushed page returns a true value;
                                  // leaving it without a result keeps the present record.
                                  if (self && result.toBool()) self->bloc_->add(ProfileInitEvent{});
                                });
}

void ProfilePage::openGames() {
  QVariantMap args{{"isFromEditProfile", true}, {"isFromUpdatePreference", true}};
  // The ids are set by a load that reached the service. Until then the argument is left out
  // altogether, which differs from passing an empty list.
  if (const auto& ids = bloc_->state().genreSubGenreIds) {
    QVariantList list;
    // int64_t is a different built-in type from one platform to another; the fixed type gives the
    // receiver the same QVariant everywhere.
    for (int64_t id : *ids) list.append(QVariant::fromValue<qlonglong>(id));
    args.insert("genreSubGenreIds", list);
  }
  QPointer<ProfilePage> self(this);
  services_.navigator.pushNamed("GamePlayedPage", args, [self](const QVariant& result) {
    if (self && result.toBool()) self->bloc_->add(ProfileInitEvent{});
  });
}

void ProfilePage::onState() {
  const ProfileState& s = bloc_->state();
  // A reload keeps the tester on screen; the first load and the sign-out cover the page.
  busy_->setVisible(s.result == Result::loading && (!s.user || loggingOut_));
  if (busy_->isVisible()) busy_->raise();
  const std::optional<User>& u = s.user;
  const std::optional<std::string> avatar = u ? u->avatar : std::nullopt;
  // avatarShown_ tells "nothing built yet" from "built for a user without a picture", since
  // shownAvatar_ is empty in both cases. An unchanged address keeps the present widget, so a
  // reload does not fetch or flash the picture again.
  if (!avatarShown_ || avatar != shownAvatar_) {
    avatarShown_ = true;
    shownAvatar_ = avatar;
    // Deleted at once and not later, so the old avatar is out of the layout before the new one
    // goes in. On the first pass nothing is found, and deleting null does nothing.
    delete avatarHolder_->findChild<QWidget*>("Avatar");
    auto* hex = new HexAvatar(avatar, services_.images, avatarHolder_);
    hex->setObjectName("Avatar");
    avatarHolder_->layout()->addWidget(hex);
    avatarHolder_->layout()->setAlignment(hex, Qt::AlignHCenter);
  }
  email_->setText(QString::fromStdString(u ? u->email.value_or("") : ""));
  const QString name = QString::fromStdString(u ? u->username.value_or("") : "");
  // The name is cut for the label's width at the time of the state change. The floor of 80 keeps
  // part of it readable if the label has not been laid out yet; the tooltip carries it in full.
  username_->setText(
      QFontMetrics(username_->font()).elidedText(name, Qt::ElideRight, std::max(80, username_->width())));
  username_->setToolTip(plainToolTip(name));
  region_->setText(regionText(u ? u->country : std::nullopt));
  // A missing user or count is treated as 0, which hides the badge below.
  const int64_t genres = u ? u->genresCount.value_or(0) : 0;
  const int64_t games = u ? u->gamesPlayedCount.value_or(0) : 0;
  genresCount_->setText(QString::number(genres));
  genresCount_->setVisible(genres > 0);
  gamesCount_->setText(QString::number(games));
  gamesCount_->setVisible(games > 0);
  // Without a user the hint stays hidden, so it does not show during the first load.
  genresHint_->setVisible(u && u->hasGenresUpdated == false);
  gamesHint_->setVisible(u && u->hasGamesPlayedUpdated == false);
}

}  // namespace account
