#pragma once

// Stand-ins for the shell controller's screen and notification socket, shared by the
// controller's and the pages' tests.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "app/home/bottom_nav_bloc.h"

namespace testing_support {

// Runs the event loop until `done` holds or `ms` have passed.
template <typename Pred>
inline bool pumpUntil(Pred done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return done();
}
inline void pump() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// What a label reads: its text, or the words of a styled one.
inline QString shownText(const QLabel* l) {
  return l->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
}

// Records what the controller asks of the screen, in one log with the banner states.
struct FakeUi : ShellUi {
  bool context = true;
  std::vector<std::string>* log = nullptr;
  std::vector<ShellDialog> dialogs;
  std::vector<std::function<void()>> buttons;
  std::vector<std::function<void()>> gones;
  std::vector<std::string> toasts;
  std::vector<QVariantMap> reopened;
  bool hasContext() const override { return context; }
  void showDialog(const ShellDialog& d, std::function<void()> onButton, std::function<void()> onGone) override {
    dialogs.push_back(d);
    buttons.push_back(std::move(onButton));
    gones.push_back(std::move(onGone));
    if (log) log->push_back("dialog:" + d.title + (d.kind == ShellDialog::Kind::rejectedMock ? "mock" : ""));
  }
  void showToast(const std::string& m) override { toasts.push_back(m); }
  void replaceShell(const QVariantMap& a) override { reopened.push_back(a); }
  // The tester presses the button of dialog `i`, which closes it.
  void press(size_t i) {
    if (buttons[i]) buttons[i]();
    if (gones[i]) gones[i]();
  }
};

struct FakeSocket : NotificationSource {
  int connects = 0;
  std::function<void(const NotificationData&)> callback;
  std::function<void(int)> dropped;
  QCoro::Task<> connect() override {
    ++connects;
    co_return;
  }
  void listen(std::function<void(const NotificationData&)> cb, std::function<void(int)> drops) override {
    callback = std::move(cb);
    dropped = std::move(drops);
  }
};

inline NotificationData note(int64_t type, int64_t id = 0, std::string title = "Title") {
  NotificationData n;
  n.customData.type = type;
  n.customData.id = id;
  n.title = std::move(title);
  n.body = "Body";
  return n;
}

}  // namespace testing_support
