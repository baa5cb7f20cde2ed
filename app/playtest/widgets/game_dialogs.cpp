/*
 * Builds the two dialogs shown around a downloaded game and reports how they ended. The open
 * functions put a dialog together from the shared frame, text and button helpers, present it and
 * return at once. The show functions are coroutines over them that wait until the dialog is gone.
 * The yes or no answer lives in a shared flag, because it is written by a button and read when the
 * dialog finishes, long after the opening function has returned.
 */
#include "app/playtest/widgets/game_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace game_dialogs {

namespace {

constexpr int kMaxWidth = 480;

// `name` becomes the object name by which a label can be found in the dialog; it is left unset
// when nothing is passed.
QLabel* text(const QString& t, const QFont& font, QWidget* parent, const char* name = nullptr) {
  auto* l = plainLabel(t, parent);
  l->setFont(font);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kit::colour::white().name()));
  if (name) l->setObjectName(name);
  return l;
}

// The primary button is also the dialog's default, so Enter presses it. The style removes the
// native border and with it the usual focus mark, which is why a focus rule of its own is added.
QPushButton* button(const QString& label, bool primary, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setFont(kit::font::text(14, 600));
  b->setMinimumHeight(kit::size::dialogButtonHeight);
  b->setDefault(primary);
  b->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: 0 16px; }"
                     "QPushButton:focus { border: 2px solid %3; }")
          .arg(primary ? kit::colour::deepPurple().name() : QStringLiteral("transparent"),
               primary ? kit::colour::white().name() : kit::colour::paleLilac().name(),
               kit::colour::focusRing().name()));
  return b;
}

// The shared layout: title, content, then the secondary and primary buttons at the end of one row.
KitDialog* frame(QWidget* context, const QString& title) {
  // kMaxWidth goes in through the look, so both dialogs share the 480 limit and long texts wrap
  // instead of widening the card.
  auto* d = new KitDialog(
      context, false,
      KitDialog::Look{kit::colour::dialogCard(), kit::colour::purple(), kit::size::dialogRadius, kMaxWidth});
  d->content()->setContentsMargins(24, 24, 24, 20);
  d->content()->setSpacing(12);
  d->content()->addWidget(text(title, kit::font::display(26), d->card(), "title"));
  return d;
}

// Call this last: the row is appended below whatever content is there already. The leading stretch
// pushes both buttons to the right, and the primary one takes the focus so the keyboard can answer
// straight away.
void addButtons(KitDialog* d, QPushButton* secondary, QPushButton* primary) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(secondary);
  row->addWidget(primary);
  d->content()->addLayout(row);
  primary->setFocus();
}

}  // namespace

// The answer is reported from the dialog's finished signal and not from the buttons, so closing it
// without pressing either still calls `answered`, with the initial false.
KitDialog* openIsGameInstalled(QWidget* context, const std::string& path, ShowInFolder showInFolder,
                               std::function<void(bool)> answered) {
  KitDialog* d = frame(context, QObject::tr("IS THE GAME INSTALLED?"));
  d->content()->addWidget(
      text(QObject::tr("Have you installed the downloaded game on your device?"), kit::font::text(15), d->card()));
  auto answer = std::make_shared<bool>(false);
  // `showInFolder` is the caller's code and the dialog could be gone when it returns; the guarded
  // pointer then reads null and the close is skipped.
  QPointer<KitDialog> self(d);
  auto* no = button(QObject::tr("No \u2014 Show File"), false, d->card());
  no->setObjectName("showFile");
  // The path is captured by value, since the reference parameter does not last until the click.
  QObject::connect(no, &QPushButton::clicked, d, [self, path, showInFolder] {
    if (showInFolder) showInFolder(path);
    if (self) self->closeDialog();
  });
  auto* yes = button(QObject::tr("YES \u2013 START RECORDING"), true, d->card());
  yes->setObjectName("yes");
  QObject::connect(yes, &QPushButton::clicked, d, [self, answer] {
    *answer = true;
    // The flag is set before closing because closing may run the finished handler at once, and
    // that handler reads it.
    if (self) self->closeDialog();
  });
  QObject::connect(d, &QDialog::finished, d, [answer, answered] {
    if (answered) answered(*answer);
  });
  addButtons(d, no, yes);
  d->present();
  return d;
}

// `path` is taken by value so that the coroutine owns it across the wait. The callback and the
// coroutine share `result`, which stays false if the dialog goes away without ever reporting an
// answer.
QCoro::Task<bool> showIsGameInstalledDialog(QWidget* context, std::string path, ShowInFolder showInFolder) {
  auto result = std::make_shared<bool>(false);
  std::function<void(bool)> answered = [result](bool yes) { *result = yes; };
  KitDialog* d = openIsGameInstalled(context, path, std::move(showInFolder), std::move(answered));
  co_await untilDialogGone(d);
  co_return *result;
}

KitDialog* openDownloadComplete(QWidget* context, const std::string& path, ShowInFolder showInFolder) {
  KitDialog* d = frame(context, QObject::tr("GAME DOWNLOADED!"));
  d->content()->addWidget(text(QObject::tr("The game has been saved to:"), kit::font::text(15), d->card()));
  auto* saved = text(QString::fromStdString(path), kit::font::text(15, 700), d->card(), "path");
  // A label's text cannot be selected by default; with these flags the tester can copy the path by
  // mouse or keyboard.
  saved->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  d->content()->addWidget(saved);
  d->content()->addWidget(text(QObject::tr("Install the game, then click \"Playtest Now\" again to start recording."),
                               kit::font::text(15), d->card()));
  QPointer<KitDialog> self(d);
  auto* open = button(QObject::tr("Open File Location"), false, d->card());
  open->setObjectName("openLocation");
  QObject::connect(open, &QPushButton::clicked, d, [self, path, showInFolder] {
    // The folder is asked for first and the dialog closed afterwards, through the guarded pointer
    // as in the other dialog.
    if (showInFolder) showInFolder(path);
    if (self) self->closeDialog();
  });
  auto* ok = button(QObject::tr("OK"), true, d->card());
  ok->setObjectName("ok");
  QObject::connect(ok, &QPushButton::clicked, d, [self] {
    if (self) self->closeDialog();
  });
  addButtons(d, open, ok);
  d->present();
  return d;
}

// There is no answer to carry back: both buttons and a plain close simply end the wait.
QCoro::Task<> showDownloadCompleteDialog(QWidget* context, std::string path, ShowInFolder showInFolder) {
  KitDialog* d = openDownloadComplete(context, path, std::move(showInFolder));
  co_await untilDialogGone(d);
}

}  // namespace game_dialogs
