/*
 * Turns the playtest state into plain row and group models and keeps the widgets of the uploads
 * tab in step with them. The functions in `uploads` read the state; UploadingUi and UploadedWidget
 * compare the new model with the one shown, return early when they are equal, and otherwise reuse
 * the widgets that still match. Running uploads are updated in place, while the list of finished
 * ones is built in slices as its end nears the view. A retry press passes a debounce before it
 * reaches the hooks. The warning banner stands apart and animates its own box in and out.
 */
#include "app/playtest/widgets/uploads_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/common/display_components.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/common/rows_in_view.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "app/utils/plain_label.h"

namespace uploads {
using namespace common_utils;

namespace {

// Reads a queue field as text whatever its JSON type: a string comes back as it is, a number 42 as
// "42", and a missing or null field, or an entry that is not an object, as an empty string.
std::string textField(const nlohmann::ordered_json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key)) return {};
  const auto& v = entry[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

// The number a text holds, or 0 when it holds none (blank, "abc", "12abc").
double numberOf(const std::string& text) {
  bool ok = false;
  const double v = QString::fromStdString(text).trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0.0;
}

QString statusText(const std::string& queueState) {
  if (queueState == "queued") return "Waiting to upload...";
  if (queueState == "waitingForNetwork") return "Waiting for network...";
  if (queueState == "checking") return "Checking the upload with the service...";
  if (queueState == "paused") return "Upload paused - retrying automatically";
  if (queueState == "failed") return "Upload failed";
  // Also the text for a state not listed above, an empty one included.
  return "Your playtest video is uploading...";
}

}  // namespace

RowModel rowModel(const nlohmann::ordered_json& entry, bool queueProcessing) {
  RowModel m;
  m.path = textField(entry, "path");
  const std::string uniqueId = textField(entry, "uniqueId");
  const auto slash = uniqueId.rfind('/');
  // Only what follows the last slash is shown: "a/b/clip.mp4" gives "clip.mp4", and an id without
  // a slash is shown whole.
  m.fileName = QString::fromStdString(slash == std::string::npos ? uniqueId : uniqueId.substr(slash + 1));
  m.durationLine = "Duration " + QString::fromStdString(textField(entry, "duration"));
  const std::string state = textField(entry, "queueState");
  m.status = statusText(state);
  m.idle = isUploadRowIdle(state);
  m.statusColour = uploadRowLabelColor(state);
  // Retry is hidden while the file is being sent, and while it is queued behind a queue that is
  // working, since its turn will come. A queued row in a queue that is not processing does offer
  // it.
  m.retryVisible = state != "uploading" && !(state == "queued" && queueProcessing);
  // A missing field shows "0%", but a field that is present and null shows an empty text; both
  // give an empty bar.
  std::string progress = entry.is_object() && entry.contains("progress") ? textField(entry, "progress") : "0%";
  m.progressText = QString::fromStdString(progress);
  std::erase(progress, '%');
  // The text keeps what the entry said while the bar is held to its range: "45%" gives 0.45, and
  // "130%" is shown as written with a full bar.
  m.fraction = std::clamp(numberOf(progress) / 100.0, 0.0, 1.0);
  // Every row on its way turns its spinner, a stalled one and one at 100 % waiting for the
  // service's answer included: a still row would read as a frozen upload.
  m.moving = !m.idle;
  m.speedText = QString::fromStdString(formatSpeed(numberOf(textField(entry, "speed"))));
  return m;
}

// Flattens the lists of all keys into one, in the order the JSON holds them. allUploads is
// dereferenced without a test of its own, so isUploadInProgress() may be true only when it is set.
std::vector<RowModel> rowModels(const PlaytestDetailsState& state, bool queueProcessing) {
  std::vector<RowModel> rows;
  if (!state.isUploadInProgress()) return rows;
  for (const auto& [key, list] : state.allUploads->items()) {
    if (!list.is_array()) continue;
    for (const auto& entry : list) rows.push_back(rowModel(entry, queueProcessing));
  }
  return rows;
}

UploadedModel uploadedModel(const PlaytestDetailsState& state) {
  UploadedModel model;
  if (!state.uploadResponse || state.uploadResponse->dataByDay.empty()) {
    // With uploads running but none finished, the model stays empty without the text, so the
    // tester is not told there are no uploads beneath a moving bar.
    model.showEmptyText = !state.isUploadInProgress();
    return model;
  }
  const PlaytestRequestDetail* request =
      state.response && state.response->request ? &*state.response->request : nullptr;
  const SessionType type = request && request->sessionType ? *request->sessionType : SessionType{};
  const bool mock = request && request->isMock.value_or(false);
  for (const auto& [key, day] : state.uploadResponse->dataByDay) {
    GroupModel g;
    // The service's keys and file names are texts from outside: cut as every shown text is.
    if (type == SessionType::multiSession)
      g.heading = "Session " + QString::fromStdString(json_read::cutShown(key));
    else if (type == SessionType::longitudinal)
      g.heading = "Day-" + QString::fromStdString(json_read::cutShown(key));
    g.surveySubmitted = day.surveySubmissionId.has_value();
    g.closingDivider = !mock;
    // Oldest first with the undated last, then shown the other way round. The state is
    // immutable, so the order is worked out on a copy.
    std::vector<Submission> sorted = day.submissions;
    // Two undated submissions compare as equal, which the strict ordering std::stable_sort needs
    // depends on, and the dates are read only once both are known to exist. Walking backwards then
    // shows 10:00, 12:00 and an undated one as undated, 12:00, 10:00; entries that tie appear in
    // the reverse of their stored order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Submission& a, const Submission& b) {
      if (!a.createdAt || !b.createdAt) return a.createdAt.has_value() && !b.createdAt.has_value();
      return *a.createdAt < *b.createdAt;
    });
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
      SubmissionModel s;
      s.fileName = QString::fromStdString(json_read::cutShown(substringAfterLast(it->videoStub.value_or(""))));
      s.durationLine = "Duration: " + QString::fromStdString(formatDuration(it->videoDuration.value_or(0)));
      s.discarded = it->submissionDiscarded.value_or(false);
      if (it->createdAt) s.date = QString::fromStdString(formatDateFromEpoch(it->createdAt->toSecsSinceEpoch()));
      g.submissions.push_back(std::move(s));
    }
    model.groups.push_back(std::move(g));
  }
  return model;
}

