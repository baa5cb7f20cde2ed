/*
 * Maps typed application state onto named entries of one shared key-value store. Tokens pass
 * through the data protector on the way in and out, while the other values are kept as plain
 * strings, flags or JSON text. The synchronous accessors reach the store through a check that
 * throws until init has run; the coroutine ones use the same store without that check. The
 * sign-out wipe is layered: it saves the invite code, drops the user, clears a table of names,
 * some of them as prefixes, and then puts the code back.
 */
#include "app/data/local/shared_prefs_helper.h"

#include <charconv>
#include <stdexcept>

#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "platform/protect/data_protector.h"

using json = nlohmann::ordered_json;

namespace {

// Searching backwards from position 0 can only match at index 0, so the rest of the string is not
// scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string headphoneStateName(HeadphoneState state) {
  // These names are also the stored form: getHeadphoneState compares against the same strings, so
  // changing one here alone would make saved values read as none.
  switch (state) {
    case HeadphoneState::connected:
      return "connected";
    case HeadphoneState::disconnected:
      return "disconnected";
    case HeadphoneState::none:
      // Shares the return after the switch, which also covers a value outside the enumerators.
      break;
  }
  return "none";
}

std::string sttStatusName(SttStatus status) {
  // Must stay in step with the strings that getSttStatus compares against, since this text is what
  // gets stored.
  switch (status) {
    case SttStatus::inProgress:
      return "inProgress";
    case SttStatus::completed:
      return "completed";
    case SttStatus::none:
      break;
  }
  return "none";
}

SharedPrefsHelper::SharedPrefsHelper(std::shared_ptr<local::KeyValueStore> store) : store_(std::move(store)) {
  // Refusing null here lets the other members dereference store_ without checking it.
  if (!store_) throw std::invalid_argument("SharedPrefsHelper needs a store");
}

std::shared_ptr<local::KeyValueStore> SharedPrefsHelper::cachedStore() {
  // This is the same pointer that store() returns; the only difference is the check. A synchronous
  // getter or setter called too early therefore throws instead of quietly reading an absent value.
  if (!initialized_) throw std::logic_error("SharedPrefsHelper::init has not run");
  return store_;
}

QCoro::Task<> SharedPrefsHelper::init() {
  // QCoro tasks start at once and nothing here suspends, so the flag is set by the time the call
  // returns. It is set before the check below, so a store that was moved aside still counts as
  // ready.
  initialized_ = true;
  // An empty path means nothing was moved aside. The event is only logged, and start-up goes on
  // with the store as it is.
  if (!store_->movedAsidePath().empty())
    common_utils::logger().e("Key-value store was unreadable; moved aside to " + store_->movedAsidePath() +
                             " and started empty");
  co_return;
}

// ---------------------------------------------------------------------------------------------
// Protected values

std::optional<std::string> SharedPrefsHelper::readProtected(local::KeyValueStore& s, const std::string& key) {
  // An absent key returns before the protector is asked. Callers get the same nullopt for a
  // missing value and for one that cannot be unsealed.
  auto sealed = s.getString(key);
  if (!sealed) return std::nullopt;
  // A value sealed under another key (another user, a restored backup) or tampered with
  // reads as absent: the session then simply has to sign in again.
  return protect::DataProtector::forCurrentUser().unprotect(*sealed);
}

// The parameters are taken by value because they live in the coroutine frame, so they stay valid
// after a suspension even if the caller's strings are gone.
QCoro::Task<> SharedPrefsHelper::writeProtected(std::string key, std::string value) {
  std::string why;
  std::optional<std::string> sealed = protect::DataProtector::forCurrentUser().protect(value, &why);
  // Throws rather than falling back to storing the plain text. The write below is not reached, so
  // a value sealed earlier stays as it was.
  if (!sealed) throw std::runtime_error("The value could not be protected: " + why);
  co_await store()->setString(key, std::move(*sealed));
}

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getAuthToken() {
  co_return readProtected(*store(), jwtToken);
}

