// A walk through every page of the application as the signed-in tester of the fake service has
// it, on the test bed's display. Every route the route table knows is opened (and every tab of
// the shell), and on each page:
//   - Tab goes round the whole cycle: every stop is a widget the tester can see on the top page,
//     draws its focus, and does something (no stop on a bare container or an empty scroll area);
//   - no visible label's text is cut: a wrapping label is as high as its text needs at its width,
//     a single line is as wide as its text unless it was elided on purpose ("…");
//   - every form control shows what its page's state holds, and a click on it changes that state;
//   - while each veil of the page is up, and while a modal dialog is over it, no key, click or
//     wheel a person gives reaches what is covered: nothing there changes or takes the focus.
// A route the walk does not visit fails it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "app/account/choose_game_genre_page.h"
#include "app/account/game_played_page.h"
#include "app/account/preference_widgets.h"
#include "app/account/signup_page.h"
#include "app/account/splash_page.h"
#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/veil.h"
#include "app/data/graphql/graphql_service.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_feature.h"
#include "app/home/shell_model.h"
#include "app/main/my_app.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/routes/navigator.h"
#include "app/routes/route_generator.h"
#include "app/theme/kit_theme.h"
#include "app_remote/support/fake_service.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"
#include "person.h"

using testing_support::InputWatch;
using testing_support::Json;
using testing_support::personClick;
using testing_support::personKey;
using testing_support::personWheel;
using namespace account;

namespace {

constexpr int kWaitMs = 15000;

std::string name(const QWidget* w) {
  std::string out = w->metaObject()->className();
  if (!w->objectName().isEmpty()) out += " \"" + w->objectName().toStdString() + "\"";
  // An unnamed widget by where it lies: the nearest named widget around it.
  for (const QWidget* up = w->parentWidget(); w->objectName().isEmpty() && up; up = up->parentWidget())
    if (!up->objectName().isEmpty()) {
      out += std::string(" in ") + up->metaObject()->className() + " \"" + up->objectName().toStdString() + "\"";
      break;
    }
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
    out += " [" + b->text().toStdString() + "]";
  return out;
}

// A focus stop the keyboard can do nothing with.
bool isDeadStop(QWidget* w) {
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
      qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTextEdit*>(w))
    return false;
  if (auto* label = qobject_cast<QLabel*>(w))
    return !(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard) || !label->text().contains("<a ");
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
    return area->verticalScrollBar()->maximum() == 0 && area->horizontalScrollBar()->maximum() == 0;
  // Containers of the toolkit take the focus only by mistake; the kit's own widgets handle keys.
  const QByteArray cls = w->metaObject()->className();
  return cls == "QWidget" || cls == "QFrame" || cls == "QStackedWidget" || cls == "QGroupBox";
}

// Whether the label's text is cut by its geometry.
bool isCut(QLabel* l) {
  if (l->wordWrap()) return l->heightForWidth(l->width()) > l->height() + 1;
  if (l->text().contains(QChar(0x2026))) return false;  // elided on purpose
  const QSize need = l->sizeHint();
  return need.width() > l->width() + 1 || need.height() > l->height() + 1;
}

// What the controls under `root` show, each by name: a change under a veil or a dialog is input
// that got through.
std::vector<std::string> controlStates(QWidget* root, const std::function<bool(const QWidget*)>& spared) {
  std::vector<std::string> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (spared(w) || !w->isVisible()) continue;
    std::string shows;
    if (auto* tick = qobject_cast<TickRow*>(w))
      shows = std::to_string(int(tick->mark()));
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      shows = std::string(b->isChecked() ? "checked" : "") + (b->isDown() ? " down" : "");
    else if (auto* option = qobject_cast<TickOption*>(w))
      shows = option->isTicked() ? "ticked" : "";
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
      shows = edit->text().toStdString();
    else if (auto* combo = qobject_cast<QComboBox*>(w))
      shows = combo->currentText().toStdString() + (combo->view()->isVisible() ? " open" : "");
    else if (auto* bar = qobject_cast<QScrollBar*>(w))
      shows = std::to_string(bar->value());
    else
      continue;
    out.push_back(name(w) + ": " + shows);
  }
  return out;
}

