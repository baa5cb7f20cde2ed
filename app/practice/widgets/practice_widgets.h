#pragma once

// Small pieces of the practice wizard and the connect-headphones views.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

// A picture of the bundled assets, drawn sharp at any pixel density.
class AssetPicture : public QWidget {
  Q_OBJECT
 public:
  AssetPicture(QString asset, QSize size, QWidget* parent = nullptr);
  void setAsset(const QString& asset);
  const QString& asset() const { return asset_; }
  // Draws the picture's shape in one colour (an icon shown in a row's text colour); an invalid
  // colour draws it as it is.
  void setTint(const QColor& tint);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString asset_;
  QColor tint_;
};

// The microphone test's sound wave, 120 by 40. Still, it is the picture
// "assets/images/wave.svg" (twelve rounded bars in lilac); animated, those bars rise and fall
// in a running wave, as a voice would move them, until it is made still again.
class WaveformView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCycleMs = 1200;

  explicit WaveformView(QWidget* parent = nullptr);
  void setAnimated(bool animated);
  bool isAnimated() const;
  // Where in its cycle the wave is, 0 to 1 (0 while still).
  qreal phase() const { return phase_; }
  // Half the length of bar `index` (of 12) at `phase`, in pixels; none is the still picture's.
  static qreal halfLength(int index, std::optional<qreal> phase);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVariantAnimation* cycle_;
  qreal phase_ = 0;
};

// One checklist row: a round tick box, the icon and title in lavender and the subtitle under
// them. A click on the row or Space reports the new value.
class CircleCheckboxOption : public QAbstractButton {
  Q_OBJECT
 public:
  CircleCheckboxOption(const QString& icon, const QString& title, const QString& subtitle,
                       std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  void setValue(bool value);
  bool value() const { return value_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void nextCheckState() override {}

 private:
  bool value_ = false;
  std::function<void(bool)> onChanged_;
  QWidget* box_;
};

// A rounded panel in one colour (a circle when the radius is half its size).
class Panel : public QWidget {
  Q_OBJECT
 public:
  explicit Panel(QColor fill, int radius, QWidget* parent = nullptr);
  void setFill(QColor fill);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
  int radius_;
};

// Dims a widget to half strength (unreached steps, disabled buttons) or back to full.
void setHalfStrength(QWidget* widget, bool half);

// A page's background in one colour, through the style sheet (children keep their own).
void paintBackground(QWidget* page, const QString& objectName, const QColor& colour);

// A centred headline in the kit's display face.
QLabel* practiceTitle(const QString& text, int pixelSize, QWidget* parent = nullptr);

// A label in the kit's text face.
QLabel* practiceLabel(const QString& text, int pixelSize, int weight, const QColor& colour, QWidget* parent = nullptr);
