/*
 * Builds the banner at the head of a playtest's screens from the current state. setState boils the
 * state down to a Content, compares it with the one last shown, and on a difference throws the
 * child widgets away and builds new ones. The banner stores no pointers to those children; clicks
 * on the concept test tag reach it through eventFilter, which opens the explaining sheet.
 */
#include "app/playtest/widgets/request_details_banner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

RequestDetailsBanner::RequestDetailsBanner(QString sourcePage, QWidget* parent, NetworkImageCache* images)
    : QWidget(parent), sourcePage_(std::move(sourcePage)), images_(images) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

bool RequestDetailsBanner::eventFilter(QObject* watched, QEvent* event) {
  if (watched->objectName() == "conceptTestTag" && event->type() == QEvent::MouseButtonRelease) {
    DialogHelper::showConceptTestingBottomSheet(this);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void RequestDetailsBanner::setState(const PlaytestDetailsState& s) {
  // Null until the response carries a request; the fields read from it below then come out empty,
  // and screener false.
  const auto* r = s.response && s.response->request ? &*s.response->request : nullptr;
  Content content;
  content.screener = r && r->requestType && r->requestType->value == RequestType::screener;
  content.image = r && r->game ? r->game->image : std::nullopt;
  content.project = QString::fromStdString(r ? r->projectName.value_or("") : "");
  content.game = QString::fromStdString(r && r->game ? r->game->name.value_or("") : "");
  content.genre = QString::fromStdString(
      r && r->genres && !r->genres->empty() ? common_utils::formatGenreTitle(r->genres->front()) : "");
  content.tags = details::tags(s);
  content.minutes = details::playDuration(s);
  // The screen renders on every progress report of an upload; the banner rarely changes.
  if (shown_ == content) return;
  // Before the first call shown_ is an empty optional, which equals no Content, so the first state
  // builds the banner even when it has nothing to show.
  shown_ = content;

  // The old layout has to go first, as Qt refuses a second one on the same widget. Deleting it
  // leaves the widgets alive, since they are children of the banner, so the next line deletes
  // those.
  delete layout();
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const bool screener = content.screener;
  auto* image = new NetworkImageView(networkImageProvider(content.image), {94, 94}, 8, ImageFit::cover,
                                     kDefaultGameImage, this, images_);
  image->setFixedSize(94, 94);
  row->addWidget(image, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* project = playtest_parts::serviceLabel(content.project, kit::font::text(12, 700), kit::colour::white(), this);
  // Room for two lines of text: at a line spacing of 15 the limit is 32 pixels.
  project->setMaximumHeight(project->fontMetrics().lineSpacing() * 2 + 2);
  column->addWidget(project);
  if (!screener) {
    column->addWidget(playtest_parts::serviceLabel(content.game, kit::font::text(16, 700), kit::colour::white(), this));
    column->addWidget(playtest_parts::serviceLabel(content.genre, kit::font::text(12, 700), kit::colour::grey(), this));
  }
  const QStringList& tagTexts = content.tags;
  if (!tagTexts.isEmpty()) {
    auto* tagRow = new QHBoxLayout;
    tagRow->setSpacing(4);
    for (const QString& t : tagTexts) {
      auto* tag = new PlaytestTag(t, this);
      if (t == "Concept Test" && sourcePage_ == "PlaytestDetailsPage") {
        tag->setObjectName("conceptTestTag");
        tag->setCursor(Qt::PointingHandCursor);
        tag->installEventFilter(this);
      }
      tagRow->addWidget(tag);
    }
    tagRow->addStretch();
    column->addLayout(tagRow);
  }
  const QString& minutes = content.minutes;
  if (!minutes.isEmpty()) {
    // The duration is escaped because this line is rich text, where a "<" in it would be read as
    // markup.
    auto* line = playtest_parts::label(QString("Play Duration <span style=\"color:%1\">%2</span>")
                                           .arg(kit::colour::lilac().name(), minutes.toHtmlEscaped()),
                                       kit::font::text(14, 700), kit::colour::white(), this);
    line->setTextFormat(Qt::RichText);
    column->addWidget(line);
  }
  column->addStretch();
  row->addLayout(column, 1);
  row->setAlignment(column, screener ? Qt::AlignTop : Qt::AlignVCenter);
}
