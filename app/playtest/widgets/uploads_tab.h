#pragma once

// The "Uploads" tab of the playtest details screen: the chunks still on this machine with their
// queue state, progress, speed and a retry button (UploadingUi), the recordings the service
// already holds grouped per day or session (UploadedWidget), and the warning that slides in at
// the bottom of the screen while uploads run (UploadWarningBanner).

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/playtest/playtest_details_state.h"
#include "app/utils/clock.h"

class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace uploads {

inline constexpr const char* kNoUploads = "You have no uploads here!";
inline constexpr const char* kWarning =
    "Do not close, background, or uninstall the app while your upload is in progress. You may lose your recording.";

// One stored upload entry as its row shows it.
struct RowModel {
  std::string path;
  QString fileName;
  QString durationLine;
  QString status;
  QColor statusColour;
  bool retryVisible = false;
  bool idle = false;
  // The spinner and the speed show while the chunk is on its way: not idle and not yet at
  // 100 % (a finished chunk waits for its submission with nothing moving).
  bool moving = false;
  double fraction = 0;  // progress bar fill, 0..1
  QString progressText;
  QString speedText;
  bool operator==(const RowModel&) const = default;
};

// `queueProcessing`: the upload queue is busy with some entry.
RowModel rowModel(const nlohmann::ordered_json& entry, bool queueProcessing);
// Every row of the loaded request's stored uploads, in store order; none while no upload runs.
std::vector<RowModel> rowModels(const PlaytestDetailsState& state, bool queueProcessing);

struct SubmissionModel {
  QString fileName;
  QString durationLine;
  bool discarded = false;
  QString date;  // "" for a submission without a date
  bool operator==(const SubmissionModel&) const = default;
};
struct GroupModel {
  QString heading;  // "" for requests without days or sessions
  bool surveySubmitted = false;
  std::vector<SubmissionModel> submissions;  // undated first, then newest to oldest
  bool closingDivider = true;
  bool operator==(const GroupModel&) const = default;
};
struct UploadedModel {
  bool showEmptyText = false;
  std::vector<GroupModel> groups;
  bool operator==(const UploadedModel&) const = default;
};
UploadedModel uploadedModel(const PlaytestDetailsState& state);

// Ignores a second retry of the same path for two seconds.
class RetryDebounce {
 public:
  static constexpr std::chrono::milliseconds kWindow{2000};
  explicit RetryDebounce(Clock& clock) : clock_(clock) {}
  // True when the retry may go out now.
  bool accept(const std::string& path);

 private:
  Clock& clock_;
  std::set<std::string> recent_;
  std::map<std::string, std::unique_ptr<Clock::Timer>> timers_;
};

// What the tab's views talk to.
struct Hooks {
  std::function<bool()> queueProcessing = [] { return false; };
  // Sends the retry of a path on to the session controller.
  std::function<void(const std::string& path)> retry = [](const std::string&) {};
  // "CTA clicked" for the retry, with the request's analytics name.
  std::function<void(const std::string& targetName)> trackRetry = [](const std::string&) {};
  Clock* clock = &Clock::system();
};

// The analytics name of the loaded request: "mock playtest" for a mock, else its project name.
std::string analyticsName(const PlaytestDetailsState& state);

}  // namespace uploads

// Progress reports come several times a second while a chunk goes up: the rows are updated in
// place, and when the list of uploads changes (a chunk recorded, one submitted and gone) only the
// rows of new uploads are built, as building widgets on the GUI thread (each new one shown asks
// the window system for the pointer) would stall it.
class UploadingUi : public QWidget {
  Q_OBJECT
 public:
  explicit UploadingUi(uploads::Hooks hooks, QWidget* parent = nullptr);
  void setState(const PlaytestDetailsState& state);
  // The retry buttons of the rows, in row order (hidden ones included).
  std::vector<QToolButton*> retryButtons() const;

 private:
  // The parts of a row that change while its upload runs.
  struct RowWidgets {
    QWidget* row;
    QLabel* status;
    QToolButton* retry;
    QProgressBar* bar;
    QLabel* progress;
    QLabel* speed;  // null while idle
  };
  // Lays out a row for each of `models`, keeping the rows of uploads already shown.
  void build(const std::vector<uploads::RowModel>& models);
  RowWidgets buildRow(const uploads::RowModel& model);
  static void update(const RowWidgets& row, const uploads::RowModel& model);
  void onRetryPressed(const std::string& path);

  uploads::Hooks hooks_;
  uploads::RetryDebounce debounce_;
  std::string analyticsName_;
  QLabel* notice_;
  QVBoxLayout* rows_;
  std::vector<uploads::RowModel> shown_;
  std::vector<RowWidgets> rowWidgets_;
};

// Each submission adds a few lines to the list: the lines already shown stay, and only those of
// what is new are built. A list of thousands of days is built as it comes into view: the lines
// the scroll area around the widget shows and a slice beyond, and the next slice whenever the
// view nears the end of what is built.
class UploadedWidget : public QWidget {
  Q_OBJECT
 public:
  explicit UploadedWidget(QWidget* parent = nullptr);
  void setState(const PlaytestDetailsState& state);
  // How many lines of the list are built.
  size_t built() const { return built_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One piece of the list: the empty text, a heading, a submitted survey, a submission or a
  // closing divider, with the widget that shows it.
  struct Piece {
    enum class Kind { empty, heading, survey, submission, divider } kind;
    QString heading;
    uploads::SubmissionModel submission;
    QWidget* widget = nullptr;
    bool sameAs(const Piece& other) const {
      return kind == other.kind && heading == other.heading && submission == other.submission;
    }
  };
  static std::vector<Piece> pieces(const uploads::UploadedModel& model);
  QWidget* build(const Piece& piece);
  // The scroll area the list is in, watched as it scrolls; none outside one.
  void findView();
  // Builds the next slice while the view nears the end of what is built.
  void buildInView();
  void recheckLater();

  QVBoxLayout* layout_;
  std::optional<uploads::UploadedModel> shown_;
  std::vector<Piece> pieces_;
  size_t built_ = 0;
  // The slices built as the view came near them, after the lines laid out directly.
  std::vector<QWidget*> slices_;
  QPointer<QScrollArea> view_;
  bool recheckPending_ = false;
};

class UploadWarningBanner : public QWidget {
  Q_OBJECT
 public:
  explicit UploadWarningBanner(int slideMs = 400, QWidget* parent = nullptr);
  void setVisibleFlag(bool visible);
  bool collapsed() const { return collapsed_; }
  QToolButton* closeButton() const { return close_; }
  void dismiss();
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QPropertyAnimation* animation() const { return animation_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void slide(bool in);

  bool visible_ = false;
  bool collapsed_ = true;
  QWidget* box_;
  QToolButton* close_;
  QPropertyAnimation* animation_;
};
