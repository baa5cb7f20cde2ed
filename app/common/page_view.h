#pragma once

// A horizontal pager: its pages side by side, one in view. A drag with the mouse moves them
// with the pointer and, when let go, settles on the nearer page, or on the neighbour once the
// drag went a quarter of the width; animateTo() slides there over 300 ms, easing in and out.

#include <QWidget>
#include <vector>

class QVariantAnimation;

class PageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSlideMs = 300;

  explicit PageView(std::vector<QWidget*> pages, QWidget* parent = nullptr);

  int count() const { return static_cast<int>(pages_.size()); }
  QWidget* page(int index) const { return pages_.at(index); }
  // The page most in view (it changes halfway through a slide).
  int currentIndex() const { return current_; }
  // Where the pager is going: the end of a running slide, else the current page.
  int targetIndex() const { return target_; }
  bool isSliding() const;
  // How far along the pages the view is, in pages (0 shows the first page).
  qreal position() const { return position_; }

  // As large as its largest page wants to be.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Slides to page `index` (kept within the pages).
  void animateTo(int index);

 signals:
  // The page most in view changed, whether by a slide or a drag.
  void currentChanged(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setPosition(qreal position);
  void placePages();

  std::vector<QWidget*> pages_;
  QVariantAnimation* slide_;
  qreal position_ = 0;
  int current_ = 0;
  int target_ = 0;
  bool dragging_ = false;
  qreal dragStartX_ = 0;
  qreal dragStartPosition_ = 0;
};