// The controls a person would go for under a cover: visible, on screen, taking clicks.
std::vector<QWidget*> coveredControls(QWidget* root, const std::function<bool(const QWidget*)>& spared) {
  std::vector<QWidget*> all;
  const QRect screen(root->window()->mapToGlobal(QPoint()), root->window()->size());
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (spared(w) || !w->isVisible()) continue;
    if (!(w->focusPolicy() & Qt::ClickFocus) && !qobject_cast<QAbstractButton*>(w)) continue;
    // In sight but for the cover: inside its scroll area's view and on the screen.
    const QPoint centre = w->rect().center();
    bool inView = screen.contains(w->mapToGlobal(centre));
    for (QWidget* up = w->parentWidget(); inView && up && up != root; up = up->parentWidget())
      inView = up->rect().contains(w->mapTo(up, centre));
    if (!inView) continue;
    all.push_back(w);
  }
  // A page with long lists: a spread of them is enough.
  constexpr size_t kMost = 14;
  if (all.size() <= kMost) return all;
  std::vector<QWidget*> some;
  for (size_t i = 0; i < kMost; ++i) some.push_back(all[i * all.size() / kMost]);
  return some;
}

class EveryPage : public testing_support::ServiceTest {
 protected:
  main::AppServices::Options graphOptions() override {
    main::AppServices::Options options;
    options.messenger = engine_.appMessenger();
    // The splash stays up for its checks until the walk lets its second pass.
    options.accountClock = &splashClock_;
    return options;
  }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display (run under scripts/testbed.sh)";
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
    auto config = std::make_shared<AppConfig>(*Constants::config);
    config->studioBaseUrl = "https://studio.example.org/";
    config->webBaseUrl = "https://vorla.example.org/";
    Constants::config = config;
    // The host's web window: opened and closed on request, as the recorder plug-in answers.
    host_ = std::make_unique<engine::MethodChannel>(engine_.platformMessenger(), "gg.vorla.brenvik.recorder");
    host_->setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      if (call.method == "openWebView" || call.method == "closeWebView") {
        std::lock_guard lock(hostMutex_);
        hostCalls_.push_back(call.method);
        return result->success();
      }
      result->notImplemented();
    });
    testing_support::waitFor(services().graphQL().rebuild());
    app_ = std::make_unique<main::MyApp>(services().navigator(), "LoginPage", std::nullopt);
    app_->resize(1280, 800);
    app_->show();
    app_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    QDir(shots_).removeRecursively();
    QDir().mkpath(shots_);
  }

  void TearDown() override {
    app_.reset();
    host_.reset();
    ServiceTest::TearDown();
  }

  Navigator& nav() { return services().navigator(); }
  QWidget* top() { return nav().currentPage(); }

  // Until nothing slides, spins or waits to be deleted.
  void settle() {
    const bool settled = QTest::qWaitFor(
        [&] {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          for (auto* a : app_->findChildren<QPropertyAnimation*>())
            if (a->propertyName() == "pos" && a->state() == QAbstractAnimation::Running) return false;
          for (auto* spinner : app_->findChildren<CustomLoadingIndicator*>())
            if (spinner->isVisible()) return false;
          return true;
        },
        kWaitMs);
    // A page may keep its spinner on purpose (a load the walk leaves unanswered): the walk goes
    // on, and says so.
    if (!settled)
      std::fprintf(stderr, "still moving after %d ms: %s\n", int(kWaitMs),
                   top() ? qPrintable(top()->objectName()) : "no page");
    QTest::qWait(50);  // the last frame
  }

  // Opens the route alone on the stack and checks its page.
  void visit(const std::string& route, const QVariant& arguments = {}) {
    SCOPED_TRACE(route);
    nav().pushNamedAndRemoveAll(route, arguments);
    settle();
    // A dialog of the last page closed with it; the test bed has no window manager to hand the
    // keyboard back to the main window, as a desktop does.
    if (!QApplication::activeModalWidget() && !app_->isActiveWindow()) {
      app_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    }
    visited_.insert(route);
    checkPage(QString::fromStdString(route));
  }

  void checkPage(const QString& label) {
    app_->grab().save(shots_ + label + ".png");
    checkTabCycle(label);
    checkTexts(label);
    checkForm(label);
    checkCovers(label);
  }

  // Each veil the page has, raised in turn, and a modal dialog over the page: while one is up,
  // keys, clicks and the wheel as a person gives them reach nothing it covers.
  void checkCovers(const QString& page) {
    QWidget* p = top();
    ASSERT_NE(p, nullptr);
    for (Veil* veil : p->findChildren<Veil*>()) {
      if (!veil->parentWidget()->isVisible()) continue;  // on a tab not shown
      // The keyboard on a control of the page, as a person left it when the veil came.
      if (!app_->isActiveWindow()) {
        app_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app_.get()));
      }
      for (QWidget* w : veil->parentWidget()->findChildren<QWidget*>())
        if (w != veil && !veil->isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
      const bool wasUp = veil->isVisible();
      veil->show();
      QCoreApplication::processEvents();
      // The veil with its own controls, and other windows (a list a control opened), may take
      // the input; all else of the page it lies over may not.
      checkCovered(page, "under " + name(veil), veil->parentWidget(), [veil](const QWidget* w) {
        return w == veil || veil->isAncestorOf(w) || w->window() != veil->window();
      });
      if (!wasUp) veil->hide();
      QCoreApplication::processEvents();
    }
    // A dialog the page opened by itself stays up after the check; one the walk opened closes.
    QPointer<QDialog> ownDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QPointer<QDialog> dialog = ownDialog ? ownDialog : raiseModal(page);
    if (!dialog) return;
    // What the dialog's own window holds may take the input.
    checkCovered(
        page, "under " + name(dialog), p, [p](const QWidget* w) { return w->window() != p->window(); }, dialog);
    if (ownDialog) return;
    if (dialog) {
      if (auto* kit = qobject_cast<KitDialog*>(dialog.data()))
        kit->closeDialog();
      else
        dialog->reject();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), kWaitMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!app_->isActiveWindow()) {
      app_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    }
  }

  // The page's own modal where a person raises it with a key (the date picker of the profile
  // form); on the other pages a dialog of the kit, the kind every page opens, over the page.
  QPointer<QDialog> raiseModal(const QString& page) {
    if (auto* form = qobject_cast<SignupPage*>(top())) {
      auto* dob = form->findChild<CustomTextFieldWidget*>("DateOfBirthField");
      if (!dob) {
        finding(page, "cover", "no date of birth field");
        return nullptr;
      }
      dob->lineEdit()->setFocus(Qt::TabFocusReason);
      personKey(form, Qt::Key_Return);
      if (!QTest::qWaitFor([] { return qobject_cast<DatePickerDialog*>(QApplication::activeModalWidget()); },
                           kWaitMs)) {
        finding(page, "cover", "Enter on the date of birth opens no picker");
        return nullptr;
      }
      return qobject_cast<QDialog*>(QApplication::activeModalWidget());
    }
    auto* d = new KitDialog(top(), false, KitDialog::Look{kit::colour::dialogCard(), kit::colour::dialogBorder()});
    d->setObjectName("WalkDialog");
    auto* wait = new QLabel("One moment", d->card());
    d->content()->addWidget(wait);
    d->content()->addWidget(new CustomButton([] {}, "OK", {}, std::nullopt, d->card()));
    d->present();
    if (!QTest::qWaitForWindowExposed(d)) finding(page, "cover", "the dialog does not show");
    return d;
  }

  // Keys, clicks and the wheel over `root` while something covers it; `spared` tells what may
  // take them (the cover). Nothing else may take any, change what it shows, or take the focus,
  // and no page opens or closes.
  void checkCovered(const QString& page, const std::string& cover, QWidget* root,
                    const std::function<bool(const QWidget*)>& spared, QPointer<QDialog> dialog = nullptr) {
    const bool underDialog = !dialog.isNull();
    const std::vector<std::string> before = controlStates(root, spared);
    const std::vector<std::string> routes = nav().pages();
    const std::vector<QWidget*> controls = coveredControls(root, spared);
    QWidget* const focusBefore = QApplication::focusWidget();
    std::vector<std::string> taken;
    {
      InputWatch watch(root, spared);
      for (Qt::Key key :
           {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return, Qt::Key_Down, Qt::Key_A})
        personKey(root, key);
      personKey(root, Qt::Key_Tab, Qt::ShiftModifier);
      for (QWidget* w : controls) {
        // A tap on the backdrop of a dialog that may be dismissed closes it: the rest would be
        // a person using the page again.
        if (underDialog && (!dialog || !dialog->isVisible())) break;
        personWheel(w);
        personClick(w);
      }
      QCoreApplication::processEvents();
      taken = watch.taken();
    }
    std::cout << "[ covered ] " << page.toStdString() << ": " << cover << ", " << controls.size()
              << " controls clicked and wheeled\n";
    if (!taken.empty()) finding(page, "cover", cover + ": input reached " + ::testing::PrintToString(taken));
    const std::vector<std::string> after = controlStates(root, spared);
    if (after != before) {
      std::string changed;
      for (const std::string& s : after)
        if (std::find(before.begin(), before.end(), s) == before.end()) changed += s + "; ";
      finding(page, "cover", cover + ": changed under it: " + changed);
    }
    if (nav().pages() != routes) finding(page, "cover", cover + ": a page opened or closed under it");
    QWidget* now = QApplication::focusWidget();
    if (now && now != focusBefore && root->isAncestorOf(now) && !spared(now))
      finding(page, "cover", cover + ": " + name(now) + " took the focus");
  }

  // The page's form controls, both ways: the state set, the widget read; the widget clicked, the
  // state read. Pages rebuild their rows from the state, so each control is found again by name.
  void checkForm(const QString& page) {
    if (auto* genres = qobject_cast<account::ChooseGameGenrePage*>(top())) return checkGenres(page, *genres);
    if (auto* games = qobject_cast<account::GamePlayedPage*>(top())) return checkGames(page, *games);
    if (auto* profile = qobject_cast<account::SignupPage*>(top())) return checkProfileForm(page, *profile);
  }

  template <typename W = QWidget>
  W* control(const QString& objectName) {
    W* w = top()->findChild<W*>(objectName);
    if (!w) ADD_FAILURE() << "no control " << objectName.toStdString();
    return w;
  }

  void checkGenres(const QString& page, account::ChooseGameGenrePage& genres) {
    const auto& all = genres.bloc().state().genres;
    if (all.empty()) return finding(page, "form", "no genres to choose from");
    const Genre first = all.front();
    const QString row = QString("genre-%1").arg(first.id);
    auto mark = [&] {
      auto* tick = control<TickRow>(row);
      return tick ? tick->mark() : TickRow::Mark::partial;
    };
    auto chosen = [&] { return genres.bloc().state().genres.front().isFullySelected(); };
    const bool before = chosen();
    genres.bloc().add(ToggleGenreSelection{first.id});
    settle();
    if (chosen() == before || mark() != (chosen() ? TickRow::Mark::ticked : TickRow::Mark::empty))
      finding(page, "form", "a genre chosen in the state does not show its tick");
    if (auto* tick = control<TickRow>(row)) QTest::mouseClick(tick, Qt::LeftButton);
    settle();
    if (chosen() != before || mark() != (before ? TickRow::Mark::ticked : TickRow::Mark::empty))
      finding(page, "form", "a click on a genre's tick does not reach the state");
  }

  void checkGames(const QString& page, account::GamePlayedPage& games) {
    const auto& list = games.bloc().state().filteredGames;
    if (list.empty()) return finding(page, "form", "no games to choose from");
    // The tester's saved games come chosen; the walk chooses one of the others.
    const auto open =
        std::find_if(list.begin(), list.end(), [&](const Game& g) { return !games.bloc().state().isChosen(g.id); });
    if (open == list.end()) return finding(page, "form", "every game is chosen before the tester chose one");
    const Game game = *open;
    const QString row = QString("game-%1").arg(QString::fromStdString(game.id));
    auto mark = [&] {
      auto* tick = control<TickRow>(row);
      return tick ? tick->mark() : TickRow::Mark::partial;
    };
    auto chosen = [&] { return games.bloc().state().isChosen(game.id); };
    if (auto* tick = control<TickRow>(row)) QTest::mouseClick(tick, Qt::LeftButton);
    settle();
    if (!chosen() || mark() != TickRow::Mark::ticked)
      finding(page, "form", "a click on a game does not choose it in the state");
    games.bloc().add(RemoveSelectedGame{game.id});
    settle();
    if (chosen() || mark() != TickRow::Mark::empty)
      finding(page, "form", "a game taken off in the state keeps its tick");
  }

  void checkProfileForm(const QString& page, account::SignupPage& form) {
    const auto& state = [&]() -> const SignupState& { return form.bloc().state(); };
    // The record fills the form once when it arrives: the checks start after it.
    if (!QTest::qWaitFor([&] { return state().getUserResult != Result::none; }, kWaitMs))
      return finding(page, "form", "the profile record never arrives");
    // The name field. A name reaches the state once the service has checked it.
    form.bloc().add(UsernameChanged{"walker_one"});
    if (!QTest::qWaitFor([&] { return form.usernameField()->text() == "walker_one"; }, kWaitMs))
      finding(page, "form", "a name set in the state does not show in the name field");
    form.usernameField()->lineEdit()->clear();
    QTest::keyClicks(form.usernameField()->lineEdit(), "walker_two");
    if (!QTest::qWaitFor([&] { return state().username == "walker_two"; }, kWaitMs))
      finding(page, "form", "a name typed does not reach the state");
    settle();
    // The gender dropdown.
    if (auto* gender = control<CustomDropdownWidget>("GenderDropdown")) {
      form.bloc().add(GenderChanged{"Male"});
      settle();
      if (gender->currentText() != "Male")
        finding(page, "form", "a gender set in the state does not show in its dropdown");
      // Opened with the mouse, the entry taken with the keyboard.
      QTest::mouseClick(gender, Qt::LeftButton);
      if (QTest::qWaitFor([&] { return gender->view()->isVisible(); }, kWaitMs)) {
        gender->view()->setCurrentIndex(gender->QComboBox::model()->index(gender->findText("Female"), 0));
        QTest::keyClick(gender->view(), Qt::Key_Return);
      }
      settle();
      if (state().gender != "Female") finding(page, "form", "a gender picked does not reach the state");
    }
  }

  void finding(const QString& page, const std::string& check, const std::string& what) {
    ADD_FAILURE() << page.toStdString() << ": " << check << ": " << what;
  }

  void checkTabCycle(const QString& page) {
    // A modal dialog the page opened is on top of it: the keyboard belongs there.
    QWidget* root = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : top();
    ASSERT_NE(root, nullptr);
    std::vector<QWidget*> stops;
    for (int i = 0; i < 80; ++i) {
      QWidget* before = QApplication::focusWidget();
      const bool fromStop = before && !stops.empty() && before == stops.back();
      const QImage focused = fromStop ? before->grab().toImage() : QImage();
      QTest::keyClick(before ? before : app_.get(), Qt::Key_Tab);
      QCoreApplication::processEvents();
      QWidget* now = QApplication::focusWidget();
      if (!now) return finding(page, "tab", "Tab left no widget with the focus");
      // The stop just left must look different now that the focus is gone.
      if (fromStop && before != now && before->isVisible() && before->grab().toImage() == focused)
        finding(page, "tab", name(before) + " shows no focus");
      if (!stops.empty() && now == stops.front()) break;  // round the cycle
      if (std::find(stops.begin(), stops.end(), now) != stops.end())
        return finding(page, "tab", "the cycle loops back to " + name(now) + " without coming round");
      stops.push_back(now);
      if (now != root && !root->isAncestorOf(now))
        finding(page, "tab", name(now) + " takes the focus but is not on the top page");
      else if (!now->isVisible() || now->visibleRegion().isEmpty())
        finding(page, "tab", name(now) + " takes the focus but cannot be seen");
      else if (isDeadStop(now))
        finding(page, "tab", name(now) + " takes the focus but does nothing with it");
    }
    std::string cycle;
    for (QWidget* w : stops) cycle += name(w) + "; ";
    std::cout << "[ tab cycle ] " << page.toStdString() << ": " << cycle << "\n";
  }

  void checkTexts(const QString& page) {
    for (QLabel* l : top()->findChildren<QLabel*>()) {
      if (!l->isVisible() || l->text().trimmed().isEmpty() || l->visibleRegion().isEmpty()) continue;
      if (isCut(l))
        finding(page, "text",
                name(l) + " cuts \"" + l->text().left(60).toStdString() + "\" (" + std::to_string(l->width()) + "x" +
                    std::to_string(l->height()) + ")");
    }
  }

  std::vector<std::string> hostCalls() {
    std::lock_guard lock(hostMutex_);
    return hostCalls_;
  }

  ManualClock splashClock_;
  QWidget engineView_;
  engine::Engine engine_{&engineView_};
  std::unique_ptr<engine::MethodChannel> host_;
  std::mutex hostMutex_;
  std::vector<std::string> hostCalls_;
  std::unique_ptr<main::MyApp> app_;
  std::set<std::string> visited_;
  const QString shots_ = QStringLiteral(VORLA_BINARY_DIR "/e2e/walk/");
};

}  // namespace

