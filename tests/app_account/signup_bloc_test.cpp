/*
 * Drives the signup bloc with events and checks the state it settles in: username, email, country,
 * picture and profile saving, then checks the mapping from form to request as a plain function.
 * Events are answered asynchronously, so a test adds one, runs the event loop until the state
 * shows the expected change, and only then makes its remaining checks. The repository and the
 * upload are scripted through lambdas that read the fixture's members, so a test steers a later
 * answer by changing a member between events.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/account/signup_bloc.h"
#include "app/data/remote/shared_outcome.h"
#include "app_account/support/account_fixture.h"

using namespace account;
using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

// The base class's SetUp has to run first, because the repository is given a pointer to the store
// it prepares. deps() hands out the repository made here, so it is called after SetUp.
class SignupBlocTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    repo = std::make_shared<ScriptedAuthRepository>();
    repo->prefs = &prefs();
    // This lambda is a coroutine: the name lives in its frame as a by-value parameter, but `this`
    // is read through the closure, so checkName must not be replaced while a check is suspended on
    // a gate.
    repo->checkName = [this](std::string name) -> QCoro::Task<Json> {
      if (gates.count(name)) co_await *gates[name];
      if (name == "down") throw std::runtime_error("offline");
      co_return Json(name != "taken");
    };
  }
  SignupBloc::Deps deps() {
    SignupBloc::Deps d;
    d.repository = repo;
    d.upload = [this](std::string path, std::string key) -> QCoro::Task<> {
      // Recorded before the failure is thrown, so a refused upload still counts and a test can
      // wait for it.
      uploads.push_back(key);
      if (failUpload) throw std::runtime_error("403 AccessDenied");
      co_return;
    };
    d.setIdentity = []() -> QCoro::Task<> { co_return; };
    d.countriesPath = std::string(VORLA_SOURCE_DIR) + "/assets/country_state.json";
    return d;
  }
  // For checks that nothing changed: with no new state to wait for, pending work gets a turn on
  // the event loop first.
  void settle() {
    QTest::qWait(0);
    QCoreApplication::processEvents();
  }

  std::shared_ptr<ScriptedAuthRepository> repo;
  // A name with an entry here is held until its outcome finishes; other names are answered without
  // waiting. The entry must exist before the check starts.
  std::map<std::string, std::shared_ptr<SharedOutcome>> gates;
  std::vector<std::string> uploads;
  bool failUpload = false;
};

TEST_F(SignupBlocTest, UsernameRulesAndAvailability) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
    bool available;
    std::string recorded;  // the state's username afterwards (starting from "prev")
  } cases[] = {
      {"john doe", kNoSpaces, false, "prev"},    {"", kUsernameEmpty, false, "prev"},
      {"2024", kUsernameNumeric, false, "prev"}, {"ada_42", std::nullopt, true, "ada_42"},
      {"taken", kUsernameTaken, false, "taken"}, {"down", "Something went wrong!", false, "down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SignupBloc bloc(accountServices(), deps());
    // An accepted name first, so that availability starts true and "prev" shows whether the next
    // text was recorded. Texts that break a rule leave "prev", while "taken" and "down", which
    // reach the service, replace it.
    bloc.add(UsernameChanged{"prev"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(bloc.state().isUserNameAvailable); }, 2000));
    bloc.add(UsernameChanged{c.text});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().usernameError == c.error; }, 2000));
    EXPECT_EQ(bloc.state().isUserNameAvailable, c.available);
    EXPECT_EQ(bloc.state().username, c.recorded);
  }
}

TEST_F(SignupBlocTest, ALateAnswerForAnOlderTextIsDropped) {
  gates["ab"] = std::make_shared<SharedOutcome>();
  SignupBloc bloc(accountServices(), deps());
  bloc.add(UsernameChanged{"ab"});
  bloc.add(UsernameChanged{"abc"});
  // "abc" has no gate, so its answer arrives while "ab" is still held.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().username == std::string("abc"); }, 2000));
  gates["ab"]->finish();
  settle();
  // Had the late answer been applied, the username would have gone back to "ab".
  EXPECT_EQ(bloc.state().username, "abc");
  EXPECT_TRUE(bloc.state().isUserNameAvailable);
}

TEST_F(SignupBlocTest, EveryOtherEditClearsTheErrors) {
  SignupBloc bloc(accountServices(), deps());
  bloc.add(EmailIdChanged{"a@b.c"});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return bloc.state().emailError == std::optional<std::string>(kEmailInvalid); }, 2000));
  bloc.add(GenderChanged{"Male"});
  // The new gender shows that the second event was handled, so the error can be checked straight
  // away.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().gender == std::string("Male"); }, 2000));
  EXPECT_FALSE(bloc.state().emailError.has_value());
}

TEST_F(SignupBlocTest, CountriesFillTheStatesAndAnUnknownOneIsAnError) {
  SignupBloc bloc(accountServices(), deps());
  bloc.add(CountryChanged{"India"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().country == std::string("India"); }, 2000));
  ASSERT_FALSE(bloc.states().empty());
  // A copy, to compare with the list after the unknown country.
  const auto indian = bloc.states();
  bloc.add(StateChanged{indian.front()});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().state == indian.front(); }, 2000));
  bloc.add(CountryChanged{"Atlantis"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().country == std::string("Atlantis"); }, 2000));
  EXPECT_EQ(bloc.state().result, Result::error);
  // An unknown country is still recorded, but the chosen state is cleared because it belonged to
  // the previous country.
  EXPECT_EQ(bloc.state().state, "");
  EXPECT_EQ(bloc.states(), indian);  // kept
}

TEST_F(SignupBlocTest, ThePictureIsStoredUnderTheUsernameOrNothingChanges) {
  SignupBloc bloc(accountServices(), deps());
  // The name comes first because it becomes the folder in the picture's key.
  bloc.add(UsernameChanged{"ada_42"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(bloc.state().isUserNameAvailable); }, 2000));
  // Backslashes separate folders too: only "me.png" reaches the key, while the state's path keeps
  // the full text.
  bloc.add(ProfilePictureChanged{"C:\\Users\\ada\\me.png"});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return bloc.state().avatar == std::optional<std::string>("avatar/ada_42/me.png"); }, 2000));
  EXPECT_EQ(bloc.state().path, "C:\\Users\\ada\\me.png");
  failUpload = true;
  bloc.add(ProfilePictureChanged{"/home/ada/other.png"});
  // A failed upload leaves the avatar as it was, so the wait is on the recorded attempt instead.
  ASSERT_TRUE(QTest::qWaitFor([&] { return uploads.size() == size_t(2); }, 2000));
  settle();
  EXPECT_EQ(bloc.state().avatar, "avatar/ada_42/me.png");
  // A name that would climb out of the avatar folder, or an empty one, gives no key at all.
  EXPECT_EQ(avatarKey("../x", "/a/b.png"), std::nullopt);
  EXPECT_EQ(avatarKey("", "/a/b.png"), std::nullopt);
}

// A new tester's record carries the service's number as the username; a field cleared or set to
// digits afterwards leaves the last real name, so the picture still has a folder to go to.
TEST_F(SignupBlocTest, APicturePickedAfterARefusedNameGoesUnderTheLastName) {
  repo->currentUser = [] {
    UserResponseModel m;
    m.currentUser.user.id = 5531;
    m.currentUser.user.username = "5531";
    return m;
  };
  SignupBloc bloc(accountServices(), deps());
  bloc.add(GetCurrentUserEvent{});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().getUserResult == Result::success; }, 2000));
  ASSERT_EQ(bloc.state().username, "5531");
  // The steps share one bloc and build on each other: "" and "2024" are refused and leave 5531 as
  // the folder, "ada_42" replaces it, and the last "" leaves ada_42.
  struct Step {
    std::string typed, path, avatar;
  } steps[] = {
      {"", "/home/t/a.png", "avatar/5531/a.png"},
      {"2024", "/home/t/b.png", "avatar/5531/b.png"},
      {"ada_42", "/home/t/c.png", "avatar/ada_42/c.png"},
      {"", "/home/t/d.png", "avatar/ada_42/d.png"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.typed + " " + step.path);
    bloc.add(UsernameChanged{step.typed});
    // Picks what to wait for: a refused text shows its error, an accepted one becomes available.
    const auto refusal = usernameRuleError(step.typed);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return refusal ? bloc.state().usernameError == refusal : bloc.state().isUserNameAvailable; }, 2000));
    bloc.add(ProfilePictureChanged{step.path});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().path == std::optional<std::string>(step.path); }, 2000));
    EXPECT_EQ(bloc.state().avatar, step.avatar);
    EXPECT_EQ(uploads.back(), step.avatar);
  }
}

TEST_F(SignupBlocTest, CreatingStoresTheBasicStepEditingDoesNot) {
  repo->signupAnswer = [](const Json&) { return User{}; };
  // Editing goes first because both rounds share one store: after a creation "basic" would already
  // be there, and the check for no step would fail.
  for (bool editing : {true, false}) {
    SCOPED_TRACE(editing);
    SignupBloc bloc(accountServices(), deps());
    bloc.add(CreateProfileEvent{Json{{"username", "ada"}}, editing});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().result == Result::success; }, 2000));
    EXPECT_EQ(testing_support::waitFor(prefs().getOnboardingStep()),
              editing ? std::nullopt : std::optional<std::string>("basic"));
  }
  // Without an answer the scripted signup throws.
  repo->signupAnswer = nullptr;
  // Removes the "basic" left by the creating round, so that a step found below could only come
  // from the failed save.
  testing_support::waitFor(prefs().keyValueStore()->remove(prefs().onboardingStep));
  SignupBloc bloc(accountServices(), deps());
  bloc.add(CreateProfileEvent{Json{{"username", "ada"}}, false});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bloc.state().result == Result::error; }, 2000));
  EXPECT_FALSE(testing_support::waitFor(prefs().getOnboardingStep()).has_value());
}

TEST(ProfileRequest, MapsTheFormToTheServicesNames) {
  SignupState s;
  s.selectedDevices = {"Pc", "Android"};
  // Between them the names cover each replacement: spaces become underscores, "&" becomes AND and
  // "/" becomes OR.
  s.selectedGameGenres = {{"Hack And Slash"}, {"Hyper Or Hybrid Casual"}, {"Sports & Racing"}, {"Puzzle/Logic"}};
  s.playHours = 25;
  s.isComfortableWithEnglish = true;
  // The date is read day first: 1 February 2000 begins at 949363200 in UTC, and 5.5 hours (19800
  // s) less gives the 949343400 expected below.
  ProfileForm f{"ada_42", "Female", "United States", "01/02/2000", false, "https://cdn.example/a.png"};
  const Json m = buildProfileRequest(s, f);
  EXPECT_EQ(m["avatar"], "https://cdn.example/a.png");
  EXPECT_EQ(m["username"], "ada_42");
  EXPECT_EQ(m["profile_name"], "ada_42");
  EXPECT_EQ(m["gender"], "FEMALE");
  EXPECT_EQ(m["country"], "UNITED_STATES");
  EXPECT_EQ(m["devices_used"], Json::array({"PC", "ANDROID"}));
  EXPECT_EQ(m["genres_played"],
            Json::array({"HACK_AND_SLASH", "HYPER_OR_HYBRID_CASUAL", "SPORTS_AND_RACING", "PUZZLE_OR_LOGIC"}));
  // Local midnight in the test's +05:30 zone.
  EXPECT_EQ(m["dob"], 949343400);
  EXPECT_EQ(m["isOnboarding"], true);
  EXPECT_EQ(m["rmg_games_played"], Json::array({"NOTA"}));

  // Letter case does not matter, and an empty choice is sent as OTHER.
  for (auto [gender, wire] : {std::pair{"Male", "MALE"}, {"male", "MALE"}, {"Other", "OTHER"}, {"", "OTHER"}}) {
    f.gender = gender;
    EXPECT_EQ(buildProfileRequest(s, f)["gender"], wire) << gender;
  }
  s.selectedGameGenres.clear();
  // An uploaded picture's key in the state wins over the address in the form, which was used above
  // while the state had none.
  s.avatar = "avatar/ada_42/me.png";
  f.isEditing = true;
  const Json e = buildProfileRequest(s, f);
  // No chosen genres are sent as null, not as an empty list.
  EXPECT_TRUE(e["genres_played"].is_null());
  EXPECT_EQ(e["avatar"], "avatar/ada_42/me.png");
  EXPECT_EQ(e["isOnboarding"], false);
}

}  // namespace
