#pragma once

#include <QWidget>
#include <optional>

// The host's one top-level window. The application's root view fills it; closing it ends the
// process.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Vorla App";
  // The smallest the window gets: every page and dialog of the application shows whole in it.
  // Screens are drawn at most 720 wide, so no narrower than that (a narrower window wrapped the
  // details page's lines into boxes a line high); pages scroll down in less height.
  static constexpr int kMinimumWidth = 720;
  static constexpr int kMinimumHeight = 600;
  explicit MainWindow(QWidget* parent = nullptr);

  // The container the engine hands to the app for its root view.
  QWidget* view() const { return view_; }

  // Brings the window to the front for a second start: restored when minimized, kept
  // maximized when maximized. A window not shown yet (no first frame) stays hidden.
  void bringToFront();

  // Whether the title bar follows a dark app theme (nullopt: the system default).
  std::optional<bool> darkTitleBar() const { return darkTitleBar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateTheme();

  QWidget* view_;
  std::optional<bool> darkTitleBar_;
};
