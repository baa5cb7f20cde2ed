/*
 * Builds two modal-style cards of the home screen, one asking for a username and date of birth,
 * the other about game and genre preferences. Each `show` refuses a second copy through a
 * file-wide flag that is set on opening and cleared when the dialog object is destroyed. The first
 * dialog works in a loop with the bloc: its fields and button add events, and the bloc's state
 * changes update errors and finally close it. The second holds no state of its own and acts only
 * through its buttons.
 */
#include "app/home/widgets/home_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/svg_icon_button.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/home/home_bloc.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace {

// The flags are independent, so one dialog of each kind may be open at once. They follow the life
// of the object: a dialog that is hidden but not destroyed still counts as open.
bool g_userNameOpen = false;
bool g_preferencesOpen = false;

QLabel* label(const QString& t, const QFont& font, const QColor& colour, QWidget* parent, bool centred = false) {
  auto* l = plainLabel(t, parent);
  l->setFont(font);
  l->setWordWrap(true);
  l->setStyleSheet(QString("color: %1;").arg(colour.name()));
  if (centred) l->setAlignment(Qt::AlignHCenter);
  return l;
}

// Both dialogs take their card colours, radius and width from here, so a change shows in both.
KitDialog* newDialog(QWidget* context) {
  return new KitDialog(context, false,
                       {kit::colour::dialogCardPurple(), kit::colour::dialogBorder(), kit::size::dialogRadius,
                        kit::size::dialogWidth, false});
}

QLabel* dialogTitle(const QString& t, QWidget* parent) {
  return label(t, kit::font::make("RiftBold", 28, 700, true), kit::colour::paleLilac(), parent, true);
}

CustomButton* dialogButton(std::function<void()> onTap, const QString& text, QWidget* parent) {
  auto* b = new CustomButton(
      std::move(onTap), text, kit::colour::buttonText(),
      ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), kit::size::dialogRadius), parent);
  b->setFixedButtonHeight(48);
  return b;
}

}  // namespace

// Decides what a tap on Finish sends, first match first. An empty or all-digit username goes back
// to the bloc as a change event instead of being submitted, and so does an empty date. The date is
// tested before the username error: ("ann", "", some error) gives dateOfBirthChanged, and the
// error counts only once both fields are filled.
UserNameFinish userNameFinish(const std::string& username, const std::string& dob,
                              const std::optional<std::string>& usernameError) {
  using K = UserNameFinish::Kind;
  if (username.empty()) return {K::usernameChanged, "", ""};
  if (common_utils::isNumeric(username)) return {K::usernameChanged, username, ""};
  if (dob.empty()) return {K::dateOfBirthChanged, "", ""};
  if (usernameError) return {};
  return {K::submit, username, dob};
}

bool UserNameInputDialog::isShowing() { return g_userNameOpen; }

// Returns null when a copy is already open or there is no context, and `onClosed` is then not
// called. Otherwise `onClosed` runs once, as the dialog is destroyed, with "Success" or an empty
// string. The handlers keep a plain pointer to `bloc`, so it must outlive the dialog.
KitDialog* UserNameInputDialog::show(QWidget* context, HomeBloc& bloc, const std::optional<std::string>& username,
                                     std::function<void(const std::string&)> onClosed) {
  if (g_userNameOpen || !context) return nullptr;
  g_userNameOpen = true;
  KitDialog* d = newDialog(context);
  d->setObjectName("UserNameInputDialog");
  // Shared between the state handler, which writes it, and the destroyed handler, which reads it
  // after the dialog's own widgets can no longer be relied on.
  auto result = std::make_shared<std::string>();
  // Cleared however the dialog goes (a submission, a route change, the shell replaced).
  QObject::connect(d, &QObject::destroyed, [result, onClosed] {
    g_userNameOpen = false;
    if (onClosed) onClosed(*result);
  });
  QWidget* c = d->card();
  QVBoxLayout* v = d->content();
  v->addWidget(dialogTitle("VORLA PLAYTESTING", c));
  v->addWidget(label("Welcome to vorla playtesting. Please add your details to get started.", kit::font::text(14),
                     kit::colour::white(), c, true));
  v->addWidget(lblWidget(c, "Username"));
  HomeBloc* b = &bloc;
  auto* name = new CustomTextFieldWidget([b](const QString& t) { b->add(HomeUsernameChanged{t.toStdString()}); },
                                         std::nullopt, "Enter Your User Name", true, c);
  name->setObjectName("UsernameField");
  // The pattern must match the whole text, so a typed space is refused, while `*` lets the field
  // be emptied again. The field owns the validator.
  name->lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9._-]*"), name));
  if (username) name->setText(QString::fromStdString(*username));
  v->addWidget(name);
  auto* available = label("User name is available", kit::font::text(13), kit::colour::green(), c);
  available->setObjectName("UsernameAvailable");
  available->hide();
  v->addWidget(available);
  v->addWidget(lblWidget(c, "Date of Birth"));
  auto* dob = new CustomTextFieldWidget({}, std::nullopt, "DD/MM/YYYY", true, c);
  dob->setObjectName("DobField");
  // The date reaches the bloc from the picker, as the field has no text callback. In Qt formats MM
  // is the month and mm the minutes; 5 March 2001 is sent as "05/03/2001".
  attachDatePicker(
      dob, [b](QDate picked) { b->add(HomeDateOfBirthChanged{picked.toString("dd/MM/yyyy").toStdString()}); },
      "Please enter a valid date of birth");
  v->addWidget(dob);
  v->addWidget(label("Your DOB is used for age verification only and remains private and undisclosed to game studios.",
                     kit::font::text(12), kit::colour::mutedText(), c));
  // The fields and the bloc's current error are read at the tap, not when the button is made.
  // Finish never closes the dialog itself; that waits for a successful result in the state
  // handler.
  auto* finish = dialogButton(
      [name, dob, b] {
        const UserNameFinish f =
            userNameFinish(name->text().toStdString(), dob->text().toStdString(), b->state().usernameError);
        switch (f.kind) {
          case UserNameFinish::Kind::usernameChanged:
            b->add(HomeUsernameChanged{f.username});
            break;
          case UserNameFinish::Kind::dateOfBirthChanged:
            b->add(HomeDateOfBirthChanged{""});
            break;
          case UserNameFinish::Kind::submit:
            b->add(SubmitUserNameAndDOB{f.username, f.dob});
            break;
          case UserNameFinish::Kind::none:
            break;
        }
      },
      "Finish", c);
  finish->setObjectName("FinishButton");
  v->addWidget(finish);

  QPointer<KitDialog> self(d);
  // Starts from the result the bloc already holds, so a success left from earlier does not close a
  // dialog that has just opened.
  auto lastUserResult = std::make_shared<Result>(bloc.state().getUserResult);
  // With `d` as context the connection ends with the dialog, and the plain field pointers are not
  // used after it is gone.
  QObject::connect(&bloc, &BlocSignals::stateChanged, d, [self, b, name, dob, available, result, lastUserResult] {
    const HomeState& s = b->state();
    name->setErrorText(s.usernameError ? std::optional<QString>(QString::fromStdString(*s.usernameError))
                                       : std::nullopt);
    dob->setErrorText(s.dateOfBirthError ? std::optional<QString>(QString::fromStdString(*s.dateOfBirthError))
                                         : std::nullopt);
    available->setVisible(s.isUserNameAvailable == true && !s.usernameError);
    // State changes also arrive for typing and date picks, so only a changed result goes further;
    // otherwise one failure would raise its toast again at each of them. A second failure is
    // announced only if the result held another value in between.
    if (s.getUserResult == *lastUserResult) return;
    *lastUserResult = s.getUserResult;
    if (s.getUserResult == Result::success) {
      *result = "Success";
      // Closing waits for the next turn of the event loop, so the dialog is not taken down while
      // this handler of its own is still running. `*result` is already set by then, ready for
      // `onClosed`.
      QTimer::singleShot(0, self, [self] {
        if (self) self->closeDialog();
      });
    } else if (s.getUserResult == Result::error) {
      common_utils::showErrorToast(self, std::string("Something went wrong!"));
    }
  });
  d->present();
  return d;
}

