#pragma once

// The shell's profile tab: the tester's picture, e-mail, username and region, the counts of
// chosen genres and played games, the entries that edit them, the studios tab and the logout.

#include <QWidget>
#include <functional>
#include <string>

#include "app/account/profile_bloc.h"
#include "app/common/reloads_on_visit.h"

class CustomButton;
class LoadingWidget;
class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace account {

// "VERSION <version> (<ENV>)"; the environment part is empty without a configuration.
QString profileVersionLine(const std::string& appVersion, const std::string& environment);
// The service's region name as shown: every "_" becomes a space.
QString regionText(const std::optional<std::string>& country);

class ProfilePage : public QWidget, public ReloadsOnVisit {
  Q_OBJECT
 public:
  // `changeTab` is the shell's: it selects a tab by its index.
  explicit ProfilePage(AccountServices services, std::function<void(int)> changeTab = {}, ProfileBloc::Deps deps = {},
                       QWidget* parent = nullptr);
  ~ProfilePage() override;

  static constexpr int kStudiosTab = 6;
  void setChangeTab(std::function<void(int)> changeTab) { changeTab_ = std::move(changeTab); }
  ProfileBloc& bloc() { return *bloc_; }
  QAbstractButton* row(const QString& name) const;  // "Genres", "Game Played", "My Studios Network", "Logout"
  CustomButton* editButton() const { return edit_; }
  void reloadOnVisit() override { bloc_->add(ProfileInitEvent{}); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onState();
  void openEdit();
  void openGenres();
  void openGames();

  AccountServices services_;
  std::function<void(int)> changeTab_;
  std::unique_ptr<ProfileBloc> bloc_;
  QWidget* avatarHolder_ = nullptr;
  std::optional<std::string> shownAvatar_;
  bool avatarShown_ = false;
  QLabel* email_ = nullptr;
  QLabel* username_ = nullptr;
  QLabel* region_ = nullptr;
  QLabel* genresCount_ = nullptr;
  QWidget* genresHint_ = nullptr;
  QLabel* gamesCount_ = nullptr;
  QWidget* gamesHint_ = nullptr;
  CustomButton* edit_ = nullptr;
  LoadingWidget* busy_ = nullptr;
  bool loggingOut_ = false;
};

}  // namespace account