// Accepts a path once per window. The insert fails while the path is still in the set, and such a
// refused press neither restarts nor lengthens the window. Each path has its own, so retrying one
// video does not block another.
bool RetryDebounce::accept(const std::string& path) {
  if (!recent_.insert(path).second) return false;
  // The path's previous timer has fired (the path was not in the set): replace it.
  timers_[path] = clock_.singleShot(kWindow, [this, path] { recent_.erase(path); });
  return true;
}

// A mock playtest is reported under one fixed name, even when its request has a project name.
std::string analyticsName(const PlaytestDetailsState& state) {
  if (!state.response || !state.response->request) return "";
  const auto& request = *state.response->request;
  if (request.isMock.value_or(false)) return "mock playtest";
  return request.projectName.value_or("");
}

}  // namespace uploads

namespace {

QLabel* line(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = playtest_parts::label(text, font, colour, parent);
  l->setWordWrap(false);
  return l;
}

// The line is a filled frame one pixel high: the palette colour shows only because
// autoFillBackground is on.
QFrame* divider(QWidget* parent) {
  auto* d = new QFrame(parent);
  d->setFixedHeight(1);
  d->setAutoFillBackground(true);
  QPalette p = d->palette();
  p.setColor(QPalette::Window, kit::colour::fieldBorder());
  d->setPalette(p);
  return d;
}

// A line that does not wrap and is too long for its room ends in an ellipsis; the whole text
// is its tooltip.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    // The text comes from outside, so it is set as plain text and any tags in it appear as typed.
    setTextFormat(Qt::PlainText);
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    setMinimumWidth(0);
    // Ignored makes the layout disregard the text's width. Together with the zero minimum this
    // lets the label shrink below its text, and lets resizeEvent change the text without the label
    // asking for another width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel::setText(text);
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    // Cut from the full text each time, not from the text on show, so widening the label brings
    // the lost letters back.
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    QLabel::resizeEvent(e);
  }

 private:
  QString full_;
};

