#pragma once

#include <QAbstractButton>
#include <QSize>
#include <QString>

// A picture that is pressed like a button: an SVG asset of the app, drawn over the whole button
// or centred at a smaller size, with the kit's focus ring while it has the keyboard focus. A
// click, Space or Enter presses it. The owner names it, gives it its accessible name and, when
// the mouse alone should not focus it, its focus policy.
class SvgIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QSize size;        // the button
    QSize icon;        // the picture, centred in the button; empty: the whole button
    qreal ringRadius;  // corner radius of the focus ring
  };

  SvgIconButton(const QString& asset, const Look& look, QWidget* parent = nullptr);

  const QString& asset() const { return asset_; }
  const Look& look() const { return look_; }
  QSize sizeHint() const override { return look_.size; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString asset_;
  Look look_;
};