// Unlike getAuthToken, this throws std::logic_error when init has not run.
std::optional<std::string> SharedPrefsHelper::getAuthTokenSync() { return readProtected(*cachedStore(), jwtToken); }

QCoro::Task<> SharedPrefsHelper::setAuthToken(std::string token) {
  co_await writeProtected(jwtToken, std::move(token));
}

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getRefreshToken() {
  co_return readProtected(*store(), refreshToken);
}

QCoro::Task<> SharedPrefsHelper::setRefreshToken(std::string token) {
  co_await writeProtected(refreshToken, std::move(token));
}

QCoro::Task<> SharedPrefsHelper::saveTokens(std::string accessToken, std::string refresh) {
  // The writes run one after the other, so if the first throws, the stored refresh token is left
  // untouched.
  co_await setAuthToken(std::move(accessToken));
  co_await setRefreshToken(std::move(refresh));
}

// The push device token addresses this PC's notifications: sealed like the session's tokens.
std::optional<std::string> SharedPrefsHelper::getFcmToken() { return readProtected(*cachedStore(), fcmToken); }

QCoro::Task<> SharedPrefsHelper::setFcmToken(std::string token) { co_await writeProtected(fcmToken, std::move(token)); }

// ---------------------------------------------------------------------------------------------
// Plain keys

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getLoginType() { co_return store()->getString(loginType); }

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getInviteCode() { co_return store()->getString(inviteCode); }

QCoro::Task<> SharedPrefsHelper::setInviteCode(std::string code) {
  co_await store()->setString(inviteCode, std::move(code));
}

// Despite its name this is the setter; getIsComingFromDeepLink reads the flag back.
QCoro::Task<> SharedPrefsHelper::isComingFromDeepLink(bool flag) {
  co_await store()->setBool(comingFromDeeplink, flag);
}

QCoro::Task<std::optional<bool>> SharedPrefsHelper::getIsComingFromDeepLink() {
  co_return store()->getBool(comingFromDeeplink);
}

QCoro::Task<> SharedPrefsHelper::setOnboardingStep(std::optional<std::string> step) {
  // An absent step is written as a value and does not remove the key, so the key stays present
  // until clearSensitiveData removes it.
  co_await store()->setString(onboardingStep, step.value_or(""));
}

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getOnboardingStep() {
  co_return store()->getString(onboardingStep);
}

QCoro::Task<> SharedPrefsHelper::setSttStatus(SttStatus status) {
  co_await store()->setString(sttStatus, sttStatusName(status));
}

QCoro::Task<SttStatus> SharedPrefsHelper::getSttStatus() {
  auto v = store()->getString(sttStatus);
  // An empty optional compares unequal to any text, so an absent key and an unknown string both
  // fall through to none.
  if (v == "inProgress") co_return SttStatus::inProgress;
  if (v == "completed") co_return SttStatus::completed;
  co_return SttStatus::none;
}

void SharedPrefsHelper::setHeadphoneStateInBackground(HeadphoneState state) {
  // The lambda captures nothing on purpose: captures live in the closure object, which is gone
  // after this statement, while parameters are copied into the coroutine frame. Only the pointer
  // is copied, so the helper itself must outlive the write.
  [](SharedPrefsHelper* self, HeadphoneState state) -> QCoro::Task<> {
    // The catch has to be inside the coroutine, because nobody awaits the task and an exception
    // leaving it would go unnoticed.
    try {
      co_await self->setHeadphoneState(state);
    } catch (const std::exception& e) {
      common_utils::logger().w(std::string("Headphone state not stored: ") + e.what());
    }
  }(this, state);
}

QCoro::Task<> SharedPrefsHelper::setHeadphoneState(HeadphoneState state) {
  HeadphoneState stored = co_await getHeadphoneState();
  // With "disconnected" stored, a call with connected returns here and writes nothing. A call with
  // none does write, and after that connected is accepted again.
  if (stored == HeadphoneState::disconnected && state == HeadphoneState::connected) co_return;
  co_await store()->setString(headphoneState, headphoneStateName(state));
}