// A line from outside that may be longer than the list is wide: it never widens the page.
QLabel* elided(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new ElidedLabel(text, parent);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  return l;
}

// Flat icon buttons with the kit's focus ring.
const QString kIconButtonStyle =
    QString(
        "QToolButton { color: white; background: transparent; border: 2px solid transparent; border-radius: 4px;"
        " padding: 1px 4px; } QToolButton:focus { border-color: %1; }")
        .arg(kit::colour::focusRing().name());

// %2 serves both the border and the hover fill.
const QString kRetryButtonStyle =
    QString(
        "QToolButton { color: white; background: %1; border: 1px solid %2; border-radius: 6px; padding: 4px 12px; }"
        " QToolButton:hover { background: %2; } QToolButton:pressed { background: %3; }"
        " QToolButton:focus { border: 2px solid %4; }")
        .arg(kit::colour::fieldFill().name(), kit::colour::purple().name(), kit::colour::deepPurple().name(),
             kit::colour::focusRing().name());

}  // namespace

// `hooks` has been moved from by the time the debounce is made, so the clock is read from hooks_.
// That requires hooks_ to be declared before debounce_ and to hold a clock that is not null. rows_
// has no parent until addLayout hands it to the outer layout.
UploadingUi::UploadingUi(uploads::Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)), debounce_(*hooks_.clock), rows_(new QVBoxLayout) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(12);
  // A line about the recording itself, above the uploads it makes.
  notice_ = plainLabel(QString(), this);
  notice_->setObjectName("recorderNotice");
  notice_->setWordWrap(true);
  notice_->setFont(kit::font::text(12, 500));
  QPalette np = notice_->palette();
  np.setColor(QPalette::WindowText, kit::colour::yellow());
  notice_->setPalette(np);
  notice_->hide();
  outer->addWidget(notice_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(12);
  outer->addLayout(rows_);
}

namespace {

// A row is kept for another list of uploads when it shows the same upload in the same shape: its
// texts, bar and buttons change in place.
bool sameRow(const uploads::RowModel& a, const uploads::RowModel& b) {
  // `moving` counts as shape because buildRow adds the spinner and speed line only to a moving
  // row. Status, progress, speed and the retry button's visibility are left out, as update() can
  // change them on an existing row.
  return a.path == b.path && a.fileName == b.fileName && a.durationLine == b.durationLine && a.moving == b.moving;
}

}  // namespace

// Takes the cheapest of three ways: nothing for equal models, update() on each row when the shapes
// match one for one, and build() otherwise. The analytics name and the notice come before the
// early return because they can change while the rows stay the same.
void UploadingUi::setState(const PlaytestDetailsState& state) {
  analyticsName_ = uploads::analyticsName(state);
  const QString notice = QString::fromStdString(state.recorderNotice);
  if (notice_->text() != notice) notice_->setText(notice);
  notice_->setVisible(!notice.isEmpty());
  std::vector<uploads::RowModel> models = uploads::rowModels(state, hooks_.queueProcessing());
  if (models == shown_) return;
  if (std::equal(models.begin(), models.end(), shown_.begin(), shown_.end(), sameRow)) {
    // Relies on rowWidgets_[i] being the widgets of shown_[i], which build() establishes.
    for (size_t i = 0; i < models.size(); ++i) update(rowWidgets_[i], models[i]);
  } else {
    build(models);
  }
  // Replaced last, since build() looks up the existing rows through the old list.
  shown_ = std::move(models);
}

void UploadingUi::update(const RowWidgets& row, const uploads::RowModel& m) {
  row.status->setText(m.status);
  QPalette sp = row.status->palette();
  sp.setColor(QPalette::WindowText, m.statusColour);
  row.status->setPalette(sp);
  row.retry->setVisible(m.retryVisible);
  // Scaled to the bar's range of 0 to 1000: a fraction of 0.5 becomes 500.
  row.bar->setValue(static_cast<int>(m.fraction * 1000));
  row.progress->setText(m.progressText);
  // Null for an idle row, which was built without a speed line.
  if (row.speed) row.speed->setText(m.speedText);
}

