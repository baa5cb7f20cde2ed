/*
 * Builds the labels and page areas that the playtest views share, and reads common facts out of
 * the session state. Most of the work is in ServiceLabel, which lays out its own text: its height
 * and its painting both go through lines(), so they break the text by the same rules. The state
 * readers share request() or look up a day by its number written as text, and answer null, false
 * or an empty string when a part of the state is absent.
 */
#include "app/playtest/widgets/playtest_page_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace playtest_parts {

namespace {

// A label of a text from the service, as narrow as its room however long its longest word.
// Wrapped, it breaks inside a word only where the word alone is wider than the label, and ends
// its last line in "…" when its maximum height holds fewer lines than the text needs; on one
// line, it ends the line in "…" where the text is wider than the label.
class ServiceLabel : public PlainLabel {
 public:
  using PlainLabel::PlainLabel;
  // A least width of zero lets a layout squeeze the label below its longest word; the height still
  // comes from the base class.
  QSize minimumSizeHint() const override { return {0, PlainLabel::minimumSizeHint().height()}; }
  // At most forty characters wide: a layout that holds the label to its hint's height (the
  // request banner does) still leaves a long text the lines it needs in any wider room.
  QSize sizeHint() const override {
    // The cap counts average characters plus the margins. With an average of 7 pixels and no
    // margins it is 280: a text 120 wide keeps its 120, one 900 wide asks for 280 and the height
    // its wrapped lines need there.
    const QSize natural = PlainLabel::sizeHint();
    const int width = std::min(natural.width(), 40 * fontMetrics().averageCharWidth() + around().width());
    return {width, wordWrap() ? heightForWidth(width) : natural.height()};
  }
  // The margins are taken off before the text is wrapped and added back to the height. A maximum
  // height set on the label caps the result, and paintEvent() then ends the text in "…" where
  // lines are left over.
  int heightForWidth(int width) const override {
    if (!wordWrap()) return PlainLabel::heightForWidth(width);
    return std::min(lines(width - around().width()).height + around().height(), maximumHeight());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    // Must take off the same margins as around(), or the text would wrap at another width here
    // than the one its height was worked out for.
    const QRect room = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    // Only the horizontal part goes to the text drawing, mirrored for right-to-left layouts. The
    // vertical part is applied by hand below, as it depends on how many lines fit.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    if (!wordWrap()) {
      p.drawText(room, horizontal | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
      return;
    }
    // Laid out afresh on each paint, so a changed text, font or width cannot leave an old layout
    // behind.
    const Lines l = lines(room.width());
    int shown = 0, height = 0;
    // Counts the lines that fit whole, but takes the first one even if it is taller than the room,
    // so something is drawn. With lines of 20 in a room of 50, two fit (40) and the third would
    // need 60, so shown is 2.
    while (shown < l.layout->lineCount() && (shown == 0 || height + l.layout->lineAt(shown).height() <= room.height()))
      height += int(std::ceil(l.layout->lineAt(shown++).height()));
    // Vertical alignment as QLabel's own.
    int top = room.top();
    // The lower bound of zero keeps a text taller than the room starting at the top instead of
    // above it.
    if (alignment() & Qt::AlignVCenter) top += std::max(0, (room.height() - height) / 2);
    if (alignment() & Qt::AlignBottom) top += std::max(0, room.height() - height);
    const QPointF at(room.left(), top);
    // Stops before the last visible line, which is drawn separately because it may have to stand
    // for the rest of the text.
    for (int i = 0; i + 1 < shown; ++i) l.layout->lineAt(i).draw(&p, at);
    const QTextLine last = l.layout->lineAt(shown - 1);
    if (shown == l.layout->lineCount()) {
      last.draw(&p, at);
    } else {
      const QRectF line(room.left(), top + last.y(), room.width(), last.height());
      // The elided text starts at the last visible line and runs to the end of the whole text, so
      // that the "…" falls at the right edge and not at a word break. The start index fits text()
      // because lines() cuts characters only from the end. simplified() turns line breaks into
      // spaces, keeping the rest on one line.
      p.drawText(line, horizontal | Qt::AlignVCenter,
                 fontMetrics().elidedText(text().mid(last.textStart()).simplified(), Qt::ElideRight, room.width()));
    }
  }

