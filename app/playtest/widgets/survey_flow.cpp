/*
 * Decides what a tester reads before and after a survey and moves them between the confirmation
 * dialog, the survey page and the home page. The functions in survey_flow take the state and a day
 * and return texts, a step or route arguments without touching a widget. SurveyFlow joins them:
 * the dialog's button leads to goToSurvey, which pushes the page with a callback, and onResult
 * turns the page's answer into a Next value and acts on it. The day and state captured when the
 * dialog opens are carried through to the end, so later changes of state do not alter a survey
 * under way.
 */
#include "app/playtest/widgets/survey_flow.h"

#include <QRegularExpression>

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"

using common_utils::logger;

namespace survey_flow {

namespace {

// Returns a reference into `state`, or to one shared empty request, so callers can read the
// optional fields without testing each level. The reference holds only as long as `state` does:
// code that runs later captures the state or the values it needs.
const PlaytestRequestDetail& requestOf(const PlaytestDetailsState& state) {
  static const PlaytestRequestDetail none;
  return state.response && state.response->request ? *state.response->request : none;
}

}  // namespace

ConfirmationTexts confirmationTexts(const PlaytestRequestDetail& request, int64_t day) {
  const QString d = QString::number(day);
  const bool longitudinal = request.sessionType == SessionType::longitudinal;
  const bool multi = request.sessionType == SessionType::multiSession;
  const bool screener = request.requestType == RequestType::screener;
  ConfirmationTexts t;
  // Both kinds share one set of texts and differ in the unit: day 3 of a longitudinal request
  // reads "Day 3", the second of a multi-session one "Session 2". The request type is not looked
  // at here, so screener wording appears only for the other session types.
  if (longitudinal || multi) {
    const QString unit = longitudinal ? "Day " : "Session ";
    t.title = "Take Survey for \n" + unit + d;
    t.text = "Hey! Are you ready to take the survey and complete the request for " + unit + d + ".";
    t.warning =
        "Remember, you can only submit the survey once. If you start the survey, you won't be allowed to "
        "record anything further for " +
        unit + d + ".";
    return t;
  }
  t.title = "Take Survey!";
  t.text = screener ? "Hey! Get ready to take the screener survey"
                    : "Hey! Get ready to take the survey and complete the request.";
  t.warning = request.requestType == RequestType::both
                  ? "Please make sure to finish the playtest before starting the survey. Once the survey is "
                    "completed, you won't be able to redo the playtest!"
                  : "Remember, you can only submit the survey once, so make sure to review your answers carefully "
                    "before submitting!";
  return t;
}

std::optional<std::string> getSurveyId(const PlaytestDetailsState& state, int64_t day) {
  if (!state.response || !state.response->response || !state.response->response->formId) return std::nullopt;
  const FormDays& f = *state.response->response->formId;
  // Pointers into the form let the day serve as an index without copying seven optional strings;
  // only the chosen one is copied on return.
  const std::optional<std::string>* days[] = {&f.day1, &f.day2, &f.day3, &f.day4, &f.day5, &f.day6, &f.day7};
  // This has to come before the lookup: day 1 reads index 0 and day 7 index 6, while 0 or 8 would
  // read outside the array. A day in range whose survey is not set also gives an empty result.
  if (day < 1 || day > 7) return std::nullopt;
  return *days[day - 1];
}

// The checks run from the most general to the most specific. A screener answer is accepted even
// without a request, while any other needs the text "submitted" and a request id. A page closed
// without an answer gives an empty text and so ends in `nothing`.
Next nextStep(const QVariant& result, const PlaytestDetailsState& state, int64_t day, bool actionRowShown) {
  const QString r = result.toString();
  if (r == "screener_submitted") return Next::screenerDialog;
  const PlaytestRequestDetail& request = requestOf(state);
  if (r != "submitted" || !request.id) return Next::nothing;
  const bool multiDay =
      request.sessionType == SessionType::longitudinal || request.sessionType == SessionType::multiSession;
  if (!multiDay) return Next::home;
  // Only requests of several days depend on the action row: a single-session one has already been
  // sent home above, whether or not the row is still there.
  if (!actionRowShown) return Next::nothing;
  // The last day is tested before the ongoing day. With playtestDays 3, finishing day 3 gives
  // allDone; finishing day 2 gives nextDay if the ongoing day is already 3, and dayDone if it is
  // still 2. A missing ongoing day counts as 0, which leads to dayDone.
  if (request.playtestDays == day) return Next::allDone;
  const int64_t ongoing = state.graphResponse ? state.graphResponse->ongoingDay.value_or(0) : 0;
  return day < ongoing ? Next::nextDay : Next::dayDone;
}

CompletionTexts completionTexts(Next next, const PlaytestDetailsState& state, int64_t day, const QDateTime& now) {
  const PlaytestRequestDetail& request = requestOf(state);
  const QString gg = QString::fromUtf8("GG! You Did It! 🎮 ");
  const QString dayDoneTitle = QString::fromUtf8("You’ve successfully completed the playtest for the day %1!").arg(day);
  switch (next) {
    case Next::dayDone:
      if (request.sessionType == SessionType::multiSession)
        return {gg, QString("Playtest for session %1 done!").arg(day),
                "Wait for " +
                    QString::fromStdString(common_utils::formatSessionBreak(request.sessionBreak.value_or(0))) +
                    " to start the next one.",
                "Got it!"};
      return {gg, dayDoneTitle,
              "Take a break, and come back " + QString::fromStdString(common_utils::getNextDay(now)) +
                  " at 12:00 am for the next playtest.",
              "Close"};
    case Next::nextDay: {
      // The body names the day that is now open, not the one just finished: after day 1 with
      // ongoing day 2 the title says day 1 and the body Day 2.
      const int64_t ongoing = state.graphResponse ? state.graphResponse->ongoingDay.value_or(0) : 0;
      return {gg, dayDoneTitle, QString::fromUtf8("Your Day %1 Playtest has started. Let’s Begin.").arg(ongoing),
              "Playtest Now"};
    }
    case Next::allDone:
      return {QString::fromUtf8("You Did It! 🎉 "),
              QString::fromUtf8("You’ve successfully completed the playtest your efforts have made a huge impact!"),
              QString::fromUtf8("Your responses will be published to game studio soon. 🚀"),
              "Dive into more exciting playtests!"};
    // The steps without a completion dialog get empty texts; onResult handles them before it would
    // ask for any.
    default:
      return {};
  }
}

QVariantMap homeArguments(Next next, const PlaytestDetailsState& state) {
  if (next == Next::allDone || next == Next::screenerDialog) return {{"requestId", 0}, {"routeFrom", "Survey"}};
  // The casts give QVariant an exact type to take, since int64_t is `long` on some platforms and
  // would be ambiguous there.
  return {{"requestId", qlonglong(requestOf(state).id.value_or(0))}, {"routeFrom", "Survey"}, {"initialTabIndex", 5}};
}

}  // namespace survey_flow