bool UpdateGenreRecentGamesDialog::isShowing() { return g_preferencesOpen; }

// Serves two cases. With `hasPreferenceUpdated` it is a confirmation: a green tick, and a "Done"
// button that only closes. Without it, it is a request: a close button, and an action button that
// leads to the preferences page. Returns null when one is already open or there is no context.
KitDialog* UpdateGenreRecentGamesDialog::show(QWidget* context, Services services, const std::string& message,
                                              const std::string& title, bool hasPreferenceUpdated) {
  if (g_preferencesOpen || !context) return nullptr;
  g_preferencesOpen = true;
  KitDialog* d = newDialog(context);
  d->setObjectName("UpdateGenreRecentGamesDialog");
  QObject::connect(d, &QObject::destroyed, [] { g_preferencesOpen = false; });
  AnalyticsHelper* analytics = services.analytics;
  SharedPrefsHelper* prefs = &services.prefs;
  Navigator* nav = &services.navigator;
  QWidget* c = d->card();
  QVBoxLayout* v = d->content();
  QPointer<KitDialog> self(d);
  if (hasPreferenceUpdated) {
    if (analytics) analytics->trackProfileInfoUpdate();
    v->addWidget(new NetworkImageView({ImageSource::Kind::asset, "assets/images/green_tick.svg"}, QSize(72, 72), 0,
                                      ImageFit::contain, {}, c),
                 0, Qt::AlignHCenter);
  } else {
    if (analytics)
      analytics->trackViewedPopup("Update profile", std::nullopt, std::nullopt, std::string("Game and Genre update"));
    auto* close = new SvgIconButton("assets/images/cancel.svg", {{36, 36}, {24, 24}, 8}, c);
    QObject::connect(close, &QAbstractButton::clicked, [self, prefs] {
      if (self) self->closeDialog();
      // Dismissing the request removes notification 35, as the action button does. A dialog that
      // goes away without either button leaves the entry in place. 35 is also one of the types in
      // the shell's replay order.
      prefs->removeNotification(35);
    });
    close->setObjectName("CloseButton");
    close->setAccessibleName(QObject::tr("Close"));
    v->addWidget(close, 0, Qt::AlignRight);
  }
  v->addWidget(dialogTitle(QString::fromStdString(title), c));
  v->addWidget(label(QString::fromStdString(message), kit::font::text(14), kit::colour::white(), c, true));
  auto* button = dialogButton(
      [self, hasPreferenceUpdated, nav, prefs] {
        if (self) self->closeDialog();
        if (hasPreferenceUpdated) return;
        // A failed navigation is logged and goes no further, so the removal below still runs and
        // no exception passes into Qt's event handling.
        try {
          nav->pushNamed("ChooseGameGenrePage",
                         QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", true}});
        } catch (const std::exception& e) {
          common_utils::logger().e(std::string("Preferences not opened: ") + e.what());
        }
        prefs->removeNotification(35);
      },
      hasPreferenceUpdated ? "Done" : "Update Preferences", c);
  button->setObjectName("PreferencesButton");
  v->addWidget(button);
  d->present();
  return d;
}
