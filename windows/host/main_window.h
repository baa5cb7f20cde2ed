#pragma once

#include <QWidget>

// The host's one top-level window. The application's root view fills it.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Vorla App";
  explicit MainWindow(QWidget* parent = nullptr);

  // The container the engine hands to the app for its root view.
  QWidget* view() const { return view_; }

 private:
  QWidget* view_;
};
