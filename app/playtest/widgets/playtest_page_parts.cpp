#include "app/playtest/widgets/playtest_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace playtest_parts {

namespace {

class ServiceLabel : public PlainLabel {
 public:
  using PlainLabel::PlainLabel;
  QSize minimumSizeHint() const override { return {0, PlainLabel::minimumSizeHint().height()}; }
};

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

const PlaytestRequestDetail* request(const PlaytestDetailsState& s) {
  return s.response && s.response->request ? &*s.response->request : nullptr;
}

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
  const std::string key = std::to_string(day);
  for (const auto& [k, d] : *s.graphResponse->dayWise)
    if (k == key) return &d;
  return nullptr;
}

std::string surveyId(const PlaytestDetailsState& s, int64_t day) {
  if (!s.uploadResponse) return "";
  const SurveyData* d = s.uploadResponse->day(std::to_string(day));
  return d ? d->surveySubmissionId.value_or("") : "";
}

}  // namespace playtest_parts