// Matches each new row with the first old one of the same shape that is not yet taken. From A, B
// to B, C this keeps the widgets of B, builds C and deletes A. `kept` stops two identical uploads
// from sharing one widget.
void UploadingUi::build(const std::vector<uploads::RowModel>& models) {
  std::vector<RowWidgets> rows;
  rows.reserve(models.size());
  std::vector<bool> kept(rowWidgets_.size(), false);
  for (const uploads::RowModel& m : models) {
    size_t i = 0;
    while (i < shown_.size() && (kept[i] || !sameRow(shown_[i], m))) ++i;
    if (i < shown_.size()) {
      kept[i] = true;
      rows.push_back(rowWidgets_[i]);
    } else {
      rows.push_back(buildRow(m));
    }
    // A kept row still shows its old figures, so it is refreshed here like a new one.
    update(rows.back(), m);
  }
  for (size_t i = 0; i < rowWidgets_.size(); ++i)
    if (!kept[i]) delete rowWidgets_[i].row;
  // The layout in the order of the new list; the rows it lost went with their widgets.
  while (QLayoutItem* item = rows_->takeAt(0)) delete item;
  // Deleting a layout item leaves its widget alive, so the kept rows come through the clearing and
  // are added again in the new order.
  for (const RowWidgets& r : rows) rows_->addWidget(r.row);
  rowWidgets_ = std::move(rows);
}

