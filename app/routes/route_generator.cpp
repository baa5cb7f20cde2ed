/*
 * Turns a route name and loosely typed arguments into a PageRoute: a page name, a transition and a
 * resolve function that yields the page's arguments. generateRoute looks the name up in a static
 * table whose builders check arguments against a list of expected keys and kinds. Standard routes
 * with arguments check them only when resolve runs, so a bad call throws while the page is being
 * built; sliding routes check at once and throw from generateRoute itself. Names outside the table
 * go to the sign-in gate, which leads to the home tabs or to the login page.
 */
#include "app/routes/route_generator.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"

namespace {

enum class Kind { integer, text, boolean, intList, detailsState };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::integer:
      return "int";
    case Kind::text:
      return "String";
    case Kind::boolean:
      return "bool";
    case Kind::intList:
      return "List<int>";
    case Kind::detailsState:
      return "PlaytestDetailsState";
  }
  return "?";
}

// Compares stored types and converts nothing: the string "5" is not an integer here, though
// QVariant could turn it into one.
bool isKind(const QVariant& v, Kind k) {
  const int id = v.metaType().id();
  switch (k) {
    case Kind::integer:
      return id == QMetaType::Int || id == QMetaType::LongLong;
    case Kind::text:
      return id == QMetaType::QString;
    case Kind::boolean:
      return id == QMetaType::Bool;
    case Kind::intList: {
      if (id == qMetaTypeId<QList<int>>() || id == qMetaTypeId<QList<qlonglong>>()) return true;
      if (id != QMetaType::QVariantList) return false;
      // A generic list passes when each item is an integer, so an empty list passes and [1, "2"]
      // does not.
      for (const QVariant& item : v.toList())
        if (!isKind(item, Kind::integer)) return false;
      return true;
    }
    case Kind::detailsState:
      // Compared by registered type name, which spares this code the type's header. The name must
      // match exactly.
      return v.isValid() && QByteArray(v.metaType().name()) == "PlaytestDetailsState";
  }
  return false;
}

struct Arg {
  const char* key;
  Kind kind;
  bool required;
  // Used when an optional argument is absent. It is not checked against `kind`.
  QVariant fallback = {};
  // When false, the argument is still checked but left out of the page's map, as with genreString.
  bool passOn = true;
};

// Checks the arguments of one route and gives the page's arguments with defaults applied.
QVariantMap readArgs(const std::string& route, const QVariant& raw, const std::vector<Arg>& spec) {
  // Routes that take arguments need a map even if every key is optional: an invalid QVariant,
  // meaning no arguments, is refused too.
  if (raw.metaType().id() != QMetaType::QVariantMap)
    throw RouteArgumentError(route + ": arguments must be a string-keyed map");
  const QVariantMap in = raw.toMap();
  QVariantMap out;
  for (const Arg& a : spec) {
    auto it = in.find(a.key);
    // An explicit null counts as absent, so it throws for a required key and gives the fallback
    // for an optional one.
    const bool present = it != in.end() && it->isValid() && !it->isNull();
    if (!present) {
      if (a.required) throw RouteArgumentError(route + ": missing argument \"" + a.key + "\"");
      // The key is put in the map even without a fallback: leaving out filePath gives the page a
      // "filePath" entry holding an invalid value, while leaving out initialTabIndex gives 0.
      if (a.passOn) out.insert(a.key, a.fallback);
      continue;
    }
    // A wrong type throws for optional arguments as well; the fallback covers absence only. Keys
    // that are not in `spec` are dropped silently.
    if (!isKind(*it, a.kind))
      throw RouteArgumentError(route + ": argument \"" + a.key + "\" is not " + kindName(a.kind));
    if (a.passOn) out.insert(a.key, *it);
  }
  return out;
}

PageRoute standard(std::string name, std::string page, std::function<QVariantMap()> resolve = {}) {
  PageRoute r;
  r.name = std::move(name);
  r.page = std::move(page);
  r.resolve = std::move(resolve);
  return r;
}

}  // namespace

PageTransition AppPageRoute::slide() {
  PageTransition t;
  t.kind = PageTransition::Kind::slide;
  t.duration = std::chrono::milliseconds(300);
  // Offsets are fractions of the host's size. In a host 400 wide the page starts at x = 400 and
  // ends at 0; Navigator::pop sends its picture back to this begin offset.
  t.beginOffset = QPointF(1.0, 0.0);
  t.endOffset = QPointF(0.0, 0.0);
  t.easeOutCubic = true;
  return t;
}

PageRoute AppPageRoute::build(std::string page, QVariantMap arguments) {
  PageRoute r;
  r.page = std::move(page);
  r.transition = slide();
  // The map is moved into the closure, so resolve gives the same arguments however often it is
  // called. The route's name stays empty here and is for the caller to set.
  r.resolve = [arguments = std::move(arguments)] { return arguments; };
  return r;
}

