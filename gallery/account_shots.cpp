#include <QCoroTask>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/account/login_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/signup_page.h"
#include "app/account/splash_page.h"
#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/utils/process_wide.h"
#include "gallery/gallery.h"

namespace gallery {

using namespace account;

namespace {

// The pages read the store and talk to the service; the gallery gives them an empty store of
// its own and a repository that never answers.
class QuietRepository : public AuthRepository {
 public:
  QCoro::Task<LoginResponse> loginUsingGoogle(std::string, std::string, std::optional<std::string>,
                                              std::optional<std::string>) override {
    throw std::runtime_error("offline");
  }
  QCoro::Task<nlohmann::ordered_json> checkUserName(std::string name) override { co_return nlohmann::ordered_json(name != "taken"); }
  QCoro::Task<UserResponseModel> getCurrentUser() override { throw std::runtime_error("offline"); }
  QCoro::Task<User> signup(nlohmann::ordered_json) override { throw std::runtime_error("offline"); }
};

struct Store {
  Store() : store(std::make_shared<local::KeyValueStore>(dir.filePath("prefs.json").toStdString())), prefs(store), binding(prefs) { QCoro::waitFor(prefs.init()); }
  QTemporaryDir dir;
  std::shared_ptr<local::KeyValueStore> store;
  SharedPrefsHelper prefs;
  ProcessWide<SharedPrefsHelper>::Binding binding;
};

Store& store() {
  static Store s;
  return s;
}

QWidget* fill(QWidget* page, QWidget* content) {
  auto* l = new QVBoxLayout(page);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(content);
  return nullptr;
}

LoginPage::Options loginOptions() {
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
  SignupPage::Options o;
  o.deps.repository = std::make_shared<QuietRepository>();
  o.deps.upload = [](std::string, std::string) -> QCoro::Task<> { co_return; };
  o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
  return o;
}

}  // namespace

void addAccountShots(Shots& shots) {
  shots.push_back({"page_splash", [](QWidget* page) {
                     store();
                     static ManualClock never;
                     return fill(page, new SplashPage(never, [](const StartRoute&) {}));
                   }});
  shots.push_back({"page_login", [](QWidget* page) {
                     store();
                     return fill(page, new LoginPage(loginOptions()));
                   }});
  shots.push_back({"page_login_signing_in", [](QWidget* page) {
                     store();
                     auto* login = new LoginPage(loginOptions());
                     // The overlay that covers the screen while the browser sign-in runs.
                     login->findChild<QWidget*>("SigningInOverlay")->show();
                     return fill(page, login);
                   }});
  for (int i = 0; i < 3; ++i) {
    shots.push_back({QString("page_intro_%1").arg(i + 1), [i](QWidget* page) {
                       auto* intro = new OnboardingScreen([] {});
                       for (int k = 0; k < i; ++k) intro->next();
                       return fill(page, intro);
                     }});
  }
  shots.push_back({"page_create_account", [](QWidget* page) {
                     store();
                     return fill(page, new SignupPage(false, signupOptions()));
                   }});
  shots.push_back({"page_create_account_errors", [](QWidget* page) {
                     store();
                     auto* signup = new SignupPage(false, signupOptions());
                     signup->bloc().add(UsernameChanged{"2024"});
                     signup->bloc().add(DateOfBirthChanged{""});
                     return fill(page, signup);
                   }});
  shots.push_back({"page_update_profile", [](QWidget* page) {
                     store();
                     return fill(page, new SignupPage(true, signupOptions()));
                   }});
}

}  // namespace gallery