// The pointers handed back belong to the row widget: deleting `row` is enough to remove them, and
// they must not be used afterwards.
UploadingUi::RowWidgets UploadingUi::buildRow(const uploads::RowModel& m) {
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  auto* thumb = new NetworkImageView(networkImageProvider(std::nullopt), {80, 80}, 6, ImageFit::cover, {}, row);
  thumb->setFixedSize(80, 80);
  h->addWidget(thumb, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* name = new ElidedLabel(m.fileName, row);
  name->setObjectName("uploadName");
  name->setFont(kit::font::text(14, 600));
  QPalette np = name->palette();
  np.setColor(QPalette::WindowText, kit::colour::white());
  name->setPalette(np);
  column->addWidget(name);
  column->addWidget(line(m.durationLine, kit::font::text(12), kit::colour::lightGrey(), row));
  auto* statusRow = new QHBoxLayout;
  // The state line wraps in a narrow panel rather than losing its end ("retrying automatically").
  auto* status = plainLabel(m.status, row);
  status->setWordWrap(true);
  status->setObjectName("uploadStatus");
  status->setFont(kit::font::text(12, 500));
  statusRow->addWidget(status, 1);
  // A button that reads as one: framed, labelled and big enough to hit.
  auto* retry = new QToolButton(row);
  retry->setObjectName("uploadRetry");
  retry->setText(QString::fromUtf8("\u21BB  Retry"));
  retry->setToolTip("Upload this video again now");
  retry->setAccessibleName("Retry upload");
  retry->setFocusPolicy(Qt::StrongFocus);
  retry->setCursor(Qt::PointingHandCursor);
  retry->setFont(kit::font::text(13, 600));
  retry->setMinimumHeight(30);
  retry->setStyleSheet(kRetryButtonStyle);
  // Copied because `m` belongs to a list that is replaced with the next state. The connection
  // stays right for a reused row, since sameRow requires the same path.
  const std::string path = m.path;
  connect(retry, &QToolButton::clicked, this, [this, path] { onRetryPressed(path); });
  statusRow->addWidget(retry);
  column->addLayout(statusRow);
  auto* progressRow = new QHBoxLayout;
  auto* bar = new QProgressBar(row);
  bar->setRange(0, 1000);
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  bar->setStyleSheet(
      "QProgressBar { background: #515151; border: none; border-radius: 3px; }"
      "QProgressBar::chunk { background: white; border-radius: 3px; }");
  progressRow->addWidget(bar, 1);
  auto* progress = line(m.progressText, kit::font::text(12), kit::colour::white(), row);
  // As wide as the widest figure, so every row's bar ends at the same place.
  progress->setFixedWidth(progress->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 2);
  progress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  progressRow->addWidget(progress);
  column->addLayout(progressRow);
  QLabel* speed = nullptr;
  // A row that starts or stops moving is rebuilt rather than updated, so this choice holds for the
  // row's whole life.
  if (m.moving) {
    auto* speedRow = new QHBoxLayout;
    auto* spinner = new CustomLoadingIndicator(row);
    spinner->setColour(kit::colour::red());
    spinner->setFixedSize(16, 16);
    speedRow->addWidget(spinner);
    speed = line(m.speedText, kit::font::text(12), kit::colour::red(), row);
    speed->setObjectName("uploadSpeed");
    speedRow->addWidget(speed, 1);
    column->addLayout(speedRow);
  }
  h->addLayout(column, 1);
  return {row, status, retry, bar, progress, speed};
}

// Follows the layout and so gives the buttons in the order shown. They are found by the object
// name set in buildRow, and the two have to stay the same.
std::vector<QToolButton*> UploadingUi::retryButtons() const {
  std::vector<QToolButton*> buttons;
  for (int i = 0; i < rows_->count(); ++i)
    if (QWidget* row = rows_->itemAt(i)->widget()) buttons.push_back(row->findChild<QToolButton*>("uploadRetry"));
  return buttons;
}

void UploadingUi::onRetryPressed(const std::string& path) {
  // Checked before anything else, so a repeated press within the window is neither counted nor
  // sent.
  if (!debounce_.accept(path)) return;
  hooks_.trackRetry(analyticsName_);
  hooks_.retry(path);
}

UploadedWidget::UploadedWidget(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
}

// Keeps one rule that the scrolling code builds on: the first built_ entries of pieces_ have
// widgets and the rest have none yet. Widgets of matching pieces move to the new list, so a small
// change does not rebuild what is on screen.
void UploadedWidget::setState(const PlaytestDetailsState& state) {
  uploads::UploadedModel next = uploads::uploadedModel(state);
  if (shown_ == next) return;
  // The pieces are made before `next` is moved into shown_.
  std::vector<Piece> wanted = pieces(next);
  shown_ = std::move(next);
  findView();
  // As many lines as were built before (what the tester has scrolled through), at least a
  // slice; the rest as the view comes near them.
  const size_t count = std::min(wanted.size(), std::max(built_, RowsInView::kRowSlice));
  std::vector<bool> kept(built_, false);
  // Lines keep their order from one list to the next: the search for a line goes on from
  // where the one before it was found, so a long list is matched in one pass.
  size_t from = 0;
  for (size_t w = 0; w < count; ++w) {
    Piece& piece = wanted[w];
    size_t found = built_;
    // The search wraps around, so a line that changed its place is still found. From A, B, C to B,
    // C, D: B is found on the second look, C on the first, and D after all three have been tried,
    // so it is built. With nothing built yet the loop does not run, and the modulo by zero is not
    // reached.
    for (size_t k = 0; k < built_; ++k) {
      const size_t i = (from + k) % built_;
      if (!kept[i] && pieces_[i].sameAs(piece)) {
        found = i;
        break;
      }
    }
    if (found < built_) {
      kept[found] = true;
      piece.widget = pieces_[found].widget;
      from = found + 1;
    } else {
      piece.widget = build(piece);
    }
  }
  for (size_t i = 0; i < built_; ++i)
    if (!kept[i]) delete pieces_[i].widget;
  while (QLayoutItem* item = layout_->takeAt(0)) delete item;
  // Adding a line makes it a child of this widget and takes it out of the slice that held it.
  // Deleting the slices before this loop would destroy the reused lines with them.
  for (size_t w = 0; w < count; ++w) layout_->addWidget(wanted[w].widget);
  // The lines of the slices built while scrolling are the list's own now.
  qDeleteAll(slices_);
  slices_.clear();
  pieces_ = std::move(wanted);
  built_ = count;
  if (built_ < pieces_.size()) recheckLater();
}

// Called again on each state and on show, because the widget may be put into a scroll area after
// it is made. Once an area is found the early return keeps the signals from being connected twice.
void UploadedWidget::findView() {
  if (view_) return;
  for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p)) {
      view_ = area;
      connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &UploadedWidget::buildInView);
      connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &UploadedWidget::buildInView);
      area->viewport()->installEventFilter(this);
      return;
    }
  }
}

// buildInView does nothing while the widget is hidden, so what was put off until now is looked at
// again here.
void UploadedWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  findView();
  recheckLater();
}