using namespace survey_flow;

namespace {

QLabel* centred(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, const char* name) {
  auto* l = playtest_parts::label(text, font, colour, parent);
  // QColor::name() gives #RRGGBB without alpha, so a translucent colour would come out opaque
  // here.
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name()));
  l->setAlignment(Qt::AlignHCenter);
  l->setObjectName(name);
  return l;
}

// A wrapped line keeps "Session 2." together instead of leaving the number alone on the next one.
QString keepNumberWithUnit(QString text) {
  static const QRegularExpression unitNumber(QStringLiteral("\\b(Day|Session) (\\d)"));
  // The space is replaced by a no-break space, so only the break point changes: in "for Session
  // 2." the line can still break before "Session". The pattern needs a digit after the unit, which
  // leaves other uses of the words alone.
  return text.replace(unitNumber, QStringLiteral("\\1\u00A0\\2"));
}

}  // namespace

// The row is the QObject parent and deletes this object with itself. The services hold the
// navigator by reference, so the navigator has to outlive this object and the callbacks that copy
// the services.
SurveyFlow::SurveyFlow(SurveyFlowServices services, QWidget* actionRow)
    : QObject(actionRow), services_(std::move(services)), actionRow_(actionRow) {}

KitDialog* SurveyFlow::showSurveyDialog(const PlaytestDetailsState& state) {
  const int64_t day = state.onGoingDay.value_or(1);
  const PlaytestRequestDetail& request = requestOf(state);
  const ConfirmationTexts t = confirmationTexts(request, day);
  const std::string project = request.projectName.value_or("");
  // The buttons call this after showSurveyDialog has returned, so it owns copies of the services
  // and the project name. The tracker is tested first because calling an empty std::function
  // throws.
  auto track = [services = services_, project](const char* action) {
    if (services.track)
      services.track(
          "CTA clicked",
          {{"page", project}, {"targetAction", action}, {"targetType", "Take survey popup"}, {"title", project}});
  };
  auto* d =
      new KitDialog(actionRow_, true,
                    {kit::colour::black(), kit::colour::argb(0xFF4D4D4D), 12, kit::size::warningDialogMaxWidth, false});
  QWidget* c = d->card();
  const QColor amber = kit::colour::argb(0xFFFFE17B);
  auto* warningIcon = centred(QString::fromUtf8("⚠"), kit::font::text(28), amber, c, "icon");
  d->content()->addWidget(warningIcon);
  d->content()->addWidget(centred(t.title, kit::font::text(24, 700), amber, c, "title"));
  d->content()->addWidget(
      centred(keepNumberWithUnit(t.text), kit::font::text(14), kit::colour::argb(0xFFB0B0B0), c, "text"));
  d->content()->addWidget(
      centred(keepNumberWithUnit(t.warning), kit::font::text(14), kit::colour::argb(0xFFBE524C), c, "warning"));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  auto* cancel = new CustomButton(
      [track, d] {
        track("Cancel");
        d->closeDialog();
      },
      "Cancel", kit::colour::lightGrey(), ButtonDecoration::solid(kit::colour::transparent(), kit::size::buttonRadius),
      c);
  cancel->setLabelFont(kit::font::text(16, 700));
  cancel->setFixedButtonHeight(36);
  cancel->setObjectName("cancel");
  // The state is captured by value, as the caller's reference may be gone by the time of the
  // click. The day travels with it, so the survey opened is the one the dialog named.
  auto* go = new CustomButton(
      [this, track, d, state, day] {
        track("Go to survey");
        d->closeDialog();
        goToSurvey(state, day);
      },
      "GO TO SURVEY", kit::colour::white(), ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::buttonRadius),
      c);
  go->setLabelFont(kit::font::text(14, 700));
  go->setFixedButtonHeight(36);
  go->setObjectName("go");
  buttons->addWidget(cancel, 1);
  buttons->addWidget(go, 2);
  d->content()->addLayout(buttons);
  d->present();
  go->setFocus();
  return d;
}

