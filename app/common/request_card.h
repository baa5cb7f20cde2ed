#pragma once

// The tile of one playtest in the home rows and the playtests grid: its picture with overlays
// (other-device strip, progress ring, "Active", rewards, chips), the title, the tags and a
// bottom line. RequestCardModel decides everything from the item; RequestCard paints it in one
// pass (it is drawn many times in a scrolling list) and handles the tap.

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/display_components.h"
#include "app/model/get_all_playtest_for_user_response.h"

struct RequestCardModel {
  int64_t requestId = 0;
  bool mock = false;
  bool blockedElsewhere = false;
  ImageSource picture;

  // Overlays, in drawing order.
  bool showDeviceStrip = false;
  std::string deviceStripText;
  bool showRing = false;
  double ringFraction = 0;  // 0..1
  bool ringRejected = false;
  std::string ringCentre;
  std::string ringLabel;  // "Sessions" or "Days"
  bool showActive = false;
  bool showRewards = false;
  std::string rewardsAmount;
  bool showNewChip = false;
  bool showDurationChip = false;
  std::string durationText;

  std::string title;
  bool showTags = false;
  std::vector<std::string> tags;  // "" stands for the 4 gap between two tags

  enum class Bottom { retries, status, startDate };
  Bottom bottom = Bottom::startDate;
  std::string bottomText;  // the retries or status text, or the formatted start date
  QColor bottomColour;
};

// Everything the card shows for `item`; `retries` is the caller's count for a mock playtest.
RequestCardModel deriveRequestCard(const PlaytestItem& item, int retries);

// "dd MMM ‘’yy" of the local date, English month names whatever the system's language
// (5 March 2024 gives "05 Mar ‘’24").
std::string formatCardDate(int64_t epochSeconds);

class RequestCard : public QWidget {
  Q_OBJECT
 public:
  using OnTap = std::function<void(QWidget* context, int64_t requestId)>;
  // A network picture comes from `images` (the default game picture without one).
  RequestCard(PlaytestItem item, OnTap onTap, int retries = 0, int width = 220, int height = 140,
              QWidget* parent = nullptr, NetworkImageCache* images = nullptr);

  const RequestCardModel& model() const { return model_; }
  QSize sizeHint() const override;
  // A tap as the user would: the warning dialog when the playtest runs on another device, else
  // the callback.
  void tap();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  RequestCardModel model_;
  OnTap onTap_;
  int pictureWidth_;
  int pictureHeight_;
  NetworkImageCache* images_;
};
