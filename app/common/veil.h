#pragma once

// A layer over a page that, while it shows, takes every key, click and wheel meant for what it
// covers. Pages lay one over themselves while a request runs (LoadingWidget) or while a panel
// asks them to wait, so nothing under it can be changed or pressed meanwhile.

#include <QPointer>
#include <QWidget>

class Veil : public QWidget {
  Q_OBJECT
 public:
  // Covers `parent` whole and follows its size. Starts hidden.
  explicit Veil(QWidget* parent);
  ~Veil() override;

  // `widget` lies under the veil: the parent, anything inside it and the popups it opened (an
  // open list), but neither the veil with its own children nor a dialog window.
  bool covers(const QWidget* widget) const;

  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Tab and Shift+Tab go round the veil's own controls and never leave it.
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;

 private:
  void takeInput();
  void giveBackInput();
  QWidget* firstStop() const;

  // Where the keyboard was before the veil came, to hand it back when it goes.
  QPointer<QWidget> focusBefore_;
  bool filtering_ = false;
  bool lifting_ = false;
};