bool UploadedWidget::eventFilter(QObject* watched, QEvent* event) {
  // A taller viewport can bring the end of the list near without any scrolling. The event is only
  // observed and goes on to the viewport.
  if (event->type() == QEvent::Resize) recheckLater();
  return QWidget::eventFilter(watched, event);
}

// Adds at most one slice a call and then asks for another look, so a tall view is filled over
// several turns of the event loop instead of in one long pass.
void UploadedWidget::buildInView() {
  if (built_ >= pieces_.size() || !view_ || !isVisible()) return;
  // Lines just added have no place until the list is laid out again.
  if (!layout_->geometry().isValid()) {
    recheckLater();
    return;
  }
  // Nothing is queued when the end is still far off; the next scroll, range change, resize or new
  // state starts the check again.
  if (!RowsInView::endNearsView(this, rect(), view_, false)) return;
  // A slice is a widget of its own: laying the list out again then asks each slice for its
  // size, not each of thousands of lines.
  auto* slice = new QWidget(this);
  auto* lines = new QVBoxLayout(slice);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(layout_->spacing());
  // The last slice may be short: if a slice were 50 lines, 120 pieces with 100 built would end at
  // 120.
  const size_t end = std::min(pieces_.size(), built_ + RowsInView::kRowSlice);
  for (; built_ < end; ++built_) {
    // build() makes the line a child of this widget, and adding it to the slice's layout moves it
    // there.
    pieces_[built_].widget = build(pieces_[built_]);
    lines->addWidget(pieces_[built_].widget);
  }
  layout_->addWidget(slice);
  slices_.push_back(slice);
  if (built_ < pieces_.size()) recheckLater();
}

void UploadedWidget::recheckLater() {
  // The scroll range follows once the new lines are laid out: look again then.
  if (recheckPending_) return;
  recheckPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the call, so that buildInView can ask for the next look itself.
    recheckPending_ = false;
    buildInView();
  });
}

// Flattens the groups into the list's lines in display order: heading, survey, submissions,
// divider. No widget is made here, so even a long list can be laid out as pieces and compared
// before anything is built.
std::vector<UploadedWidget::Piece> UploadedWidget::pieces(const uploads::UploadedModel& model) {
  using Kind = Piece::Kind;
  std::vector<Piece> out;
  if (model.showEmptyText) {
    out.push_back({Kind::empty, {}, {}});
    return out;
  }
  for (const uploads::GroupModel& g : model.groups) {
    if (!g.heading.isEmpty()) out.push_back({Kind::heading, g.heading, {}});
    if (g.surveySubmitted) out.push_back({Kind::survey, {}, {}});
    for (const uploads::SubmissionModel& s : g.submissions) out.push_back({Kind::submission, {}, s});
    if (g.closingDivider) out.push_back({Kind::divider, {}, {}});
  }
  return out;
}

// Returns exactly one widget for a piece, however many lines it shows, so setState can keep, move
// or delete the piece through a single pointer.
QWidget* UploadedWidget::build(const Piece& piece) {
  using Kind = Piece::Kind;
  switch (piece.kind) {
    case Kind::empty: {
      auto* empty = line(uploads::kNoUploads, kit::font::text(14), kit::colour::grey(), this);
      empty->setAlignment(Qt::AlignCenter);
      return empty;
    }
    case Kind::heading:
      // The heading holds a key from the service, so it is cut to the width rather than allowed to
      // widen the page.
      return elided(piece.heading, kit::font::display(18), kit::colour::white(), this);
    case Kind::divider:
      return divider(this);
    case Kind::survey:
    case Kind::submission:
      break;
  }
  // Several lines, spaced as the list spaces its pieces.
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(layout_->spacing());
  if (piece.kind == Kind::survey) {
    column->addWidget(line("Survey", kit::font::text(14, 600), kit::colour::white(), box));
    column->addWidget(line("Submitted", kit::font::text(12), kit::colour::lightGrey(), box));
    return box;
  }
  const uploads::SubmissionModel& s = piece.submission;
  column->addWidget(divider(box));
  column->addWidget(elided(s.fileName, kit::font::text(14, 600), kit::colour::white(), box));
  column->addWidget(line(s.durationLine, kit::font::text(12), kit::colour::lightGrey(), box));
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(line(s.discarded ? "Discarded" : "Uploaded", kit::font::text(12, 500),
                            s.discarded ? kit::colour::red() : kit::colour::lightGrey(), box));
  statusRow->addStretch();
  statusRow->addWidget(line(s.date, kit::font::text(12), kit::colour::lightGrey(), box));
  column->addLayout(statusRow);
  return box;
}

