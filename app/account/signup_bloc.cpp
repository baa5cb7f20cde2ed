/*
 * Turns the profile form's edits into one SignupState and sends the finished profile to the
 * service. The constructor registers a handler for each event, and a handler copies the current
 * state, changes the copy and emits it with `put`. Handlers that wait for the service or an upload
 * read the state again afterwards, because other edits may have been emitted in between. The
 * option items, state list, selected state and check counter live beside the state, so handlers
 * update them before emitting. The free functions hold the rules for names, picture keys and wire
 * values, and buildProfileRequest joins the state with the screen's own inputs.
 */
#include "app/account/signup_bloc.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/config/constants.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/model/country_state_model.h"
#include "app/services/analytics_helper.h"
#include "app/services/cloud/cloud_storage_client.h"
#include "app/services/cloud/fixed_credentials.h"
#include "app/utils/common_utils.h"
#include "app/utils/convert_to_epoch.h"
#include "app/utils/logger.h"

namespace account {

using common_utils::logger;
using Json = nlohmann::ordered_json;

namespace {

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (10xxxxxx). "é" is 0xC3 0xA9:
// 0xA9 & 0xC0 is 0x80 and is skipped, so the result is 1.
size_t characters(const std::string& text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// A text the model cut for the screen (json_read::cutShown) is not the service's own: sent back,
// it would replace the whole one. Such a text is left out of the request, and the service keeps
// what it has.
Json unlessCut(const std::string& text) {
  static const std::string ellipsis = "\u2026";
  // All three conditions must hold: the text is longer than the ellipsis, ends with it, and has
  // exactly kMaxShownChars characters plus that ellipsis. A shorter text the tester ended with "…"
  // is therefore still sent as typed.
  const bool cut = text.size() > ellipsis.size() &&
                   text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0 &&
                   characters(text) == json_read::kMaxShownChars + 1;
  // A cut text becomes JSON null under its key; the key itself stays in the object.
  return cut ? Json() : Json(text);
}

}  // namespace

std::optional<std::string> usernameRuleError(const std::string& text) {
  // The space test runs first, so a text of spaces alone reports kNoSpaces and not the empty-name
  // error.
  if (text.find(' ') != std::string::npos) return std::string(kNoSpaces);
  if (text.empty()) return std::string(kUsernameEmpty);
  if (common_utils::isNumeric(text)) return std::string(kUsernameNumeric);
  if (characters(text) > kMaxUsernameChars) return std::string(kUsernameTooLong);
  return std::nullopt;
}

size_t playHoursOption(int64_t hours) {
  if (hours == 0) return 0;
  if (hours == 10) return 1;
  return 2;
}

bool deviceSelected(const std::vector<std::string>& selected, const std::string& label) {
  const QString l = QString::fromStdString(label);
  return std::any_of(selected.begin(), selected.end(), [&](const std::string& d) {
    return QString::fromStdString(d).compare(l, Qt::CaseInsensitive) == 0;
  });
}

// The allowed set has no slash, so a username can't add a path level to the key. Both separators
// are cut: "ann" with "C:\pics\me.png" gives "avatar/ann/me.png". A path ending in a separator
// leaves no file name and gives none.
std::optional<std::string> avatarKey(const std::string& username, const std::string& path) {
  static const QRegularExpression allowed("^[A-Za-z0-9._-]+$");
  if (!allowed.match(QString::fromStdString(username)).hasMatch()) return std::nullopt;
  const auto cut = path.find_last_of("/\\");
  const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  if (file.empty()) return std::nullopt;
  return "avatar/" + username + "/" + file;
}

namespace {

// Makes a display label into the service's spelling: "United States" becomes "UNITED_STATES". The
// lambda takes unsigned char because std::toupper is undefined for negative values.
std::string upperWire(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

// Spaces are already underscores when "&" and "/" are replaced, so "Action & RPG/MMO" goes through
// "ACTION_&_RPG/MMO" to "ACTION_AND_RPG_OR_MMO".
std::string genreWire(const std::string& label) {
  std::string out;
  for (char c : upperWire(label)) {
    if (c == '&')
      out += "AND";
    else if (c == '/')
      out += "_OR_";
    else
      out += c;
  }
  return out;
}

std::string lower(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t;
}

// Each option is a shared object, so showInOptions can change a tick in place and every holder of
// the pointer sees it.
std::vector<ItemPtr> items(std::initializer_list<std::pair<const char*, bool>> list) {
  std::vector<ItemPtr> out;
  for (const auto& [label, on] : list) out.push_back(std::make_shared<Item>(Item{label, on}));
  return out;
}

}  // namespace

AvatarUpload configuredAvatarUpload(std::shared_ptr<const AppConfig> config) {
  return [config](std::string path, std::string key) -> QCoro::Task<> {
    // Checked when a picture is uploaded, not when the function is made: a bloc without a
    // configuration can still be built, and the ProfilePictureChanged handler catches and logs
    // this error.
    if (!config) throw std::logic_error("the configuration is not loaded");
    const AppConfig& c = *config;
    cloud::CloudStorageClient::Options o;
    o.config.region = c.storageRegion;
    o.config.bucket = c.storageBucket;
    o.config.storageEndpoint = c.storageEndpoint;
    cloud::AwsCredentials keys;
    keys.accessKeyId = c.storageAccessKeyId;
    keys.secretKey = c.storageSecretAccessKey;
    // The configured key pair carries no expiry time, so the latest possible one is set.
    keys.expiration = INT64_MAX;
    o.credentials = std::make_shared<cloud::FixedCredentials>(std::move(keys));
    o.objectHeaders = {"x-amz-acl: public-read", "Content-Type: binary/octet-stream"};
    auto client = std::make_shared<cloud::CloudStorageClient>(std::move(o));
    auto upload = client->uploadFile(path, key);
    co_await upload->result();
    logger().d("Profile picture stored as " + key);
  };
}

// Username, gender, country and date come from the form, the remaining answers from the state. The
// two can differ, since the state's username changes only after a check has answered.
Json buildProfileRequest(const SignupState& s, const ProfileForm& f) {
  Json m = Json::object();
  // A stored picture that is empty is no picture: the default one is sent instead.
  m["avatar"] = s.avatar && !s.avatar->empty() ? *s.avatar : f.defaultAvatar;
  m["username"] = f.username;
  const std::string g = lower(f.gender);
  // Case is ignored, and whatever is neither male nor female, an empty text included, is sent as
  // "OTHER". The page stops an empty gender before it gets here.
  m["gender"] = g == "male" ? "MALE" : g == "female" ? "FEMALE" : "OTHER";
  m["country"] = upperWire(f.country);
  m["state"] = unlessCut(s.state);
  m["dob"] = date_picker::convertToEpoch(f.dateOfBirth);
  m["discord_username"] = unlessCut(s.discardUser);
  // A question left unanswered is sent as null, which stays distinct from a "no".
  m["comfortable_with_english"] = s.isComfortableWithEnglish ? Json(*s.isComfortableWithEnglish) : Json();
  Json devices = Json::array();
  for (const auto& d : s.selectedDevices) devices.push_back(upperWire(d));
  m["devices_used"] = devices;
  // No genres are sent as null, while no devices are sent as an empty array.
  if (s.selectedGameGenres.empty()) {
    m["genres_played"] = Json();
  } else {
    Json genres = Json::array();
    for (const auto& g2 : s.selectedGameGenres) genres.push_back(genreWire(g2.label));
    m["genres_played"] = genres;
  }
  m["hours_per_week"] = s.playHours;
  m["play_money_games"] = false;
  m["play_web3_games"] = false;
  m["rmg_games_played"] = Json::array({"NOTA"});
  m["web3_games_played"] = "NO";
  m["profile_name"] = f.username;
  m["is_gamer"] = s.areYouAGamer ? Json(*s.areYouAGamer) : Json();
  m["platform"] = "PC";
  m["isOnboarding"] = !f.isEditing;
  return m;
}

SignupState SignupBloc::edited(const SignupState& s) const {
  SignupState n = s;
  n.usernameError.reset();
  n.emailError.reset();
  n.dateOfBirthError.reset();
  // This is a count and not a flag: with two saves in flight, the first to end leaves 1, and an
  // edit still keeps the result loading.
  n.result = *saving_ > 0 ? Result::loading : Result::none;
  return n;
}

SignupBloc::SignupBloc(AccountServices services, Deps deps, QObject* parent)
    : Bloc<SignupState>(SignupState{}, parent), services_(std::move(services)), deps_(std::move(deps)) {
  if (!deps_.upload) deps_.upload = configuredAvatarUpload(services_.config);
  if (!deps_.setIdentity)
    deps_.setIdentity = [analytics = services_.analytics]() -> QCoro::Task<> {
      if (analytics) co_await analytics->setIdentity();
    };
  devices = items({{"Android", false}, {"iOS", false}, {"PC", false}});
  // The ticked option matches the state's initial playHours: playHoursOption(10) is 1, the middle
  // item.
  playHours = items({{"< 10 Hrs", false}, {"10-20 Hrs", true}, {"> 25 Hrs", false}});

  on<SignupInitEvent>([this](const SignupInitEvent&, Emitter) -> QCoro::Task<> {
    // The default country goes first so that the loaded record replaces it. Handled after the
    // record, CountryChanged would clear the stored state and overwrite the stored country.
    add(CountryChanged{"India"});
    add(GetCurrentUserEvent{});
    co_return;
  });

  on<GetCurrentUserEvent>([this](const GetCurrentUserEvent&, Emitter put) -> QCoro::Task<> {
    {
      SignupState loading = put.state();
      loading.getUserResult = Result::loading;
      put(std::move(loading));
    }
    try {
      UserResponseModel model = co_await put.guard(repository()->getCurrentUser());
      const User& u = model.currentUser.user;
      OnResponseCurrentUser record{u};
      // The record is saved locally before the form is filled, so a failure here also ends in
      // Result::error.
      co_await put.guard(services_.prefs.saveUser(std::move(record)));
      // QCoro tasks start at once and fetchStates has nothing to wait for, so states_ is already
      // filled when the new state is emitted below.
      if (u.country) updateCountryStates(*u.country);  // not awaited
      selectedState_ = u.state.value_or("");
      // The tester's own hours, as the form last saved them (the details carry other figures).
      const std::optional<int64_t> hours = u.hoursPerWeek;
      // A record without hours leaves playHours as it was but ticks no option, and the page then
      // asks for a choice before it saves.
      hoursKnown_ = hours.has_value();
      SignupState s = edited(put.state());
      s.username = u.username.value_or("");
      s.email = u.email.value_or("");
      s.avatar = u.avatar;
      s.gender = u.gender.value_or(s.gender);
      s.country = u.country.value_or(s.country);
      s.state = u.state.value_or("");
      if (u.dob) s.dateOfBirth = u.dob->toString("dd/MM/yyyy").toStdString();
      s.discardUser = u.discordUsername.value_or("");
      s.areYouAGamer = u.isGamer.value_or(true);
      s.isComfortableWithEnglish = model.currentUser.playtesterDetails.comfortableWithEnglish.value_or(true);
      if (hours) s.playHours = static_cast<int>(*hours);
      s.selectedDevices.clear();
      for (const auto& d : u.devicesUsed) {
        const std::string label = common_utils::formatString(d);
        // Two stored names that format to the same label are kept once.
        if (std::find(s.selectedDevices.begin(), s.selectedDevices.end(), label) == s.selectedDevices.end())
          s.selectedDevices.push_back(label);
      }
      s.selectedGameGenres.clear();
      for (const auto& g : u.genresPlayed) s.selectedGameGenres.push_back(ChipItem{common_utils::formatString(g)});
      s.getUserResult = Result::success;
      s.userResponseModel = model;
      // Runs before the emit, so a listener that reads the option items finds the record's ticks.
      showInOptions(s);
      put(std::move(s));
    } catch (const BlocClosed&) {
      // Caught ahead of std::exception so that closing the bloc is not logged and shown as a
      // failed load.
      throw;
    } catch (const std::exception& e) {
      logger().w(std::string("The profile could not be loaded: ") + e.what());
      SignupState s = put.state();
      s.getUserResult = Result::error;
      put(std::move(s));
    }
  });

  on<UsernameChanged>([this](const UsernameChanged& e, Emitter put) -> QCoro::Task<> {
    // Every check is numbered; an answer that arrives after a newer check started is dropped.
    const uint64_t mine = ++usernameCheck_;
    SignupState s = edited(put.state());
    s.getUserResult = Result::none;
    if (auto error = usernameRuleError(e.text)) {
      // A text the rules refuse is never a username: the last one tested (or loaded) stays, so a
      // picture picked meanwhile is still stored under a name.
      s.usernameError = *error;
      s.isUserNameAvailable = false;
      put(std::move(s));
      co_return;
    }
    s.isUserNameAvailable = false;
    std::optional<std::string> error;
    bool available = false;
    try {
      Json answer = co_await put.guard(repository()->checkUserName(e.text));
      // Only a JSON true means available; any other answer reads as taken.
      available = answer.is_boolean() && answer.get<bool>();
      if (!available) error = kUsernameTaken;
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception&) {
      error = "Something went wrong!";
    }
    if (mine != usernameCheck_) co_return;
    SignupState done = edited(put.state());
    done.getUserResult = Result::none;
    // Stored even when the name is taken or the check failed. The page compares it with the field
    // to see that the text was checked, and would otherwise repeat the check on every NEXT.
    done.username = e.text;
    done.isUserNameAvailable = available;
    done.usernameError = error;
    put(std::move(done));
  });

  onEdit<EmailIdChanged>([](SignupState& s, const EmailIdChanged& e) {
    s.email = e.text;
    if (!common_utils::emailRegex.match(QString::fromStdString(e.text)).hasMatch()) s.emailError = kEmailInvalid;
  });
  onEdit<DateOfBirthChanged>([](SignupState& s, const DateOfBirthChanged& e) {
    // An empty text only raises the error and leaves the last date in the state. The page sends
    // one on purpose when NEXT is pressed without a date.
    if (e.text.empty())
      s.dateOfBirthError = kDobInvalid;
    else
      s.dateOfBirth = e.text;
  });
  onEdit<GenderChanged>([](SignupState& s, const GenderChanged& e) { s.gender = e.gender; });
  on<CountryChanged>([this](const CountryChanged& e, Emitter put) -> QCoro::Task<> {
    selectedState_.clear();
    SignupState s = edited(put.state());
    s.state.clear();
    s.country = e.name;
    // The chosen country is kept even when its states can't be found; only the result turns to
    // error.
    if (!co_await fetchStates(e.name)) s.result = Result::error;
    put(std::move(s));
  });
  onEdit<StateChanged>([this](SignupState& s, const StateChanged& e) {
    selectedState_ = e.name;
    s.state = e.name;
  });
  onEdit<DevicesChanged>([](SignupState& s, const DevicesChanged& e) { s.selectedDevices = e.labels; });
  onEdit<PlayHoursChanged>([this](SignupState& s, const PlayHoursChanged& e) {
    // A pick makes the hours known, so showInOptions ticks an option again after a record that had
    // none.
    hoursKnown_ = true;
    s.playHours = common_utils::getPlayHours(e.option);
  });
  onEdit<GamerChanged>([](SignupState& s, const GamerChanged& e) { s.areYouAGamer = e.value; });
  onEdit<EnglishChanged>([](SignupState& s, const EnglishChanged& e) { s.isComfortableWithEnglish = e.value; });

  on<ProfilePictureChanged>([this](const ProfilePictureChanged& e, Emitter put) -> QCoro::Task<> {
    // Uses the state's username, not the field's text. While that name is empty there is no key,
    // and the picture is dropped with a log line.
    const auto key = avatarKey(put.state().username, e.path);
    if (!key) {
      logger().w("The profile picture was not uploaded: the username cannot name it");
      co_return;
    }
    try {
      co_await put.guard(deps_.upload(e.path, *key));
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& ex) {
      logger().w(std::string("The profile picture was not uploaded: ") + ex.what());
      co_return;
    }
    SignupState s = put.state();
    // The page prefers the local file for its preview; the key in `avatar` is what the request
    // sends.
    s.path = e.path;
    s.avatar = *key;
    put(std::move(s));
  });

  on<CreateProfileEvent>([this](const CreateProfileEvent& e, Emitter put) -> QCoro::Task<> {
    SignupState s = put.state();
    s.result = Result::loading;
    put(s);
    // Counts this save until the coroutine ends, whether by success, error or closing. It holds
    // its own shared pointer, so the decrement stays valid after the bloc is gone.
    struct Saving {
      std::shared_ptr<int> count;
      explicit Saving(std::shared_ptr<int> c) : count(std::move(c)) { ++*count; }
      ~Saving() { --*count; }
    } saving{saving_};
    try {
      co_await put.guard(repository()->signup(e.profile));
      // The onboarding step is recorded only for a new profile and only after the service has
      // accepted it.
      if (!e.isEditing) co_await put.guard(services_.prefs.setOnboardingStep("basic"));
      co_await put.guard(deps_.setIdentity());
      SignupState done = put.state();
      done.result = Result::success;
      put(std::move(done));
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& ex) {
      logger().w(std::string("The profile was not saved: ") + ex.what());
      SignupState failed = put.state();
      failed.result = Result::error;
      put(std::move(failed));
    }
  });
}

void SignupBloc::showInOptions(const SignupState& s) {
  for (auto& d : devices) d->selected = deviceSelected(s.selectedDevices, d->label);
  const size_t hours = playHoursOption(s.playHours);
  // With unknown hours every option is unticked; otherwise exactly the one matching playHours is
  // ticked.
  for (size_t i = 0; i < playHours.size(); ++i) playHours[i]->selected = hoursKnown_ && i == hours;
}

QCoro::Task<bool> SignupBloc::fetchStates(std::string name) {
  // An unknown country keeps the list it had; it never escapes as an exception.
  try {
    for (const Country& c : common_utils::loadJsonData(deps_.countriesPath)) {
      // The match is exact, case included, so callers must pass the display name as the list
      // spells it.
      if (c.name != name) continue;
      if (!c.states.empty()) {
        states_.clear();
        for (const auto& st : c.states) states_.push_back(st.name);
      }
      co_return true;
    }
    logger().w("No such country in the list: " + name);
  } catch (const std::exception& e) {
    logger().w(std::string("The country list could not be read: ") + e.what());
  }
  co_return false;
}

QCoro::Task<> SignupBloc::updateCountryStates(std::string stored) {
  // The record stores names such as "UNITED_STATES", which must be formatted to match the list.
  // The result is ignored, so an unknown stored country is only logged and sets no error, unlike a
  // country picked in the form.
  co_await fetchStates(common_utils::formatString(stored));
}

std::shared_ptr<AuthRepository> SignupBloc::repository() {
  // Made at first use: the page can be built before the GraphQL client the repository needs.
  if (!deps_.repository) deps_.repository = std::make_shared<AuthRepositoryImpl>(services_.api(), services_.deviceInfo);
  return deps_.repository;
}

}  // namespace account