void SurveyFlow::goToSurvey(const PlaytestDetailsState& state, int64_t day) {
  const std::optional<std::string> url = getSurveyId(state, day);
  if (!url) {
    common_utils::showErrorToast(services_.navigator.context(), std::string(kSurveyNotFound));
    return;
  }
  logger().d("[playtest_action] pushing WebView, url=" + *url);
  QVariantMap arguments{{"isSurvey", true}, {"url", QString::fromStdString(*url)}};
  // The page closes on this request's submission only.
  if (const auto id = requestOf(state).id) arguments.insert("requestId", qlonglong(*id));
  // The answer may come after the action row went away: it is handled without it.
  services_.navigator.pushNamed(
      "WebviewPage", arguments, [services = services_, row = actionRow_, state, day](const QVariant& result) {
        logger().d("[playtest_action] pushNamed returned result=" + result.toString().toStdString() + " mounted=" +
                   (row ? "true" : "false") + " navMounted=" + (services.navigator.isMounted() ? "true" : "false"));
        // The QPointer turns null once the row is destroyed, so this tells whether the row still
        // exists, not whether it is visible. onResult is static and the lambda does not capture
        // `this`, because the SurveyFlow dies with the row.
        onResult(services, !row.isNull(), result, state, day);
      });
}

void SurveyFlow::onResult(const SurveyFlowServices& services, bool actionRowShown, const QVariant& result,
                          const PlaytestDetailsState& state, int64_t day) {
  const Next next = nextStep(result, state, day, actionRowShown);
  const std::string title = requestOf(state).projectName.value_or("");
  // Tracking follows the answer and not the step: a submission is still recorded when the row has
  // gone and nextStep returned `nothing`.
  if (services.track) {
    if (next == Next::screenerDialog)
      services.track("Screener submitted", {{"title", title}});
    else if (result.toString() == "submitted" && requestOf(state).id)
      services.track("Survey submitted", {{"title", title}});
  }
  Navigator& navigator = services.navigator;
  const QVariantMap home = homeArguments(next, state);
  switch (next) {
    case Next::nothing:
      return;
    case Next::home:
      navigator.pushReplacementNamed("HomePage", home);
      return;
    case Next::screenerDialog:
      // Waits for the event loop, so the dialog opens after the page's result callback has
      // returned. The navigator is the timer's context, which drops the call if it is destroyed,
      // and it may have been unmounted meanwhile, hence the second check.
      QTimer::singleShot(0, &navigator, [&navigator, home] {
        if (!navigator.isMounted()) return;
        // The button's callback has to close a dialog that does not exist yet when the callback is
        // made. Both share this holder, which is filled on return, and the QPointer inside reads
        // null if the dialog was destroyed first.
        auto dialog = std::make_shared<QPointer<KitDialog>>();
        *dialog = DialogHelper::showScreenerSurveyDialog(navigator.context(), [&navigator, dialog, home] {
          if (*dialog) (*dialog)->closeDialog();
          navigator.pushReplacementNamed("HomePage", home);
        });
      });
      return;
    default: {
      // Reached by dayDone, nextDay and allDone. The texts are worked out now and copied into the
      // timer's lambda, which therefore needs neither the state nor the services.
      const CompletionTexts t = completionTexts(next, state, day, services.now());
      QTimer::singleShot(0, &navigator, [&navigator, home, t] {
        if (!navigator.isMounted()) return;
        auto dialog = std::make_shared<QPointer<KitDialog>>();
        *dialog = showYouDidItDialog(
            navigator.context(), t.button, t.title, t.body, kit::colour::argb(kCompletionHeadingColour),
            [&navigator, dialog, home] {
              if (*dialog) (*dialog)->closeDialog();
              navigator.pushReplacementNamed("HomePage", home);
            },
            t.heading);
      });
    }
  }
}