QCoro::Task<HeadphoneState> SharedPrefsHelper::getHeadphoneState() {
  auto v = store()->getString(headphoneState);
  if (v == "connected") co_return HeadphoneState::connected;
  if (v == "disconnected") co_return HeadphoneState::disconnected;
  co_return HeadphoneState::none;
}

QCoro::Task<> SharedPrefsHelper::setTimeZone(std::optional<std::string> zone) {
  // As with the onboarding step, nullopt overwrites the zone and leaves the key in place.
  co_await store()->setString(timeZone, zone.value_or(""));
}

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getTimeZone() { co_return store()->getString(timeZone); }

QCoro::Task<> SharedPrefsHelper::seCurrentRequestId(std::optional<std::string> requestId) {
  co_await store()->setString(currentRequestId, requestId.value_or(""));
}

QCoro::Task<> SharedPrefsHelper::setNdaSignedForRequest(bool flag, std::string responseId) {
  // Each response has its own key: id "15" gives "nda_signed_15". The key must begin with the
  // listed name, because clearSensitiveData finds these keys by that prefix.
  co_await store()->setBool(ndaSigned + "_" + responseId, flag);
}

QCoro::Task<std::optional<bool>> SharedPrefsHelper::isNdaSigned(std::string responseId) {
  // There are three outcomes: nullopt when nothing was stored for this id, otherwise the true or
  // false last written.
  co_return store()->getBool(ndaSigned + "_" + responseId);
}

QCoro::Task<> SharedPrefsHelper::setTaskEnabledForRequest(std::string requestId) {
  // Only true is written here; the flag goes back to absent when clearSensitiveData removes the
  // keys with this prefix.
  co_await store()->setBool(isTaskEnable + "_" + requestId, true);
}

QCoro::Task<std::optional<bool>> SharedPrefsHelper::isTaskEnabled(std::string requestId) {
  co_return store()->getBool(isTaskEnable + "_" + requestId);
}

QCoro::Task<> SharedPrefsHelper::setHasLongitudinalTooltip(std::string id) {
  co_await store()->setBool(hasTooltipShown + "_" + id, true);
}

QCoro::Task<std::optional<bool>> SharedPrefsHelper::hasLongitudinalTooltipShown(std::string id) {
  co_return store()->getBool(hasTooltipShown + "_" + id);
}

QCoro::Task<> SharedPrefsHelper::setMultiSessionDialogShown(std::string id) {
  co_await store()->setBool(hasMultiSessionDialogShownKey + "_" + id, true);
}

QCoro::Task<std::optional<bool>> SharedPrefsHelper::hasMultiSessionDialogShown(std::string id) {
  co_return store()->getBool(hasMultiSessionDialogShownKey + "_" + id);
}

QCoro::Task<> SharedPrefsHelper::saveConceptTestDialogStatus() {
  co_await store()->setBool(hasConceptTestingDialog, true);
}

QCoro::Task<std::optional<bool>> SharedPrefsHelper::getConceptTestDialogStatus() {
  co_return store()->getBool(hasConceptTestingDialog);
}

QCoro::Task<> SharedPrefsHelper::saveNotification(NotificationData data, int type) {
  // There is one slot per type: type 3 is kept under "notification_3", and a later notification of
  // that type replaces the earlier one.
  co_await store()->setString(notification + "_" + std::to_string(type), data.toJson().dump());
}

QCoro::Task<std::optional<NotificationData>> SharedPrefsHelper::getNotification(int type) {
  auto text = store()->getString(notification + "_" + std::to_string(type));
  if (!text) co_return std::nullopt;
  json decoded = json_read::parse(*text);  // not caught: a damaged stored notification fails the call
  if (!decoded.is_object()) throw std::runtime_error("stored notification is not a JSON object");
  co_return NotificationData::fromJson(decoded);
}