TEST_F(EveryPage, EveryRouteTakesTheKeyboardAndShowsItsTextWhole) {
  // The start: the splash finds the stored session and opens the shell.
  visit("SplashPage");
  splashClock_.advance(SplashPage::kDelay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav().pages() == std::vector<std::string>{"BottomNavPage"}; }, kWaitMs))
      << nav().pages().size();
  visit("LoginPage");
  visit("on_boarding_screen");

  // The shell and each of its tabs.
  visit("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
  for (int tab = shell::home; tab <= shell::studios; ++tab) {
    SCOPED_TRACE(tab);
    services().home().bottomNavBloc().add(ChangeTabEvent{tab, tab == shell::details ? 812 : 0});
    settle();
    checkPage(QString("HomePage_tab%1").arg(tab));
  }
  services().home().bottomNavBloc().add(ChangeTabEvent{shell::home, 0});
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const std::vector<std::string> web = hostCalls();
        return !web.empty() && web.back() == "closeWebView";
      },
      kWaitMs))
      << "the support window stays open after its tab";
  visit("StudioPage");

  visit("PlaytestDetails", QVariantMap{{"requestId", QString("812")}, {"routeFrom", QString("Homepage")}});
  const QVariant details = QVariant::fromValue(services().playtestDetails().state());
  visit("PlaytestNdaPage", QVariantMap{{"responseId", QString("5531")},
                                       {"reqId", 812},
                                       {"isMock", false},
                                       {"title", QString("Stellar Drift first-session playtest")}});
  visit("ConnectHeadphonesPage", QVariantMap{{"state", details}, {"genreString", QString("Strategy")}});
  visit("ConceptTestingInstructions", QVariantMap{{"state", details}});
  visit("ConceptTestWebView",
        QVariantMap{{"title", QString("Deck")}, {"url", QString("https://slides.example.org/d/1")}});
  visit("PlaytestPracticePage", QVariantMap{{"isFromEditProfile", true}});
  visit("ScreenRecordTutorial");
  visit("WebviewPage", QVariantMap{{"url", QString("https://vorla.example.org/policies/playtester-privacy")},
                                   {"isSurvey", false},
                                   {"title", QString("Privacy")}});
  visit("WebviewPage",
        QVariantMap{{"url", QString("https://forms.example.org/s/1")}, {"isSurvey", true}, {"requestId", 812}});

  visit("SignupPage", QVariantMap{{"isFromEditProfile", true}});
  visit("ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", false}});
  visit("GamePlayedPage", QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", false}});

  std::vector<std::string> missed;
  for (const std::string& route : RouteGenerator::routeNames())
    if (!visited_.count(route)) missed.push_back(route);
  EXPECT_TRUE(missed.empty()) << "routes the walk does not visit: " << ::testing::PrintToString(missed);
}
