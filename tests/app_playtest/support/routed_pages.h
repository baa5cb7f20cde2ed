#pragma once

// Pages opened through the app's own navigator and route table, over a scratch store: the
// navigator sits in a shown 1280x800 root with the login page at the bottom of its stack.

#include <QWidget>

#include "app/routes/navigator.h"
#include "app_local/support/scratch_store.h"

namespace testing_support {

class RoutedPages : public ScratchStore {
 protected:
  void SetUp() override {
    ScratchStore::SetUp();
    navigator().attach(&root_);
    root_.resize(1280, 800);
    root_.show();
    navigator().pushNamedAndRemoveAll("LoginPage");
  }
  Navigator& navigator() { return graph_->services().navigator(); }

  QWidget root_;
};

}  // namespace testing_support