std::vector<int> SharedPrefsHelper::storedNotificationTypes() const {
  // The underscore is part of the prefix so that only the per-type slots match, not a key that
  // merely begins with the same word.
  const std::string prefix = notification + "_";
  std::vector<int> types;
  for (const std::string& key : store_->keys()) {
    if (!startsWith(key, prefix)) continue;
    const std::string digits = key.substr(prefix.size());
    int type = 0;
    // The conversion does not throw and must use up the whole tail. "notification_12" yields 12,
    // "notification_12x" stops at the x and is skipped, and a number too large for int reports an
    // error and is skipped as well.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), type);
    if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) types.push_back(type);
  }
  return types;
}

QCoro::Task<> SharedPrefsHelper::removeNotification(int type) {
  co_await store()->remove(notification + "_" + std::to_string(type));
}

std::optional<std::string> SharedPrefsHelper::getPcDeviceUdid() { return cachedStore()->getString(pcDeviceUdid); }

void SharedPrefsHelper::setPcDeviceUdid(std::string udid) {
  // Written through the cached handle; the save runs on without anyone waiting for it.
  cachedStore()->setString(pcDeviceUdid, std::move(udid));
}

std::optional<std::string> SharedPrefsHelper::getPcDeviceUdidUserId() {
  return cachedStore()->getString(pcDeviceUdidUserId);
}

void SharedPrefsHelper::setPcDeviceUdidUserId(std::string userId) {
  // The returned task is dropped as in setPcDeviceUdid, so the call does not wait for the save. It
  // throws if init has not run.
  cachedStore()->setString(pcDeviceUdidUserId, std::move(userId));
}

// ---------------------------------------------------------------------------------------------
// Wipes

QCoro::Task<> SharedPrefsHelper::removeByPrefix(const std::string& prefix) {
  // The prefix is held by reference across suspensions, so a caller must keep it alive until the
  // task ends; clearSensitiveData does so by passing member constants and awaiting.
  auto s = store();
  // Removing entries changes the store's keys, so the loop walks its own copy of them.
  const auto snapshot = s->keys();
  for (const auto& key : snapshot) {
    if (startsWith(key, prefix)) co_await s->remove(key);
  }
}

QCoro::Task<> SharedPrefsHelper::clearSensitiveData() {
  // True marks a name that is the start of many per-id keys, false a complete key. USER_ID and
  // USER_DETAILS_P are left to resetUser, and the upload records are not listed. A new key with
  // session data has to be added here, or it outlives the sign-out.
  const std::vector<std::pair<const std::string*, bool>> names = {
      {&fcmToken, false},
      {&vorlaDashboard, false},
      {&joinedCompanyResponse, false},
      {&inviteCode, false},
      {&isTaskEnable, true},
      {&jwtToken, false},
      {&loginType, false},
      {&onboarding, false},
      {&login, false},
      {&notification, true},
      {&ndaSigned, true},
      {&hasTooltipShown, true},
      {&hasMultiSessionDialogShownKey, true},
      {&hasConceptTestingDialog, false},
      {&currentRequestId, false},
      {&comingFromDeeplink, false},
      {&timeZone, false},
      {&dialogKey, false},
      {&sttStatus, false},
      {&headphoneState, false},
      {&refreshToken, false},
      {&onboardingStep, false},
      {&pcDeviceUdid, false},
      {&pcDeviceUdidUserId, false},
  };
  // Removals are awaited one at a time, so if one throws, the names after it are not processed.
  for (const auto& [name, isPrefix] : names) {
    if (isPrefix) {
      // The bare name is the prefix, so "nda_signed" also removes "nda_signed_15". Any new key
      // that begins with one of these names would be wiped along with them.
      co_await removeByPrefix(*name);
    } else if (store()->contains(*name)) {
      co_await store()->remove(*name);
    }
  }
}

QCoro::Task<> SharedPrefsHelper::resetUser() {
  // Only the two user entries go; the tokens are not touched. From here on getUser and getUserId
  // give nullopt until saveUser runs again.
  co_await store()->remove(userDetails);
  co_await store()->remove(userIdKey);
}