namespace {

using RouteBuilder = std::function<PageRoute(const std::string& name, const QVariant& args)>;

// A standard route whose arguments are read when the page is first built.
RouteBuilder withArgs(const char* page, std::vector<Arg> spec) {
  return [page, spec](const std::string& name, const QVariant& args) {
    // The closure holds its own copies of the name, arguments and spec, since it runs after this
    // call has returned. `page` is only a pointer, so it must be a string that lives as long as
    // the table, such as a literal.
    return standard(name, page, [name, args, spec] { return readArgs(name, args, spec); });
  };
}
RouteBuilder plain(const char* page) {
  // Arguments are ignored, whatever their type, so these routes do not throw over them.
  return [page](const std::string& name, const QVariant&) { return standard(name, page); };
}
// A slide route whose arguments are read now.
RouteBuilder sliding(const char* page, std::vector<Arg> spec) {
  return [page, spec](const std::string& name, const QVariant& args) {
    PageRoute r = AppPageRoute::build(page, readArgs(name, args, spec));
    r.name = name;
    return r;
  };
}

// The route table, in the order names are compared.
const std::vector<std::pair<std::string, RouteBuilder>>& routeTable() {
  using K = Kind;
  // Built on the first call and shared from then on. Each argument row reads key, kind, required,
  // fallback, passOn. The route name and the page name may differ: "HomePage" opens BottomNavPage.
  static const std::vector<std::pair<std::string, RouteBuilder>> table = {
      {"SplashPage", plain("SplashPage")},
      {"on_boarding_screen", plain("OnboardingScreen")},
      {"LoginPage", plain("LoginPage")},
      {"StudioPage", plain("StudioPage")},
      {"HomePage", withArgs("BottomNavPage", {{"requestId", K::integer, true},
                                              {"routeFrom", K::text, true},
                                              {"initialTabIndex", K::integer, false, 0}})},
      {"PlaytestDetails",
       withArgs("PlaytestDetailsPage",
                {{"requestId", K::text, true}, {"routeFrom", K::text, true}, {"filePath", K::text, false}})},
      {"PlaytestNdaPage", withArgs("PlaytestNdaPage", {{"responseId", K::text, true},
                                                       {"reqId", K::integer, true},
                                                       {"isMock", K::boolean, true},
                                                       {"title", K::text, true}})},
      {"WebviewPage", withArgs("WebViewPage", {{"url", K::text, true},
                                               {"isSurvey", K::boolean, true},
                                               {"title", K::text, false},
                                               {"requestId", K::integer, false}})},
      {"SignupPage", withArgs("SignupPage", {{"isFromEditProfile", K::boolean, true}})},
      {"ConnectHeadphonesPage",
       withArgs("ConnectHeadphonesPage",
                {{"state", K::detailsState, true}, {"genreString", K::text, true, {}, /*passOn=*/false}})},
      {"ConceptTestWebView",
       withArgs("ConceptTestWebView", {{"title", K::text, false, QString()}, {"url", K::text, false, QString()}})},
      {"PlaytestPracticePage", withArgs("PlaytestPracticePage", {{"isFromEditProfile", K::boolean, true}})},
      {"ConceptTestingInstructions", withArgs("ConceptTestingInstructions", {{"state", K::detailsState, true}})},
      {"ScreenRecordTutorial", plain("ScreenRecordTutorial")},
      {"ChooseGameGenrePage", sliding("ChooseGameGenrePage", {{"isFromEditProfile", K::boolean, true},
                                                              {"isFromUpdatePreference", K::boolean, true}})},
      {"GamePlayedPage", sliding("GamePlayedPage", {{"isFromEditProfile", K::boolean, true},
                                                    {"isFromUpdatePreference", K::boolean, true},
                                                    {"genreSubGenreIds", K::intList, false}})},
  };
  return table;
}

}  // namespace

std::vector<std::string> RouteGenerator::routeNames() {
  std::vector<std::string> names;
  for (const auto& [name, build] : routeTable()) names.push_back(name);
  return names;
}

PageRoute RouteGenerator::generateRoute(const std::string& name, const QVariant& args, const SignInGate* gate) {
  common_utils::logger().d("RouteGenerator.generateRoute: " + name);
  // Exact, case-sensitive match from the top; the first hit wins, so a second row with the same
  // name would never be reached.
  for (const auto& [known, build] : routeTable())
    if (known == name) return build(name, args);
  // A caller without a gate can open table routes only. Navigator's default route factory passes
  // none, so an unknown name throws there.
  if (!gate) throw std::logic_error("the route " + name + " needs the sign-in gate");
  return _handleDefaultRoute(name, args, *gate);
}

PageRoute RouteGenerator::_handleDefaultRoute(const std::string& name, const QVariant& args, const SignInGate& gate) {
  auto& prefs = gate.prefs;
  std::optional<std::string> token = prefs.getAuthTokenSync();
  std::optional<User> user = prefs.getUserSync();
  const std::string username = user && user->username ? *user->username : "";
  // Counts as signed in only with both a stored token and a username that isNumeric rejects. A
  // missing user or username is tested as the empty string.
  if (token && !common_utils::isNumeric(username)) {
    // initialTabIndex is passed on as an invalid value whatever the caller sent, unlike the
    // HomePage route, where an absent index becomes 0.
    QVariantMap out{{"requestId", 0}, {"routeFrom", QString()}, {"initialTabIndex", QVariant()}};
    if (args.metaType().id() == QMetaType::QVariantMap) {
      const QVariantMap in = args.toMap();
      // Nothing throws here: an absent or mistyped value leaves the default, so a requestId of "7"
      // sent as text ends up as 0.
      if (isKind(in.value("requestId"), Kind::integer)) out["requestId"] = in.value("requestId");
      if (isKind(in.value("routeFrom"), Kind::text)) out["routeFrom"] = in.value("routeFrom");
    }
    // The route keeps the name that was asked for, while its page is BottomNavPage.
    return standard(name, "BottomNavPage", [out] { return out; });
  }
  common_utils::logger().w("Unauthenticated access to " + name + ", redirecting to LoginPage");
  // The callback is optional, and calling an empty std::function would throw.
  if (gate.disconnectSocket) gate.disconnectSocket();
  prefs.clearSharedPreferences();  // started, not awaited: the route does not wait for the wipe
  return standard(name, "LoginPage");
}
