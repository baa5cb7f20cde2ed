/*
 * Builds the pictures of the account pages, from splash and login to the profile tab.
 * addAccountShots appends entries made of a name, a function that sets up the page and, for some,
 * a check that tells when the picture is ready. The pages share one store in a temporary directory
 * and get repositories with fixed answers or errors, so their contents depend on no server.
 * Builders bring a page into its state through bloc events, fields and repository flags; the
 * checks can be called repeatedly and finish what needs a shown window, such as focus or an open
 * list.
 */
#include <QLabel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QCoroTask>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "app/account/choose_game_genre_page.h"
#include "app/account/game_played_page.h"
#include "app/account/login_page.h"
#include "app/account/profile_page.h"
#include "app/account/onboarding_screen.h"
#include "app/common/page_view.h"
#include "app/account/signup_page.h"
#include "app/account/splash_page.h"
#include "app/config/constants.h"
#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/data/local/device_info_service.h"
#include "gallery/gallery.h"

namespace gallery {

using namespace account;

namespace {

// The pages read the store and talk to the service; the gallery gives them an empty store of
// its own and a repository that never answers.
class QuietRepository : public AuthRepository {
 public:
  // Not a coroutine, since the body has no co_return or co_await: the exception leaves at the call
  // itself, before there is a task to await. The same holds for getCurrentUser and signup below.
  QCoro::Task<LoginResponse> loginUsingGoogle(std::string, std::string, std::optional<std::string>,
                                              std::optional<std::string>) override {
    throw std::runtime_error("offline");
  }
  QCoro::Task<nlohmann::ordered_json> checkUserName(std::string name) override {
    // Only the name "taken" gives false; "mira_plays" gives true, and so does an empty name.
    co_return nlohmann::ordered_json(name != "taken");
  }
  QCoro::Task<UserResponseModel> getCurrentUser() override { throw std::runtime_error("offline"); }
  QCoro::Task<User> signup(nlohmann::ordered_json) override { throw std::runtime_error("offline"); }
};

// Member order matters: the file path comes from dir, and prefs is built on store. Destruction
// goes in reverse, so the temporary directory is removed after the members that depend on it.
struct Store {
  Store() : store(std::make_shared<local::KeyValueStore>(dir.filePath("prefs.json").toStdString())), prefs(store) {
    // A constructor can't co_await, so this runs an event loop until init is done; whoever gets
    // the store finds init finished.
    QCoro::waitFor(prefs.init());
  }
  QTemporaryDir dir;
  std::shared_ptr<local::KeyValueStore> store;
  SharedPrefsHelper prefs;
  DeviceInfoService deviceInfo;
  // Nothing in the pictures moves on to another page.
  Navigator navigator;
};

// Built on the first call and kept until the program ends, so the pages share one store. The first
// call needs the application object to exist, because the constructor waits in an event loop. A
// bare store() at the head of a builder forces this before a page is made.
Store& store() {
  static Store s;
  return s;
}

}  // namespace

// Outside the unnamed namespace, so that other gallery code can reach the same prefs and navigator
// as the account pages.
SharedPrefsHelper& galleryPrefs() { return store().prefs; }
Navigator& galleryNavigator() { return store().navigator; }

namespace {

// The pages over the gallery's store; every repository they use is given, so none asks for a
// REST client.
AccountServices accountServices() {
  // Building this value does not throw: the error comes only when something calls api, which
  // points to a page that was left without a repository.
  return {.prefs = store().prefs,
          .navigator = store().navigator,
          .deviceInfo = store().deviceInfo,
          .config = Constants::config,
          .api = []() -> std::shared_ptr<ApiService> { throw std::logic_error("the gallery talks to no service"); }};
}

LoginPage::Options loginOptions() {
  // The steps that follow a login finish at once and do nothing, and signIn answers "cancelled"
  // without opening a browser.
  LoginPage::Options o;
  o.deps.repository = std::make_shared<QuietRepository>();
  o.deps.initGraphQL = []() -> QCoro::Task<> { co_return; };
  o.deps.connectSocket = []() -> QCoro::Task<> { co_return; };
  o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
  o.signIn = []() -> QCoro::Task<account::WindowsGoogleSignInResult> {
    co_return account::WindowsGoogleSignInResult::cancelled();
  };
  return o;
}

SignupPage::Options signupOptions() {
  // The default repository throws when asked for the user. A caller that wants a filled form
  // replaces deps.repository before building the page, as profileWithPicture does in edit mode.
  SignupPage::Options o;
  o.deps.repository = std::make_shared<QuietRepository>();
  o.deps.upload = [](std::string, std::string) -> QCoro::Task<> { co_return; };
  o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
  return o;
}

// A genre tree and a game list of our own, answered at once.
class SampleGenres : public GenreRepository {
 public:
  bool fail = false;
  bool noneChosen = false;
  QCoro::Task<std::vector<Genre>> fetchGenres() override {
    // This body is a coroutine, so the exception is kept in the task and comes out where the page
    // awaits it, like a failed request. Set fail before the page is built, which may fetch
    // straight away.
    if (fail) throw std::runtime_error("Unable to reach the server. Please check your connection.");
    auto sub = [this](int64_t id, const char* name, int64_t parent, bool on) {
      // A sub-genre's flag is on only if the table says so and noneChosen is unset: "Real-time" is
      // on by default and off with noneChosen. The flags written as true for Shooter and Strategy
      // themselves don't follow noneChosen.
      return SubGenre{id, name, parent, on && !noneChosen};
    };
    // By default Shooter has one of its four sub-genres on and Strategy all three, so one picture
    // shows a partly and a fully chosen genre; Action is on without having sub-genres.
    co_return std::vector<Genre>{
        Genre{1, "Action", std::nullopt, {}, !noneChosen},
        Genre{2,
              "Shooter",
              std::nullopt,
              {sub(21, "First-person", 2, true), sub(22, "Tactical", 2, false), sub(23, "Battle royale", 2, false),
               sub(24, "Arena", 2, false)},
              true},
        Genre{3,
              "Strategy",
              std::nullopt,
              {sub(31, "Real-time", 3, true), sub(32, "Turn-based", 3, true), sub(33, "Tower defence", 3, true)},
              true},
        Genre{4, "Puzzle", std::nullopt, {sub(41, "Match-3", 4, false), sub(42, "Physics", 4, false)}, false},
        Genre{5, "Racing", std::nullopt, {}, false},
        Genre{
            6,
            "Role-playing",
            std::nullopt,
            {sub(61, "Open world", 6, false), sub(62, "Dungeon crawler", 6, false), sub(63, "Tactical RPG", 6, false)},
            false}};
  }
  QCoro::Task<nlohmann::ordered_json> updateGenre(nlohmann::ordered_json) override {
    co_return nlohmann::ordered_json::object();
  }
};

class SampleGames : public GamePlayedRepository {
 public:
  bool fail = false;
  QCoro::Task<PopularGamesResponse> fetchPopularGames(std::optional<std::vector<int64_t>>,
                                                      std::optional<std::string>) override {
    if (fail) throw std::runtime_error("Unable to reach the server. Please check your connection.");
    PopularGamesResponse r;
    const char* names[] = {"Starfall Tactics", "Neon Drift Racing", "Hollow Keep",   "Tidebreaker Online",
                           "Quarry Kings",     "Lanterns of Ash",   "Pixel Courier", "Skyline Siege"};
    int id = 100;
    // Ids count up from 100 in list order: "Starfall Tactics" is 100, "Neon Drift Racing" 101 and
    // "Skyline Siege" 107. Choices passed to gamesPage use the same ids when they mean a listed
    // game.
    for (const char* n : names) r.items.push_back(Game{std::to_string(id++), n});
    co_return r;
  }
  QCoro::Task<nlohmann::ordered_json> updateSelectedGames(nlohmann::ordered_json) override {
    co_return nlohmann::ordered_json::object();
  }
};

class ProfileRepository : public QuietRepository {
 public:
  QCoro::Task<UserResponseModel> getCurrentUser() override {
    // The two "updated" flags below differ, so genres and games are not in the same state.
    // FilledProfileRepository starts from this record, so a change here reaches its pictures too.
    UserResponseModel m;
    User& u = m.currentUser.user;
    u.id = 7;
    u.email = "mira.okafor@example.com";
    u.username = "mira_plays";
    u.country = "United_Kingdom";
    u.genresCount = 5;
    u.gamesPlayedCount = 3;
    u.hasGenresUpdated = true;
    u.hasGamesPlayedUpdated = false;
    co_return m;
  }
};

// The profile tab's tester with the rest of the form's answers.
class FilledProfileRepository : public ProfileRepository {
 public:
  QCoro::Task<UserResponseModel> getCurrentUser() override {
    // Takes the base record and adds to it. The country changes from United_Kingdom to INDIA to go
    // with the state Goa; id, e-mail, username, counts and flags stay as the base set them.
    UserResponseModel m = co_await ProfileRepository::getCurrentUser();
    User& u = m.currentUser.user;
    u.gender = "FEMALE";
    u.country = "INDIA";
    u.state = "Goa";
    u.isGamer = false;
    u.dob = QDateTime(QDate(1998, 3, 14), QTime(0, 0));
    u.devicesUsed = {"PC", "ANDROID"};
    m.currentUser.playtesterDetails.hoursPerWeek = 12;
    m.currentUser.playtesterDetails.comfortableWithEnglish = true;
    co_return m;
  }
};

// The profile form with a picture picked from the disk (one of our own drawings).
QWidget* profileWithPicture(QWidget* page, bool edit) {
  store();
  SignupPage::Options o = signupOptions();
  if (edit) o.deps.repository = std::make_shared<FilledProfileRepository>();
  auto* signup = new SignupPage(accountServices(), edit, o);
  // The pick can run later, from a signal. If the page is gone by then, this pointer has turned
  // null and the pick does nothing.
  QPointer<SignupPage> form(signup);
  auto pick = [form] {
    if (form) form->bloc().add(ProfilePictureChanged{kit::assetPath("assets/images/app_icon.png").toStdString()});
  };
  if (edit) {
    // Once per page: the picture is picked when the record has arrived (each density draws
    // the page anew).
    auto picked = std::make_shared<bool>(false);
    QObject::connect(&signup->bloc(), &BlocSignals::stateChanged, signup, [form, pick, picked] {
      // The flag is set before the pick, because the pick's event changes the state again and
      // could otherwise start another pick from this slot. It sits behind a shared pointer since a
      // plain captured bool would be read-only here.
      if (!*picked && form && form->bloc().state().userResponseModel) {
        *picked = true;
        pick();
      }
    });
  } else {
    // Setting the text shows the name in the field; the events put the answers into the bloc. The
    // date is written day first: 14/03/1998 is 14 March. There is no record to wait for, so the
    // picture is picked at once.
    signup->usernameField()->setText("mira_plays");
    signup->bloc().add(UsernameChanged{"mira_plays"});
    signup->bloc().add(DateOfBirthChanged{"14/03/1998"});
    signup->bloc().add(GamerChanged{false});
    signup->bloc().add(PlayHoursChanged{"> 25 Hrs"});
    pick();
  }
  return fill(page, signup);
}

bool pictureShown(QWidget* page) {
  auto* form = page->findChild<SignupPage*>();
  // Both are needed: the path says the bloc has taken the picked picture, the preview that the
  // form has something to show for it. Until the pick the path is empty and the answer is false.
  return form && form->bloc().state().path.has_value() && form->picturePreview();
}

// A folder of small pictures standing in for the tester's own, for the picture chooser to open.
QString pictureFolder(QTemporaryDir& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(kit::colour::purple());
    // With the format given, holiday.jpg and me_2024.webp hold PNG data too; without it Qt would
    // choose the writer by suffix and need one for each. Drawing again overwrites the same files.
    picture.save(folder.filePath(name), "PNG");
  }
  return folder.path();
}

// The picture chooser that is showing; with `suggestionsShot`, only the one opened for that shot
// (the chooser of the shot before may not be gone yet).
QFileDialog* shownChooser(bool suggestionsShot) {
  QFileDialog* chooser = nullptr;
  // The loop goes on to the end, so the last match wins, and the result is null when no chooser is
  // visible. An unset property reads as false, so with suggestionsShot an unmarked chooser is
  // passed over.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w);
        d && d->isVisible() && (!suggestionsShot || d->property("suggestionsShot").toBool()))
      chooser = d;
  return chooser;
}