QCoro::Task<> SharedPrefsHelper::clearSharedPreferences() {
  // Must be read before the wipe, because the invite code is in the table that clearSensitiveData
  // removes.
  auto code = co_await getInviteCode();
  co_await resetUser();
  co_await clearSensitiveData();
  // Written back only if there was one, so an absent code stays absent.
  if (code) co_await setInviteCode(*code);
}

// ---------------------------------------------------------------------------------------------
// The stored user

std::optional<User> SharedPrefsHelper::decodeUser(const std::string& text) {
  // Malformed JSON, a missing member and a failing User::fromJson all end in the same catch, so
  // callers see a damaged record just as they see a missing user.
  try {
    json record = json_read::parse(text);
    if (!record.is_object()) throw std::runtime_error("user record is not an object");
    const json& user = record.at("user");
    if (!user.is_object()) throw std::runtime_error("\"user\" is not an object");
    return User::fromJson(user);
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("❌ Failed to decode user: ") + e.what());
    return std::nullopt;
  }
}

QCoro::Task<> SharedPrefsHelper::saveUser(OnResponseCurrentUser response) {
  // The record is written first because getUserId takes the id from it and not from USER_ID.
  co_await store()->setString(userDetails, response.toJson().dump());
  co_await store()->setString(userIdKey, std::to_string(response.user.id));
}

QCoro::Task<std::optional<User>> SharedPrefsHelper::getUser() {
  auto text = store()->getString(userDetails);
  if (!text || text->empty()) co_return std::nullopt;
  co_return decodeUser(*text);
}

std::optional<User> SharedPrefsHelper::getUserSync() {
  auto text = cachedStore()->getString(userDetails);
  if (!text) return std::nullopt;
  return decodeUser(*text);
}

QCoro::Task<std::optional<std::string>> SharedPrefsHelper::getUserId() {
  // Decodes the whole stored record on each call, so a record that cannot be decoded leaves the
  // upload-record members without an id too.
  auto user = co_await getUser();
  if (!user) co_return std::nullopt;
  co_return std::to_string(user->id);
}

QCoro::Task<> SharedPrefsHelper::updateUser(std::optional<int64_t> dob, std::optional<std::string> username) {
  auto s = store();
  // Edits the stored JSON directly instead of going through User, so members that User does not
  // know survive. An argument left as nullopt keeps its field: passing only dob leaves username
  // alone.
  auto text = s->getString(userDetails);
  if (!text) co_return;
  std::string encoded;
  try {
    json record = json_read::parse(*text);
    json user = record.at("user");
    if (!user.is_object()) throw std::runtime_error("\"user\" is not an object");
    if (username) user["username"] = *username;
    if (dob) user["dob"] = *dob;
    // The edited copy goes back only after both changes, and a failure up to this point returns
    // before anything is stored.
    record["user"] = std::move(user);
    encoded = record.dump();
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("❌ Failed to update user: ") + e.what());
    co_return;
  }
  // A failed save is logged and not passed on, so the awaiting caller sees normal completion
  // either way.
  try {
    co_await s->setString(userDetails, std::move(encoded));
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("❌ Failed to update user: ") + e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// Joined-studio result

void SharedPrefsHelper::saveJoinedStudioResponse(const PlaytestAssignResponse& response) {
  std::string text;
  try {
    // Encoding can throw, for example on text that is not valid UTF-8. The return in the catch
    // then leaves the previously stored response in place.
    text = response.toJson().dump();
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("message:") + e.what());
    return;
  }
  // Goes through store() rather than cachedStore(), so it does not depend on init.
  store()->setString(joinedCompanyResponse, std::move(text));
}

QCoro::Task<std::optional<PlaytestAssignResponse>> SharedPrefsHelper::getJoinedStudioResponse() {
  auto text = store()->getString(joinedCompanyResponse);
  if (!text || text->empty()) co_return std::nullopt;
  json decoded = json_read::parse(*text);  // not caught: a stored text that is not JSON fails the call
  if (!decoded.is_object()) {
    common_utils::logger().d("Decoded JSON is not a Map: " + decoded.dump());
    co_return std::nullopt;
  }
  co_return PlaytestAssignResponse::fromJson(decoded);
}
