/*
 * Builds the app's pop-up dialogs as frameless windows that cover their host window, paint a
 * dimmed picture of it and lay a card on top. Each opening function creates a KitDialog, fills its
 * content() and then calls present(), which needs the content complete to size the card and to
 * find the button to focus. A dialog opened over another becomes its child, and one that closes
 * first hands its open children to the window below. Dialogs delete themselves on closing, so
 * handlers hold guarded pointers, and coroutines wait through untilDialogGone(). Many buttons only
 * run their callback; closing is then up to the caller.
 */
#include "app/common/dialog_helper.h"

#include <QApplication>
#include <QCoroSignal>
#include <QEasingCurve>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Writes the alpha as well, as in "#80ff0000" for half-transparent red; the plain name() would
// drop it and make see-through colours solid.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// Wrapping makes the label's height depend on its width, which is why placeCard() asks the card
// for heightForWidth(). The transparent background lets the card's colour through.
QLabel* text(const QString& content, const QFont& font, const QColor& colour, QWidget* parent,
             Qt::Alignment align = Qt::AlignHCenter, const char* name = nullptr) {
  auto* label = plainLabel(content, parent);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(align);
  label->setStyleSheet(QString("color: %1; background: transparent;").arg(css(colour)));
  if (name) label->setObjectName(name);
  return label;
}

QFont bold(int px) { return kit::font::text(px, 700); }

// For pictures shipped with the application: square corners and no fallback picture.
QWidget* picture(const QString& asset, QSize size, QWidget* parent) {
  return new NetworkImageView({ImageSource::Kind::asset, asset}, size, 0, ImageFit::contain, {}, parent);
}

ButtonDecoration purpleGradient(int radius = kit::size::dialogRadius) {
  return ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), radius);
}

// The shared look of the dialog buttons. Nothing here ties the button to its dialog, so onTap has
// to close the dialog if a tap should do that.
CustomButton* dialogButton(std::function<void()> onTap, const QString& label, ButtonDecoration decoration,
                           QWidget* parent) {
  auto* b = new CustomButton(std::move(onTap), label, kit::colour::white(), decoration, parent);
  b->setFixedButtonHeight(kit::size::dialogButtonHeight);
  b->setLabelFont(bold(14));
  b->setObjectName("button");
  return b;
}

// Asks the window system to give `window` the keyboard. Not QWidget::activateWindow, which does
// nothing while Qt still counts the window active through a dialog of its own that is going.
void takeKeyboard(QWidget* window) {
  // A window that was never shown has no handle yet; then nothing is asked.
  if (QWindow* handle = window->windowHandle()) handle->requestActivate();
}

// The window a dialog opens over: the context's window, or the newest dialog still open over it.
// A dialog beside another over the same window would leave the keyboard nowhere on X11: when the
// lower one loses the keyboard to the new one, Qt hands it to the window both block instead.
// Standing on the newest one, the new dialog also dims what shows under it.
QWidget* dialogParent(QWidget* context) {
  // Without a context the result is null: the dialog gets no parent, and present() covers the
  // screen instead.
  QWidget* host = context ? context->window() : nullptr;
  // Climbs one dialog per round. With dialog A open over the main window and B over A, the host
  // goes from the window to A to B, and the round at B finds nothing and stops.
  while (host) {
    QWidget* top = nullptr;
    // Children are listed in the order they were attached, so the last match is the newest. A
    // dialog that is closing is already hidden and does not count, though it may not be deleted
    // yet.
    for (QObject* child : host->children())
      if (auto* dialog = qobject_cast<KitDialog*>(child); dialog && dialog->isVisible()) top = dialog;
    if (!top) break;
    host = top;
  }
  return host;
}

// "RiftBold" 28, bold italic, pale lilac.
QLabel* generalTitle(const std::string& title, QWidget* parent) {
  return text(q(title), kit::font::make("RiftBold", 28, 700, true), kit::colour::paleLilac(), parent, Qt::AlignHCenter,
              "title");
}

