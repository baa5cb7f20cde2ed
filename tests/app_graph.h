#pragma once

// The application's services, built for one test as the composition root builds them for a run
// (main::AppServices). A test that wants "a fresh run" builds a new graph; nothing global is
// reset by hand.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/config/constants.h"
#include "app/main/app_services.h"
#include "qcoro_wait.h"

namespace testing_support {

class AppGraph {
 public:
  // Builds the root over `options` and opens the store (at its default path unless the options
  // name one: tests point XDG_DATA_HOME at a scratch folder first).
  explicit AppGraph(main::AppServices::Options options = {}) { rebuild(std::move(options)); }
  ~AppGraph() { services_.reset(); }

  // A fresh run: everything built again, the store read again from its file.
  void rebuild(main::AppServices::Options options = {}) {
    services_.reset();
    services_.emplace(std::move(options));
    testing_support::waitFor(services_->openStore());
  }

  main::AppServices& services() { return *services_; }
  SharedPrefsHelper& prefs() { return *services_->prefs(); }
  local::KeyValueStore& kv() { return *services_->prefs()->keyValueStore(); }

 private:
  std::optional<main::AppServices> services_;
};

// Keeps the configuration and package version of a test and puts back what was there before.
class ConstantsScope {
 public:
  ConstantsScope() : config_(Constants::config), version_(Constants::version), buildNumber_(Constants::buildNumber) {
    Constants::config.reset();
    Constants::version.reset();
    Constants::buildNumber.reset();
  }
  ~ConstantsScope() {
    Constants::config = config_;
    Constants::version = version_;
    Constants::buildNumber = buildNumber_;
  }

 private:
  std::shared_ptr<const AppConfig> config_;
  std::optional<std::string> version_;
  std::optional<std::string> buildNumber_;
};

}  // namespace testing_support
