#pragma once

// The "Playtest Info" tab of the details screen: what the playtest is (sessions or days, breaks,
// dates, reward) and how to play it. The rows are worked out by playtestInfo(); the view paints
// them and is rebuilt whenever the session state changes.

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/display_components.h"
#include "app/playtest/playtest_details_state.h"

namespace playtest_info {

inline constexpr const char* kPointsToConsider[] = {
    "Play in a quiet environment. It will help if you have clear audio.",
    "Use headphones to enjoy the music and the gameplay experience.",
    "Make sure your device has enough battery and storage.",
};

struct Row {
  QString label;
  QString value;
  bool operator==(const Row&) const = default;
};

struct Content {
  bool topDivider = false;
  std::optional<QString> heading;  // "Best Practices" or "Playtest Details"
  // The best-practices video of a mock playtest (possibly an empty address).
  std::optional<std::string> video;
  std::vector<Row> rows;
  std::optional<SharedText> instructions;
  bool pointsToConsider = false;
  bool operator==(const Content&) const = default;
};

Content playtestInfo(const PlaytestDetailsState& state);

}  // namespace playtest_info

class PlaytestInfo : public QWidget {
  Q_OBJECT
 public:
  // `youtube`: where a YouTube video's thumbnail and watch page are.
  // `images` fetches the video's thumbnail.
  PlaytestInfo(const PlaytestDetailsState& state, YouTubeHosts youtube, QWidget* parent = nullptr,
               NetworkImageCache* images = nullptr);
};