// The usual centred card; the final false is what a bottom sheet sets to true.
KitDialog::Look card(QColor fill, int width = kit::size::dialogWidth) {
  return {fill, kit::colour::dialogBorder(), kit::size::dialogRadius, width, false};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Models

DialogButtonGradient dialogButtonGradient(const std::string& label) {
  // Compares the whole label without regard to case: "Delete" and "DELETE" turn red, "Delete
  // account" stays purple.
  return q(label).toLower() == "delete" ? DialogButtonGradient::red : DialogButtonGradient::purple;
}

// Chooses source, fallback, edge length and corner radius. Web pictures and the logo are 120 with
// corners of 8, shipped pictures 220 with square ones.
DialogPicture dialogPicture(const std::string& imageUrl) {
  if (imageUrl.empty()) return {{ImageSource::Kind::asset, kBrokenConsoleImage}, {}, 220, 0};
  const DialogPicture logo{{ImageSource::Kind::asset, kLogoWhiteImage}, kLogoWhiteImage, 120, 8};
  // Tested before the look at the shipped files: the logo is named like one of them and would
  // otherwise come out at 220 with square corners.
  if (imageUrl == kLogoWhiteImage) return logo;
  // Any web address loads, over http too; the logo shows while it loads and if it fails.
  if (isWebAddress(QUrl(q(imageUrl)))) return {{ImageSource::Kind::network, q(imageUrl)}, kLogoWhiteImage, 120, 8};
  // A picture of our own. Anything else (another scheme, a file, a name we do not ship) is
  // never read: the logo stands in, so the dialog never shows an empty frame.
  if (QFile::exists(kit::assetPath(q(imageUrl)))) return {{ImageSource::Kind::asset, q(imageUrl)}, {}, 220, 0};
  return logo;
}

// Missing fields are replaced by defaults, so a partly filled notification still gives complete
// sentences.
DaysRunningTexts daysRunningTexts(const CustomData& data) {
  DaysRunningTexts t;
  t.gameName = data.gameName.value_or("Game Name");
  t.icon = networkImageProvider(data.icon);
  // With 7 days and running session 3, n is 4 and the text says "4 days"; with 7 and 6 it says "1
  // day".
  const int64_t n = data.numberOfDays.value_or(1) - data.runningSession.value_or(1);
  const std::string unit = n >= 2 ? "days" : "day";
  // A missing session type is treated like a single session and counted in days. Several sessions
  // use the ready-made remaining time instead and leave n aside.
  if (data.sessionType.value_or("") != "MULTI_SESSION") {
    t.timeLeft = "You have " + std::to_string(n) + " " + unit + " left to complete your playtest.";
    t.warning = "If you do not finish the tasks within the next " + std::to_string(n) + " " + unit +
                ", you will be disqualified from the playtest.";
  } else {
    t.timeLeft = "You have " + data.remainingTime.value_or("") + " left to complete your playtest.";
    t.warning = "If you do not finish the tasks within the given time, you will be disqualified from the playtest.";
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// The dialog surface

KitDialog::KitDialog(QWidget* context, bool dismissible, Look look)
    : QDialog(dialogParent(context), Qt::Dialog | Qt::FramelessWindowHint),
      dismissible_(dismissible),
      look_(look),
      card_(new QWidget(this)),
      content_(new QVBoxLayout(card_)) {
  // Opaque: the window under it is drawn by the dialog itself (see paintEvent).
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  card_->setObjectName("card");
  // Makes the plain widget draw the background and border its style sheet gives it.
  card_->setAttribute(Qt::WA_StyledBackground, true);
  // A bottom sheet stands on the window's lower edge, so only its upper corners are rounded and it
  // has no border below.
  const QString corners = look.bottomSheet ? QString(
                                                 "border-top-left-radius: %1px; border-top-right-radius: %1px;"
                                                 " border-bottom: none;")
                                                 .arg(look.radius)
                                           : QString("border-radius: %1px;").arg(look.radius);
  // The "#card" selector keeps the border and background off the labels and buttons inside, which
  // would inherit a rule without it.
  card_->setStyleSheet(
      QString("#card { background: %1; border: 1px solid %2; %3 }").arg(css(look.card), css(look.border), corners));
  content_->setContentsMargins(24, 24, 24, 24);
  content_->setSpacing(12);
  // Replaces the margins set above.
  if (look.bottomSheet) content_->setContentsMargins(16, 24, 16, 32);
  // The host's moves, resizes and repaints arrive in eventFilter(). standOn() has to move this
  // filter along when the host changes.
  if (parentWidget()) parentWidget()->installEventFilter(this);
  // Several repaints of the host within one interval lead to a single redraw of the backdrop.
  backdropRefresh_.setSingleShot(true);
  backdropRefresh_.setInterval(kBackdropRefreshMs);
  connect(&backdropRefresh_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // Content that grows later (an error line, a confirmation) resizes the card.
  card_->installEventFilter(this);
}

// Shows the finished dialog. Call it once, after the last item was added to content().
void KitDialog::present() {
  if (QWidget* host = parentWidget()) {
    // The dialog is a window of its own, so the host's corner is converted to screen coordinates.
    setGeometry(QRect(host->mapToGlobal(QPoint()), host->size()));
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(screen->availableGeometry());
  }
  // Unlike exec(), open() returns at once; the caller goes on while the dialog is up.
  open();
  // Placed again now that the dialog has its final size; the slide below takes this position as
  // its end.
  placeCard();
  if (look_.bottomSheet) {
    auto* slide = new QPropertyAnimation(card_, "pos", card_);
    slide->setDuration(200);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // Starts with the sheet's upper edge at the window's lower edge, just out of sight. The
    // animation belongs to the card, so it goes with it if the dialog closes early.
    slide->setStartValue(QPoint(card_->x(), height()));
    slide->setEndValue(card_->pos());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // The first button takes the keyboard, so Enter and Space act on it.
  if (auto* button = card_->findChild<CustomButton*>()) button->setFocus();
}

// Sets a picture half above the card's upper edge. It becomes a child of the dialog, because the
// card would cut off whatever reaches beyond it.
void KitDialog::setOverhangingPicture(QWidget* picture) {
  picture_ = picture;
  picture->setParent(this);
  const QMargins m = content_->contentsMargins();
  // Makes room for the half that lies on the card: a picture 220 high raises a top margin of 24 to
  // 134. The amount is added on each call, so call this once per dialog.
  content_->setContentsMargins(m.left(), m.top() + picture->sizeHint().height() / 2, m.right(), m.bottom());
  placeCard();
}

// Computes the card's place from the dialog's present size and the card's content, so it can be
// repeated whenever either changes.
void KitDialog::placeCard() {
  // Leaves at least 16 on each side: a card of 720 becomes 468 in a window 500 wide. Below 200 it
  // shrinks no further, even if the window is narrower.
  const int width = std::min(look_.width, this->width() - 32);
  card_->setFixedWidth(std::max(width, 200));
  card_->adjustSize();
  // heightForWidth() is not positive when nothing in the card wraps; then the size hint gives the
  // height.
  const int h =
      card_->heightForWidth(card_->width()) > 0 ? card_->heightForWidth(card_->width()) : card_->sizeHint().height();
  const int overhang = picture_ ? picture_->sizeHint().height() / 2 : 0;
  if (look_.bottomSheet) {
    card_->setGeometry((this->width() - card_->width()) / 2, this->height() - h, card_->width(), h);
  } else {
    // Centres card and overhang as one block. With a height of 800, a card of 400 and an overhang
    // of 110, the block starts at 145 and the card at 255, which leaves 145 below. The minimum of
    // 16 keeps the picture's upper edge inside a low window.
    const int top = std::max(16, (this->height() - h - overhang) / 2) + overhang;
    card_->setGeometry((this->width() - card_->width()) / 2, top, card_->width(), h);
  }
  if (picture_) {
    const QSize size = picture_->sizeHint();
    picture_->setGeometry(card_->x() + (card_->width() - size.width()) / 2, card_->y() - overhang, size.width(),
                          size.height());
    // The lower half of the picture overlaps the card, which would otherwise cover it.
    picture_->raise();
  }
}

void KitDialog::resizeEvent(QResizeEvent*) { placeCard(); }

bool KitDialog::eventFilter(QObject* watched, QEvent* event) {
  // Follows its window.
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    setGeometry(QRect(parentWidget()->mapToGlobal(QPoint()), parentWidget()->size()));
  // The window under it changed its picture: drawn again soon, at most every refresh period.
  if (watched == parentWidget() && event->type() == QEvent::UpdateRequest) {
    // A running timer is not started again: a host that repaints without pause, such as one with
    // an animation, would keep pushing the redraw away.
    backdropStale_ = true;
    if (!backdropRefresh_.isActive()) backdropRefresh_.start();
  }
  if (watched == card_ && event->type() == QEvent::LayoutRequest) placeCard();
  // The event is passed on after it was looked at, so host and card still handle it themselves.
  return QDialog::eventFilter(watched, event);
}

void KitDialog::paintEvent(QPaintEvent*) {
  // The backdrop is the window's own picture under the dim. A see-through top-level window
  // shows solid black on an X server without a compositor; one that draws what it covers looks
  // the same everywhere. (A dim drawn inside the main window instead would never hear the tap
  // that closes a dismissible dialog: a window under a modal dialog gets no clicks at all.)
  QPainter p(this);
  if (QWidget* host = parentWidget()) {
    // grab() renders the whole host, which is costly, so its picture is kept and reused until the
    // filter marks it stale.
    if (backdropStale_ || backdrop_.isNull()) {
      backdrop_ = host->grab();
      backdropStale_ = false;
    }
    p.drawPixmap(QPoint(), backdrop_);
  }
  // Drawn over the picture, or alone when there is no host. A host that is itself a dialog brings
  // its own dim in its picture, so the layers add up.
  p.fillRect(rect(), kit::colour::backdrop());
}

// Presses that a label or the card does not handle travel up to the dialog as well, so the
// position decides whether the tap was outside. The overhanging picture counts as part of the
// card.
void KitDialog::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool onCard = card_->geometry().contains(at) || (picture_ && picture_->geometry().contains(at));
  if (!onCard && dismissible_) reject();
}

// QDialog also sends a close request from the window system through here, so that cannot close a
// dialog held open either.
void KitDialog::reject() {
  // Escape and a tap outside close only a dismissible dialog.
  if (dismissible_ || closing_) QDialog::reject();
}

// The way for buttons to close a dialog, dismissible or not. The flag is set first, so a reject()
// that comes up during closing is let through; it is never cleared, as the dialog does not open
// again.
void KitDialog::closeDialog() {
  closing_ = true;
  done(QDialog::Accepted);
}

// Only direct children are moved. With B on A and C on B, closing A puts B on A's host, and C
// stays on B and comes along.
void KitDialog::done(int result) {
  // A dialog still open over this one is not closed with it: it stands on the window under this one.
  for (KitDialog* above : findChildren<KitDialog*>(Qt::FindDirectChildrenOnly))
    if (above->isVisible()) above->standOn(parentWidget());
  // Has to follow the loop: closing deletes this dialog, and children still attached would be
  // deleted with it.
  QDialog::done(result);
}

// Moves an open dialog onto another host, or onto none when host is null, and shows it again
// there.
void KitDialog::standOn(QWidget* host) {
  // Asked first, because the move hides the dialog and Qt then no longer counts it as active.
  const bool hadKeyboard = QApplication::activeWindow() == this;
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  // Tells setVisible() that this hide is not a closing, so it does not give the keyboard to
  // another dialog.
  moving_ = true;
  // The flags are passed again because setParent() without them would turn the window into a
  // widget embedded in the host.
  setParent(host, windowFlags());  // hides it
  moving_ = false;
  if (host) {
    host->installEventFilter(this);
    setGeometry(QRect(host->mapToGlobal(QPoint()), host->size()));
  }
  // The kept picture shows the former host.
  backdropStale_ = true;
  show();
  if (!hadKeyboard) return;
  takeKeyboard(this);
  // Hidden while it moved, it stopped being Qt's active window, but the window system's focus
  // never left it: no activation comes to say it is active again.
  QApplication::setActiveWindow(this);
}

// Hands the keyboard on when an active dialog goes. Showing a dialog, moving it between hosts and
// hiding one that was not active do no more than QDialog does.
void KitDialog::setVisible(bool visible) {
  // Qt forgets which window is active as the window goes, so that is asked before.
  const bool hadKeyboard = !visible && !moving_ && isVisible() && QApplication::activeWindow() == this;
  QDialog::setVisible(visible);
  if (!hadKeyboard) return;
  // The window that had the keyboard went away and the X server gives it to none of ours (there
  // may be no window manager to choose one): the topmost dialog still open takes it back. In a
  // stack that is the one under this one; it is never a window that something newer covers. A
  // window left with no dialog over it is the desktop's to focus, as with any dialog closing.
  if (QWidget* top = QApplication::activeModalWidget(); top && top != this && top->isVisible()) takeKeyboard(top);
}

// ---------------------------------------------------------------------------------------------
// The dialogs

KitDialog* DialogHelper::showDialogWithImage(const std::string& buttonLabel, QWidget* context, const std::string& body,
                                             std::function<void()> callback, const std::string& title,
                                             const std::string& imageUrl, NetworkImageCache* images) {
  // Neither Escape nor a tap outside closes this one, so the button is the user's way out.
  auto* d = new KitDialog(context, false, card(kit::colour::dialogCardPurple()));
  QWidget* c = d->card();
  const DialogPicture pic = dialogPicture(imageUrl);
  auto* image =
      new NetworkImageView(pic.source, {pic.size, pic.size}, pic.radius, ImageFit::contain, pic.fallback, d, images);
  image->setObjectName("picture");
  // The picture was created with the dialog as its parent, not the card, since it reaches beyond
  // the card.
  d->setOverhangingPicture(image);
  d->content()->addWidget(generalTitle(title, c));
  d->content()->addWidget(text(q(body), kit::font::text(14), kit::colour::white(), c, Qt::AlignHCenter, "body"));
  const auto decoration =
      dialogButtonGradient(buttonLabel) == DialogButtonGradient::red
          ? ButtonDecoration::gradient(kit::colour::redBottom(), kit::colour::redTop(), kit::size::dialogRadius)
          : purpleGradient();
  QPointer<KitDialog> self(d);
  d->content()->addWidget(dialogButton(
      [self, callback = std::move(callback)] {
        // Closes before the callback runs: a dialog the callback opens then finds this one hidden
        // and stands on the window below. Deletion waits for the event loop, so the callback held
        // by this button is still there for the next line.
        if (self) self->closeDialog();
        if (callback) callback();
      },
      q(buttonLabel), decoration, c));
  d->present();
  return d;
}

KitDialog* DialogHelper::showDialogWithoutImage(QWidget* context, const std::string& body,
                                                std::function<void()> callback, const std::string& title) {
  // The same card, button and order of closing as the dialog with an image, but with a fixed
  // button label and the gradient always purple.
  auto* d = new KitDialog(context, false, card(kit::colour::dialogCardPurple()));
  QWidget* c = d->card();
  d->content()->addWidget(generalTitle(title, c));
  d->content()->addWidget(text(q(body), kit::font::text(14), kit::colour::white(), c, Qt::AlignHCenter, "body"));
  QPointer<KitDialog> self(d);
  d->content()->addWidget(dialogButton(
      [self, callback = std::move(callback)] {
        if (self) self->closeDialog();
        if (callback) callback();
      },
      QObject::tr("Got it!"), purpleGradient(), c));
  d->present();
  return d;
}

KitDialog* DialogHelper::showRejectedMockDialog(QWidget* context, std::function<void()> callback,
                                                const std::string& reason) {
  auto* d = new KitDialog(context, true, card(kit::colour::dialogCard()));
  QWidget* c = d->card();
  d->content()->addWidget(text(QObject::tr("Oops, it seems there is some issue!"), bold(18), kit::colour::red(), c));
  d->content()->addWidget(
      text(QObject::tr("Your request has been rejected, the reason is:"), kit::font::text(14), kit::colour::red(), c));
  auto* box = text(q(reason), kit::font::text(14), kit::colour::lightGrey(), c, Qt::AlignLeft, "reason");
  // Replaces the whole style sheet that text() set, so colour and background are given again
  // beside the frame.
  box->setStyleSheet(QString("color: %1; background: transparent; border: 1px solid %2; border-radius: 8px;"
                             " padding: 10px;")
                         .arg(css(kit::colour::lightGrey()), css(kit::colour::red())));
  d->content()->addWidget(box);
  d->content()->addWidget(text(QObject::tr("You can replay the test with the given suggestion and re-submit it."),
                               kit::font::text(14), kit::colour::white(), c));
  // The callback goes to the button as it is, so a tap leaves the dialog open unless the callback
  // closes it; openClosingFirst() can supply one that does.
  d->content()->addWidget(dialogButton(std::move(callback), QObject::tr("Continue"), purpleGradient(), c));
  d->present();
  return d;
}

KitDialog* DialogHelper::showMaxtRetriesMockDialog(QWidget* context, std::function<void()> callback) {
  auto* d = new KitDialog(context, true, card(kit::colour::dialogCardDarkRed()));
  QWidget* c = d->card();
  d->content()->addWidget(picture("assets/images/error_info.svg", {48, 48}, c), 0, Qt::AlignHCenter);
  d->content()->addWidget(text(QObject::tr("You have exhausted the number of times you can attempt the playtest, "
                                           "please contact our admin to proceed further."),
                               kit::font::text(14, 500), kit::colour::white(), c));
  // Outlined and of a fixed size, so it is built here and not with dialogButton(); the name
  // "button" is therefore set by hand.
  auto* contact = new CustomButton(std::move(callback), QObject::tr("Contact Us"), kit::colour::white(),
                                   ButtonDecoration::outlined(kit::colour::white(), 8), c);
  contact->setFixedSize(240, 36);
  contact->setObjectName("button");
  d->content()->addWidget(contact, 0, Qt::AlignHCenter);
  d->present();
  return d;
}

KitDialog* DialogHelper::showScreenerSurveyDialog(QWidget* context, std::function<void()> callback) {
  auto* d = new KitDialog(context, false, card(kit::colour::dialogCard()));
  QWidget* c = d->card();
  d->content()->addWidget(picture("assets/images/ic_tick_circle.svg", {56, 56}, c), 0, Qt::AlignHCenter);
  d->content()->addWidget(text(QObject::tr("Screener Survey"), bold(20), kit::colour::white(), c));
  d->content()->addWidget(text(QObject::tr("Based on your response, you may be assigned a playtest soon. You will be "
                                           "notified if selected."),
                               kit::font::text(14), kit::colour::mutedText(), c));
  // The dialog is not dismissible and the button only runs the callback, so the callback has to
  // close it, or the window stays blocked.
  d->content()->addWidget(dialogButton(std::move(callback), QObject::tr("Okay!"),
                                       ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::dialogRadius), c));
  d->present();
  return d;
}

KitDialog* DialogHelper::showPlaytestRejectedDialog(QWidget* context, std::function<void()> callback,
                                                    const std::string& reason) {
  // Dismissible, so the user can leave it by Escape or a tap outside without running the callback.
  auto* d = new KitDialog(context, true, card(kit::colour::dialogCard()));
  QWidget* c = d->card();
  d->content()->addWidget(text(QObject::tr("Not Approved!"), kit::font::text(22, 700, true), kit::colour::red(), c));
  d->content()->addWidget(
      text(q(reason), kit::font::text(14), kit::colour::paleLilac(), c, Qt::AlignHCenter, "reason"));
  d->content()->addWidget(text(QObject::tr("Don't let it happen again! Lets try again next time!"), kit::font::text(14),
                               kit::colour::white(), c));
  d->content()->addWidget(dialogButton(std::move(callback), QObject::tr("Dive into more playtests!"),
                                       ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::dialogRadius), c));
  d->present();
  return d;
}

KitDialog* DialogHelper::showDaysAreRunningDialog(QWidget* context, const NotificationData& notification,
                                                  std::function<void()> callback, NetworkImageCache* images) {
  // Only the notification's custom data is used, and the texts are copied into the labels, so the
  // notification need not outlive this call.
  const DaysRunningTexts t = daysRunningTexts(notification.customData);
  auto* d = new KitDialog(context, true, card(kit::colour::dialogCardPurple()));
  QWidget* c = d->card();
  const QColor paleYellow = kit::colour::argb(0xFFFFEDB1);
  d->content()->addWidget(text(QObject::tr("TIME IS RUNNING OUT! ⌛"), bold(20), paleYellow, c));
  auto* game = new QWidget(c);
  auto* row = new QHBoxLayout(game);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // This stretch and the one after the name share the spare width equally, which keeps icon and
  // name together in the middle.
  row->addStretch(1);
  // The default game picture is handed over as the fallback for the game's own icon.
  row->addWidget(new NetworkImageView(t.icon, {40, 40}, 8, ImageFit::cover, kDefaultGameImage, game, images));
  row->addWidget(text(q(t.gameName), bold(16), kit::colour::white(), game, Qt::AlignLeft | Qt::AlignVCenter, "game"));
  row->addStretch(1);
  d->content()->addWidget(game);
  d->content()->addWidget(text(q(t.timeLeft), bold(14), kit::colour::white(), c, Qt::AlignHCenter, "timeLeft"));
  d->content()->addWidget(text(q(t.warning), bold(14), paleYellow, c, Qt::AlignHCenter, "warning"));
  d->content()->addWidget(
      text(QObject::tr("Keep going—you’re almost there! 🚀"), kit::font::text(14), kit::colour::mutedText(), c));
  d->content()->addWidget(dialogButton(std::move(callback), QObject::tr("TAKE ME THERE"), purpleGradient(), c));
  d->present();
  return d;
}

// One numbered line as a widget; the caller still has to add it to a layout.
QWidget* DialogHelper::bulletPoint(QWidget* context, int number, const std::string& line) {
  auto* box = new QWidget(context);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const QColor grey = kit::colour::lightGrey();
  auto* n =
      text(QString::number(number) + " . ", kit::font::text(14), grey, box, Qt::AlignLeft | Qt::AlignTop, "number");
  // Unwrapped, the number keeps its natural width, and the text with stretch 1 takes the rest.
  // Further lines of a long text therefore start under its first word and not under the number.
  n->setWordWrap(false);
  row->addWidget(n, 0, Qt::AlignTop);
  row->addWidget(text(q(line), kit::font::text(14), grey, box, Qt::AlignLeft, "text"), 1);
  return box;
}

KitDialog* DialogHelper::showConceptTestingBottomSheet(QWidget* context) {
  // Up to 720 wide with corners of 12; the final true makes it a bottom sheet, which changes the
  // margins, sets it on the lower edge and lets it slide in.
  KitDialog::Look look{kit::colour::dialogCard(), kit::colour::sheetEdge(), 12, 720, true};
  auto* d = new KitDialog(context, true, look);
  QWidget* c = d->card();
  auto* top = new QHBoxLayout;
  // Pushes the close button to the right edge.
  top->addStretch(1);
  QPointer<KitDialog> self(d);
  auto* close = new CustomButton(
      [self] {
        if (self) self->closeDialog();
      },
      QString(), {}, ButtonDecoration::solid(kit::colour::transparent(), 12), c);
  close->setObjectName("close");
  // The button has a picture and no label, so a screen reader needs this name.
  close->setAccessibleName(QObject::tr("Close"));
  close->setFixedSize(28, 28);
  auto* closeIcon = picture("assets/images/cancel.svg", {24, 24}, close);
  // The icon lies on top of the button and would otherwise be the one to receive the clicks.
  closeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Centres the icon of 24 in the button of 28: (28 - 24) / 2 = 2.
  closeIcon->move(2, 2);
  top->addWidget(close);
  d->content()->addLayout(top);
  d->content()->addWidget(picture("assets/images/concept_testing_icon.svg", {48, 48}, c), 0, Qt::AlignLeft);
  const Qt::Alignment left = Qt::AlignLeft;
  d->content()->addWidget(
      text(QObject::tr("What is Concept Testing?"), kit::font::text(16, 600), kit::colour::white(), c, left));
  d->content()->addWidget(
      text(QObject::tr("Before a game is fully built, developers want to know if the idea works—this "
                       "could be a story, characters, visuals, or a short concept video."),
           kit::font::text(14), kit::colour::lightGrey(), c, left));
  d->content()->addWidget(
      text(QObject::tr("What you need to do:"), kit::font::text(16, 600), kit::colour::white(), c, left));
  const char* steps[] = {
      "Watch the presentation carefully.", "Answer a few simple questions honestly.",
      "When you’re ready, tap Playtest Now – this will start your recorded session where you’ll speak your thoughts "
      "aloud as you go through the questions."};
  // The index counts from 0 and the shown numbers from 1. The bound repeats the length of steps,
  // so change both together.
  for (int i = 0; i < 3; ++i) d->content()->addWidget(bulletPoint(c, i + 1, steps[i]));
  d->content()->addWidget(text(QObject::tr("Your feedback helps game studios build better games, and your voice really "
                                           "matters!"),
                               kit::font::text(14), kit::colour::lightGrey(), c, left));
  d->present();
  return d;
}

// The content alone, as a plain widget; show() puts it on the card of a dialog.
PlaytestWarningDialog::PlaytestWarningDialog(QWidget* parent) : QWidget(parent) {
  setObjectName("PlaytestWarningDialog");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(picture("assets/images/warning.svg", {48, 48}, this), 0, Qt::AlignHCenter);
  column->addWidget(
      text(tr("Playtest Ongoing on Another Device"), bold(18), kit::colour::yellow(), this, Qt::AlignHCenter, "title"));
  column->addWidget(text(tr("A playtest session is currently ongoing on another device. To maintain data integrity, "
                            "the same test cannot be run simultaneously on multiple devices. Please complete the "
                            "session on the other device."),
                         kit::font::text(14), kit::colour::grey(), this, Qt::AlignHCenter, "body"));
  gotIt_ = dialogButton(
      [this] {
        // Looks up the surrounding dialog at the time of the tap. Placed in a window that is no
        // KitDialog, the button does nothing.
        if (auto* d = qobject_cast<KitDialog*>(window())) d->closeDialog();
      },
      tr("Got it!"), ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::dialogRadius), this);
  column->addWidget(gotIt_);
}

KitDialog* PlaytestWarningDialog::show(QWidget* context) {
  auto* d = new KitDialog(context, false,
                          {kit::colour::dialogCard(), kit::colour::dialogBorder(), kit::size::warningDialogRadius,
                           kit::size::warningDialogMaxWidth, false});
  // Wider than the 24 the constructor sets. The content widget has no margins of its own, so these
  // are the whole distance to the card's edge.
  d->content()->setContentsMargins(28, 28, 28, 28);
  d->content()->addWidget(new PlaytestWarningDialog(d->card()));
  d->present();
  return d;
}

// Call it while the dialog still exists; after the wait begins the pointer is not used again.
// Several waits on one dialog work side by side, as each has its own relay.
QCoro::Task<> untilDialogGone(QDialog* dialog) {
  auto end = std::make_unique<DialogEnd>();
  DialogEnd* relay = end.get();
  // The awaiter resumes this coroutine from the event loop, never inside the dialog's own
  // signal, so the relay outlives both announcements it may get.
  QObject::connect(dialog, &QDialog::finished, relay, &DialogEnd::ended);
  // Covers a dialog deleted without finishing, for instance together with its host window; without
  // this the coroutine would wait forever.
  QObject::connect(dialog, &QObject::destroyed, relay, &DialogEnd::ended);
  co_await qCoro(relay, &DialogEnd::ended);
}

// Has no button: Escape or a tap outside closes it, and the task completes after that.
QCoro::Task<> showCustomDialog(QWidget* context) {
  auto* d = new KitDialog(context, true, card(kit::colour::dialogCardGrey(), 360));
  QWidget* c = d->card();
  d->content()->addWidget(picture("assets/images/loader.png", {36, 36}, c), 0, Qt::AlignHCenter);
  d->content()->addWidget(
      text(QObject::tr("Lets Go!"), kit::font::display(28, 700, true), kit::colour::paleLilac(), c));
  d->content()->addWidget(text(QObject::tr("Congratulations! You have Successfully finished your profile!"),
                               kit::font::text(14), kit::colour::white(), c));
  d->present();
  co_await untilDialogGone(d);
}

// Completes when the dialog is gone, not when the button is pressed. The button only runs the
// callback, so the callback must close the dialog or the user dismiss it.
QCoro::Task<> showValidationDialog(QWidget* context, std::function<void()> callback) {
  co_await untilDialogGone(openValidationDialog(context, std::move(callback)));
}

// Gives a dialog whose button only runs a callback an action that closes it first. The action is
// needed before the dialog exists, so both share a cell that is filled once open() returns.
KitDialog* openClosingFirst(const std::function<KitDialog*(std::function<void()> action)>& open,
                            std::function<void()> then) {
  auto dialog = std::make_shared<QPointer<KitDialog>>();
  *dialog = open([dialog, then = std::move(then)] {
    // The cell does not own the dialog and turns null when it is deleted. An action that runs
    // while open() is still at work finds it empty, closes nothing and goes straight on to `then`.
    if (*dialog) (*dialog)->closeDialog();
    if (then) then();
  });
  return *dialog;
}

// The same dialog for callers that want the pointer instead of a task to wait on.
KitDialog* openValidationDialog(QWidget* context, std::function<void()> callback) {
  auto* d = new KitDialog(context, true, card(kit::colour::dialogCardGrey(), 360));
  QWidget* c = d->card();
  d->content()->addWidget(picture("assets/images/error_info.svg", {53, 53}, c), 0, Qt::AlignHCenter);
  d->content()->addWidget(text(QObject::tr("Please enter the required details to proceed further!"),
                               kit::font::text(14, 500), kit::colour::white(), c));
  // Takes the callback unchanged, so a tap by itself does not close the dialog.
  auto* button = new CustomButton(std::move(callback), QObject::tr("Continue"), {},
                                  ButtonDecoration::solid(kit::colour::validationButton(), kit::size::buttonRadius), c);
  button->setObjectName("button");
  d->content()->addWidget(button);
  d->present();
  return d;
}