QWidget* gamesPage(QWidget* page, bool edit, bool fail, std::vector<Game> chosen) {
  // Static because the bloc gets a bare pointer to it, which has to stay valid after this function
  // returns.
  static ManualClock clock;
  auto repo = std::make_shared<SampleGames>();
  repo->fail = fail;
  auto* games = new GamePlayedPage(accountServices(), edit, edit, std::nullopt, GamePlayedBloc::Deps{repo, &clock});
  // The choices go in as events, the way a selection would, and before the page is shown. The
  // vector is taken by value so that its games can be moved out.
  for (Game& g : chosen) games->bloc().add(SelectGame{std::move(g)});
  return fill(page, games);
}

}  // namespace

void addAccountShots(Shots& shots) {
  shots.push_back({"page_splash", [](QWidget* page) {
                     store();
                     // Nothing here advances this clock, so time doesn't carry the splash onwards;
                     // the callback ignores any start route it is given.
                     static ManualClock never;
                     return fill(page, new SplashPage(accountServices(), never, [](const StartRoute&) {}));
                   }});
  shots.push_back({"page_login", [](QWidget* page) {
                     store();
                     return fill(page, new LoginPage(accountServices(), loginOptions()));
                   }});
  shots.push_back({"page_login_signing_in", [](QWidget* page) {
                     store();
                     // The overlay is looked up by its object name, which the login page has to
                     // keep for this shot to work. Shown while the page is still hidden, it
                     // becomes visible together with it.
                     auto* login = new LoginPage(accountServices(), loginOptions());
                     // The overlay that covers the screen while the browser sign-in runs.
                     login->findChild<QWidget*>("SigningInOverlay")->show();
                     return fill(page, login);
                   }});
  shots.push_back({"page_login_google_focused",
                   [](QWidget* page) {
                     store();
                     return fill(page, new LoginPage(accountServices(), loginOptions()));
                   },
                   // The keyboard on the white button (once the window is active): its ring is
                   // drawn dark to show on white.
                   [](QWidget* page) {
                     // Each call asks for focus until the button holds it, since hasFocus stays
                     // false while the window is inactive. The Tab reason makes it count as
                     // keyboard focus rather than a click.
                     QAbstractButton* google = page->findChild<LoginPage*>()->googleButton();
                     if (!google->hasFocus()) google->setFocus(Qt::TabFocusReason);
                     return google->hasFocus();
                   }});
  shots.push_back({"page_login_privacy_focused",
                   [](QWidget* page) {
                     store();
                     return fill(page, new LoginPage(accountServices(), loginOptions()));
                   },
                   // Tab on the privacy link: the ring round "Privacy Policy".
                   [](QWidget* page) {
                     // Waits for focus as the Google button's shot does, on a label found by its
                     // object name.
                     auto* line = page->findChild<QLabel*>("PrivacyLine");
                     if (!line->hasFocus()) line->setFocus(Qt::TabFocusReason);
                     return line->hasFocus();
                   }});
  for (int i = 0; i < 3; ++i) {
    // Each page as it rests once "NEXT" has slid it in.
    shots.push_back({QString("page_intro_%1").arg(i + 1),
                     [i](QWidget* page) {
                       // The callback is empty, so the intro leads nowhere. The index is captured
                       // by value because the loop has ended by the time the shot is drawn.
                       auto* intro = new OnboardingScreen([] {});
                       intro->pager()->animateTo(i);
                       return fill(page, intro);
                     },
                     [i](QWidget* page) {
                       auto* intro = page->findChild<OnboardingScreen*>();
                       // page_intro_3, for example, waits for index 2. The sliding test rules out
                       // a picture taken halfway between two pages.
                       return intro->currentPage() == i && !intro->pager()->isSliding();
                     }});
  }
  shots.push_back({"page_create_account", [](QWidget* page) {
                     store();
                     return fill(page, new SignupPage(accountServices(), false, signupOptions()));
                   }});
  shots.push_back({"page_create_account_errors", [](QWidget* page) {
                     store();
                     auto* signup = new SignupPage(accountServices(), false, signupOptions());
                     // A name of digits only and an empty date go straight to the bloc as events;
                     // the fields themselves are not typed into.
                     signup->bloc().add(UsernameChanged{"2024"});
                     signup->bloc().add(DateOfBirthChanged{""});
                     return fill(page, signup);
                   }});
  // A username longer than the form keeps: refused in words.
  shots.push_back({"page_update_profile_long_username", [](QWidget* page) {
                     store();
                     auto* signup = new SignupPage(accountServices(), true, signupOptions());
                     signup->usernameField()->setText(QString(1001, 'x'));
                     return fill(page, signup);
                   }});
  shots.push_back({"page_update_profile", [](QWidget* page) {
                     store();
                     return fill(page, new SignupPage(accountServices(), true, signupOptions()));
                   }});
  shots.push_back(
      {"page_create_account_picture", [](QWidget* page) { return profileWithPicture(page, false); }, pictureShown});
  shots.push_back(
      {"page_update_profile_filled", [](QWidget* page) { return profileWithPicture(page, true); }, pictureShown});
  // The country list open over the form: a long list with its scroll bar.
  shots.push_back({"page_update_profile_country_open",
                   [](QWidget* page) -> QWidget* {
                     store();
                     auto* form = new SignupPage(accountServices(), true, signupOptions());
                     fill(page, form);
                     // The window handed back is the popup that holds the list, not the form. The
                     // list is opened by the check below, after the form has been set up.
                     return form->countryDropdown()->view()->window();
                   },
                   [](QWidget* page) {
                     CustomDropdownWidget* country = page->findChild<SignupPage*>()->countryDropdown();
                     // Opens the list once; the property keeps later calls from closing and
                     // reopening it. Hiding the popup first lets showPopup start from a closed
                     // list and place it against the form as it now stands.
                     if (!country->property("opened").toBool()) {
                       country->setProperty("opened", true);
                       country->view()->window()->hide();
                       country->showPopup();
                     }
                     return country->view()->isVisible();
                   }});
  // "Upload from device": the picture chooser over the form, in a folder of pictures.
  shots.push_back({"dialog_picture_chooser",
                   [](QWidget* page) -> QWidget* {
                     store();
                     fill(page, new SignupPage(accountServices(), true, signupOptions()));
                     // Static, so that the files outlast the builder while the chooser lists them;
                     // a second drawing uses the same folder.
                     static QTemporaryDir folder;
                     QDir(pictureFolder(folder, {"avatar.png", "holiday.jpg", "team_photo.png", "me_2024.webp"}))
                         .mkdir("Screenshots");
                     // At its own size, centred over the window as it opens live; the folder
                     // stands in for the tester's pictures. Live no window around it carries a
                     // style sheet (the gallery's page does): it stands alone here to look the same.
                     auto* chooser = account::pictureChooser(nullptr);
                     chooser->setDirectory(folder.path());
                     // The offset is worked out in page coordinates and then mapped to the screen,
                     // where a top-level window is placed. A page 1000 wide and a chooser 600 wide
                     // give 200 from the page's left edge.
                     chooser->move(page->mapToGlobal(
                         QPoint((page->width() - chooser->width()) / 2, (page->height() - chooser->height()) / 2)));
                     chooser->show();
                     return chooser;
                   },
                   [](QWidget*) {
                     QFileDialog* chooser = shownChooser(false);
                     auto* list = chooser ? chooser->findChild<QAbstractItemView*>("listView") : nullptr;
                     // Qt's file model reads the folder in the background, so the rows arrive
                     // after the window. Five are the four pictures and the Screenshots folder;
                     // adding or removing a file above changes this number.
                     return list && list->model() && list->model()->rowCount(list->rootIndex()) >= 5;
                   }});
  // The chooser opened from the form over the application's window, a file name typed: its
  // suggestions in the chooser's colours.
  shots.push_back({"dialog_picture_chooser_suggestions",
                   [](QWidget* page) -> QWidget* {
                     store();
                     fill(page, new SignupPage(accountServices(), true, signupOptions()));
                     static QTemporaryDir folder;
                     pictureFolder(folder, {"holiday.jpg", "home_team.png", "hobby.webp", "avatar.png"});
                     // Opened for a window in the page's place that, as live, carries no style
                     // sheet (the gallery's page does).
                     auto* app = new QWidget;
                     app->setGeometry(QRect(page->mapToGlobal(QPoint()), page->size()));
                     auto* chooser = account::pictureChooser(app);
                     chooser->setProperty("suggestionsShot", true);
                     QObject::connect(chooser, &QObject::destroyed, app, &QObject::deleteLater);
                     chooser->setDirectory(folder.path());
                     chooser->show();
                     return chooser;
                   },
                   [](QWidget*) {
                     QFileDialog* chooser = shownChooser(true);
                     auto* name = chooser ? chooser->findChild<QLineEdit*>("fileNameEdit") : nullptr;
                     auto* list = chooser ? chooser->findChild<QAbstractItemView*>("listView") : nullptr;
                     // The four rows are the four pictures. Asking for suggestions sooner would
                     // search a folder that is only partly read.
                     if (!name || !list || !list->model() || list->model()->rowCount(list->rootIndex()) < 4)
                       return false;
                     QAbstractItemView* suggestions = name->completer()->popup();
                     if (!suggestions->isVisible()) {
                       name->setFocus();
                       // Setting text from code doesn't start the completer as typing does, so the
                       // prefix and the popup are handled by hand. Later calls try again until the
                       // popup shows, without setting the same text twice.
                       if (name->text() != "ho") name->setText("ho");
                       name->completer()->setCompletionPrefix("ho");
                       name->completer()->complete();
                     }
                     // holiday.jpg, home_team.png and hobby.webp begin with "ho" and avatar.png
                     // doesn't, hence three rows.
                     return suggestions->isVisible() && suggestions->model()->rowCount() >= 3;
                   }});
  shots.push_back(
      {"page_choose_genres", [](QWidget* page) {
         store();
         return fill(page, new ChooseGameGenrePage(accountServices(), false, false, std::make_shared<SampleGenres>()));
       }});
  // A press of "Next" with nothing chosen: the toast stands above the button.
  shots.push_back({"page_choose_genres_toast", [](QWidget* page) {
                     store();
                     auto repo = std::make_shared<SampleGenres>();
                     repo->noneChosen = true;
                     auto* genres = new ChooseGameGenrePage(accountServices(), false, false, repo);
                     fill(page, genres);
                     // The zero delay puts the click off until control is back in the event loop,
                     // after this builder has returned. With the page as context, the click is
                     // dropped if the page is destroyed first.
                     QTimer::singleShot(0, genres, [genres] { genres->nextButton()->click(); });
                     return nullptr;
                   }});
  shots.push_back({"page_choose_genres_search", [](QWidget* page) {
                     store();
                     auto* genres =
                         new ChooseGameGenrePage(accountServices(), true, true, std::make_shared<SampleGenres>());
                     // Letter case aside, "tac" occurs in "Tactical" under Shooter and in
                     // "Tactical RPG" under Role-playing.
                     genres->searchBox()->setText("tac");
                     return fill(page, genres);
                   }});
  shots.push_back({"page_choose_genres_error", [](QWidget* page) {
                     store();
                     auto repo = std::make_shared<SampleGenres>();
                     repo->fail = true;
                     return fill(page, new ChooseGameGenrePage(accountServices(), false, true, repo));
                   }});
  shots.push_back({"page_games_played", [](QWidget* page) {
                     store();
                     // Id 900 lies outside the sample list, which ends at 107, so the long name
                     // reaches the page only through its selection event.
                     return gamesPage(page, false, false,
                                      {Game{"100", "Starfall Tactics"},
                                       Game{"900", "A Very Long Game Name That Will Not Fit In Its Chip"}});
                   }});
  shots.push_back({"page_games_played_error", [](QWidget* page) {
                     store();
                     // The list fails to load while a game is already chosen: the choice comes
                     // from an event and doesn't need the response.
                     return gamesPage(page, true, true, {Game{"101", "Neon Drift Racing"}});
                   }});
  // Both profile shots copy this function into their own, because those run after addAccountShots
  // has returned. It returns the tab itself rather than the result of fill, so that a toast can be
  // attached to it.
  auto profile = [](QWidget* page) {
    store();
    // The version line reads what the running application reads at start-up.
    Constants::setEnvironment();
    Constants::applyPackageInfo(PackageInfo::fromPlatform());
    ProfileBloc::Deps deps;
    deps.repository = std::make_shared<ProfileRepository>();
    deps.logout = []() -> QCoro::Task<> { co_return; };
    auto* tab = new ProfilePage(accountServices(), {}, deps);
    fill(page, tab);
    return tab;
  };
  shots.push_back({"page_profile", [profile](QWidget* page) -> QWidget* {
                     profile(page);
                     return nullptr;
                   }});
  // Back from a saved profile: the toast leaves the saved name and region in sight.
  shots.push_back({"page_profile_updated", [profile](QWidget* page) -> QWidget* {
                     ProfilePage* tab = profile(page);
                     // Put off to the event loop like the press of "Next" in the genres toast
                     // shot, and dropped if the tab is destroyed before then.
                     QTimer::singleShot(0, tab, [tab] { common_utils::showSuccessToast(tab); });
                     return nullptr;
                   }});
}

}  // namespace gallery
