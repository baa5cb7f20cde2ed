#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "app/model/notification_model.h"

class QPropertyAnimation;
class CustomButton;
class NetworkImageCache;

// The in-app notification banner over the top of the shell: the icon, the tag chip, the
// message, the title and the action. It slides in from above when shown and back out when
// hidden. Everything from the service is shown as plain text.
class NotificationBanner : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSlideMs = 500;
  static constexpr int kMarginH = 8;
  static constexpr int kMarginV = 4;

  // The icon comes from `images` (the default game picture without one).
  NotificationBanner(std::function<void()> onDismiss, std::function<void()> onAction, QWidget* parent = nullptr,
                     NetworkImageCache* images = nullptr);

  // Shows or hides the banner; it moves only when the visibility changes.
  void present(const std::optional<NotificationData>& notification, bool visible);
  bool isShown() const { return shown_; }
  CustomButton* actionButton() const { return action_; }
  QWidget* closeButton() const { return close_; }
  QPropertyAnimation* slide() const { return slide_; }
  // The card itself: as high as the notification asks (130, or 144 for a long title), inset
  // from the banner's edges.
  QRect cardRect() const { return rect().adjusted(kMarginH, kMarginV, -kMarginH, -kMarginV); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build(const NotificationData& n);
  std::function<void()> onDismiss_;
  std::function<void()> onAction_;
  NetworkImageCache* images_;
  QPropertyAnimation* slide_;
  QWidget* content_ = nullptr;
  CustomButton* action_ = nullptr;
  QWidget* close_ = nullptr;
  int64_t type_ = 0;
  bool shown_ = false;
};