// The box sits in no layout, which leaves the animation free to move it; the banner therefore
// sizes it by hand and clips it as its parent. Both the button and the animation are built from
// box_, so box_ has to be declared before them.
UploadWarningBanner::UploadWarningBanner(int slideMs, QWidget* parent)
    : QWidget(parent),
      box_(new QWidget(this)),
      close_(new QToolButton(box_)),
      animation_(new QPropertyAnimation(box_, "pos", this)) {
  box_->setObjectName("uploadWarningBox");
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet(QString("#uploadWarningBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                          .arg(kit::colour::dialogCard().name(), kit::colour::red().name()));
  auto* h = new QHBoxLayout(box_);
  h->setContentsMargins(12, 10, 8, 10);
  auto* icon = line(QString::fromUtf8("\u26A0"), kit::font::text(18), kit::colour::yellow(), box_);
  h->addWidget(icon, 0, Qt::AlignTop);
  auto* text = playtest_parts::label(uploads::kWarning, kit::font::text(13), kit::colour::white(), box_);
  h->addWidget(text, 1);
  close_->setText(QString::fromUtf8("\u2715"));
  close_->setAccessibleName("Dismiss upload warning");
  close_->setFocusPolicy(Qt::StrongFocus);
  close_->setStyleSheet(kIconButtonStyle);
  h->addWidget(close_, 0, Qt::AlignTop);
  connect(close_, &QToolButton::clicked, this, &UploadWarningBanner::dismiss);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  animation_->setDuration(slideMs);
  animation_->setEasingCurve(QEasingCurve::InOutCubic);
  connect(animation_, &QPropertyAnimation::finished, this, [this] {
    // The space is given up only when the slide out has ended, so the box stays visible on its
    // way. After a slide in nothing is left to do.
    if (animation_->direction() == QAbstractAnimation::Backward) {
      collapsed_ = true;
      updateGeometry();
      hide();
    }
  });
  hide();
}

QSize UploadWarningBanner::sizeHint() const { return collapsed_ ? QSize(0, 0) : box_->sizeHint(); }

int UploadWarningBanner::heightForWidth(int width) const {
  return collapsed_ ? 0 : box_->layout()->totalHeightForWidth(width);
}

void UploadWarningBanner::resizeEvent(QResizeEvent*) {
  box_->resize(width(), heightForWidth(width()));
  // During a slide the animation owns the position, and moving the box here would make it jump.
  if (animation_->state() != QAbstractAnimation::Running) box_->move(0, 0);
}

// Both directions use the same end points, and sliding out plays them backwards. For a height of
// 40 the box starts at y 60, below the banner's lower edge and so out of sight, and ends at 0.
void UploadWarningBanner::slide(bool in) {
  const int h = heightForWidth(width());
  box_->setGeometry(0, box_->y(), width(), h);
  animation_->setStartValue(QPoint(0, h + h / 2));
  animation_->setEndValue(QPoint(0, 0));
  animation_->setDirection(in ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
  // A slide already running is only turned round by the new direction and goes on from where the
  // box is, rather than starting over.
  if (animation_->state() != QAbstractAnimation::Running) animation_->start();
}

void UploadWarningBanner::setVisibleFlag(bool visible) {
  // Repeating the same flag does nothing, so a banner the tester has dismissed stays closed until
  // the flag has gone to false and back to true.
  if (visible == visible_) return;
  visible_ = visible;
  if (visible) {
    // Has to be cleared before the slide, as heightForWidth gives 0 while collapsed and the box
    // would have no height.
    collapsed_ = false;
    updateGeometry();
    show();
    slide(true);
  } else if (!collapsed_) {
    slide(false);
  }
}

// Leaves visible_ as it is, which is how setVisibleFlag can tell a dismissed banner from one that
// was not asked for.
void UploadWarningBanner::dismiss() {
  if (!collapsed_) slide(false);
}