 private:
  // A QTextLine only points into its QTextLayout, and a layout cannot be copied. The shared
  // pointer lets the result be returned by value while its lines stay usable.
  struct Lines {
    std::shared_ptr<QTextLayout> layout;
    int height = 0;
  };
  QSize around() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 2 * margin(), m.top() + m.bottom() + 2 * margin()};
  }
  Lines lines(int width) const {
    // Spaces at the end take no room, as in a label's own lines: a right-aligned "3 Days " ends
    // at the edge.
    QString shown = text();
    while (!shown.isEmpty() && shown.back().isSpace()) shown.chop(1);
    Lines l{std::make_shared<QTextLayout>(shown, font()), 0};
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask);
    // Breaks between words where possible and inside a word only when it does not fit on a line by
    // itself.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    l.layout->setTextOption(option);
    qreal y = 0;
    l.layout->beginLayout();
    // QTextLayout hands out lines between beginLayout() and endLayout() until one is invalid. Each
    // line needs its width before its height is known, and its position is the sum of the heights
    // above it.
    for (QTextLine line = l.layout->createLine(); line.isValid(); line = l.layout->createLine()) {
      // A label narrower than its margins would give a zero or negative width, so at least one
      // pixel is used.
      line.setLineWidth(std::max(width, 1));
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    l.layout->endLayout();
    l.height = int(std::ceil(y));
    return l;
  }
};

// The colour goes into the palette's WindowText role, which is the role a label paints its text
// with and the one ServiceLabel reads in paintEvent(). Wrapping is on for every label made here; a
// caller that wants one line turns it off afterwards.
QLabel* styled(QLabel* l, const QFont& font, const QColor& colour) {
  l->setFont(font);
  l->setWordWrap(true);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  return l;
}

}  // namespace

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  return styled(plainLabel(text, parent), font, colour);
}

QLabel* serviceLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  return styled(new ServiceLabel(text, parent), font, colour);
}

QWidget* appBarLogo(const QSize& size, QWidget* parent) {
  auto* logo = new NetworkImageView({ImageSource::Kind::asset, "assets/images/ic_vorla.svg"}, size, 0,
                                    ImageFit::contain, {}, parent);
  logo->setObjectName("AppBarLogo");
  logo->setFixedSize(size);
  return logo;
}

// Without the auto-fill a child widget would not paint its palette's Window colour. The column is
// installed as the page's layout, so the page must not have one already.
QVBoxLayout* pageColumn(QWidget* page) {
  page->setAutoFillBackground(true);
  QPalette p = page->palette();
  p.setColor(QPalette::Window, kit::colour::black());
  page->setPalette(p);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

QWidget* spinnerArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* centred = new QVBoxLayout(area);
  centred->addStretch();
  centred->addWidget(new CustomLoadingIndicator(area), 0, Qt::AlignHCenter);
  centred->addStretch();
  return area;
}

// The stretches above and below centre the message and buttons as one group. With no actions, only
// the message is shown.
QWidget* failureArea(const QString& message, const std::vector<FailureAction>& actions, QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(24, 24, 24, 24);
  column->addStretch();
  auto* text = label(message, kit::font::text(16, 500), kit::colour::errorText(), area);
  text->setObjectName("failureMessage");
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  column->addSpacing(16);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kit::size::yesNoGap);
  buttons->addStretch();
  for (size_t i = 0; i < actions.size(); ++i) {
    // The first action passes no decoration and so gets the button's default look; the later ones
    // are outlined to stand back behind it.
    const auto decoration =
        i == 0 ? std::nullopt
               : std::optional(ButtonDecoration::outlined(kit::colour::purple(), kit::size::buttonRadius));
    auto* button = new CustomButton(actions[i].onTap, actions[i].label, kit::colour::white(), decoration, area);
    button->setObjectName(actions[i].objectName);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setMinimumWidth(140);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  column->addLayout(buttons);
  column->addStretch();
  return area;
}

// The pointer leads into the state itself, so it is valid only while that state lives unchanged.
const PlaytestRequestDetail* request(const PlaytestDetailsState& s) {
  return s.response && s.response->request ? &*s.response->request : nullptr;
}

// False also when the type is not known, so a false answer does not mean that some other type is
// set.
bool sessionIs(const PlaytestDetailsState& s, SessionType::Value type) {
  const auto* r = request(s);
  return r && r->sessionType && r->sessionType->value == type;
}

bool typeIs(const PlaytestDetailsState& s, RequestType::Value type) {
  const auto* r = request(s);
  return r && r->requestType && r->requestType->value == type;
}

const PlaytestDayData* dayData(const PlaytestDetailsState& s, int64_t day) {
  if (!s.graphResponse || !s.graphResponse->dayWise) return nullptr;
  // The graph's days are keyed by text, so day 3 matches "3" but not "03". The first entry with
  // the key is taken.
  const std::string key = std::to_string(day);
  for (const auto& [k, d] : *s.graphResponse->dayWise)
    if (k == key) return &d;
  return nullptr;
}

// The empty string covers three cases alike: no upload response, no entry for the day, and an
// entry without an id.
std::string surveyId(const PlaytestDetailsState& s, int64_t day) {
  if (!s.uploadResponse) return "";
  const SurveyData* d = s.uploadResponse->day(std::to_string(day));
  return d ? d->surveySubmissionId.value_or("") : "";
}

}  // namespace playtest_parts
