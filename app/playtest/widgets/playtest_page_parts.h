#pragma once

// Small pieces the playtest pages share.

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/playtest/playtest_details_state.h"

class QLabel;
class QSize;
class QWidget;

class QVBoxLayout;

namespace playtest_parts {

// A word-wrapped label in `font` and `colour`.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// A word-wrapped label of a text from the service (a name, a status): its longest word does not
// set the page's least width. A name of a thousand characters without a space would otherwise
// make the page as wide as that word; such a word is cut at the label's edge instead.
QLabel* serviceLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// A page area with the spinner in its middle.
QWidget* spinnerArea(QWidget* parent);
// A page area that says what failed, centred, with a row of buttons under the message; the
// first button is the filled one.
struct FailureAction {
  QString label;
  QString objectName;
  std::function<void()> onTap;
};
QWidget* failureArea(const QString& message, const std::vector<FailureAction>& actions, QWidget* parent);
// The maker's logo of a page's app bar, drawn whole within a box of `size` (object name
// "AppBarLogo").
QWidget* appBarLogo(const QSize& size, QWidget* parent);
// Paints `page` on the pages' black background and gives it a margin-less column to fill.
QVBoxLayout* pageColumn(QWidget* page);

// Readings of the session state that several views share.
const PlaytestRequestDetail* request(const PlaytestDetailsState& state);
bool sessionIs(const PlaytestDetailsState& state, SessionType::Value type);
bool typeIs(const PlaytestDetailsState& state, RequestType::Value type);
// The graph's entry of `day`, or null.
const PlaytestDayData* dayData(const PlaytestDetailsState& state, int64_t day);
// The day's survey submission id, "" when none.
std::string surveyId(const PlaytestDetailsState& state, int64_t day);

}  // namespace playtest_parts
