#pragma once

// The input controls the screens share: buttons, the text field, the dropdown with its hint,
// the two tick-box lists, the yes/no choice and the date picker. They hold no business state:
// each shows what the caller passes and hands every user action back through a callback.
// The decisions (what the dropdown offers, what a tick reports) live in the plain models at
// the top of this file; the widgets below only paint them and forward input.

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/dialog_helper.h"

class QCalendarWidget;
class QLabel;
class QLineEdit;
class QPainter;

// ---------------------------------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------------------------------

// One option of a tick-box list. The lists flip `selected` on the caller's own objects.
struct Item {
  std::string label;
  bool selected = false;
};
using ItemPtr = std::shared_ptr<Item>;

// One option chip of the profile form (a plain record; nothing here draws it).
struct ChipItem {
  std::string label;
};

// What the dropdown offers and shows. Until the first real pick a placeholder selection (absent,
// empty, the hint itself or not among the items) is shown as the hint, which is then offered
// first; a real pick removes the hint for good.
class DropdownModel {
 public:
  DropdownModel(std::vector<std::string> items, std::optional<std::string> initial, std::string hint);

  // The caller rebuilt the view with new items; the selection is kept.
  void setItems(std::vector<std::string> items);
  // The caller re-created the view with another initial value.
  void setInitial(std::optional<std::string> initial);

  const std::vector<std::string>& offered() const { return offered_; }
  const std::string& selection() const { return selection_; }
  const std::string& hint() const { return hint_; }
  // A real value (shown white) rather than the hint (shown in the hint colour).
  bool selectionIsReal() const { return !selection_.empty() && selection_ != hint_; }
  bool isHintEntry(int index) const;
  int selectedIndex() const;

  // The user picked entry `index`: the text to report, or none when nothing changes.
  std::optional<std::string> pick(int index);

 private:
  void build();

  std::vector<std::string> items_;
  std::string hint_;
  std::string selection_;
  std::vector<std::string> offered_;
};

// What the tick-box lists do with a tap. Each flips flags on the caller's items in place and
// returns what the callback receives.
namespace tick_lists {
// Multi: flips item `index`; returns the selected items in list order.
std::vector<ItemPtr> multiToggle(const std::vector<ItemPtr>& items, size_t index);
// Multi, the box reported its new value.
std::vector<ItemPtr> multiSet(const std::vector<ItemPtr>& items, size_t index, bool value);
// Single: selects exactly item `index` (also when it already is); returns the whole list.
std::vector<ItemPtr> singleSelect(const std::vector<ItemPtr>& items, size_t index);
}  // namespace tick_lists

// The yes/no choice: what a tap reports. The row shows only the value the caller passes back.
namespace yes_no {
inline bool ticked(std::optional<bool> value, bool option) { return value.has_value() && *value == option; }
// A tap on the label reports the option, also when it is already ticked.
inline std::optional<bool> labelTapped(bool option) { return option; }
// The box reports its new state: ticked gives the option, unticked gives none.
inline std::optional<bool> boxChanged(bool option, bool nowTicked) {
  return nowTicked ? std::optional<bool>(option) : std::nullopt;
}
}  // namespace yes_no

// The date picker's range and starting date. Today is the local date; a current date that is
// absent or later than today starts on today.
struct DatePickerSetup {
  QDate first;
  QDate last;
  QDate initial;
  // The date already chosen: the current date when it lies in the range. Nothing else counts as
  // chosen until the tester types or picks one, so today is never taken for an answer.
  std::optional<QDate> chosen;
  // Shown when the typed date is impossible or none was chosen.
  QString invalidText = QStringLiteral("Please enter a valid date");
};
// A date typed day first, "dd/MM/yyyy" (single-digit day and month allowed), within
// [first, last]; none when it is not such a date.
std::optional<QDate> parseTypedDate(const QString& text, const DatePickerSetup& setup);
DatePickerSetup datePickerSetup(std::optional<QDate> current, QDate today);

// ---------------------------------------------------------------------------------------------
// Widgets
// ---------------------------------------------------------------------------------------------

// The fill behind a button: a plain colour, or a vertical gradient from `bottom` to `top`, with
// rounded corners and an optional outline.
struct ButtonDecoration {
  QColor fill;
  QColor gradientBottom;  // invalid: no gradient
  QColor gradientTop;
  QColor border;  // invalid: no outline
  int radius = 4;

  static ButtonDecoration solid(QColor fill, int radius);
  static ButtonDecoration gradient(QColor bottom, QColor top, int radius);
  static ButtonDecoration outlined(QColor border, int radius);
};

// Draws the kit's keyboard-focus ring around `rect`.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius);
// Draws a closed dropdown in `rect` as the kit draws it: the field, `text` cut to fit (white for
// a chosen value, the hint colour for a hint), the chevron (pointing up while open) and the
// focus ring while `focused`.
void paintDropdownField(QPainter& painter, const QRectF& rect, const QString& text, bool isValue, bool open,
                        bool focused);

// A full-width button: the label centred in the medium title style, 8 above and below, with the
// button's icon (setIcon, at iconSize) just before it when one is set. A tap (click, Space or
// Enter) runs the callback; without one it does nothing. No disabled look.
class CustomButton : public QAbstractButton {
  Q_OBJECT
 public:
  CustomButton(std::function<void()> onTap, const QString& label, QColor labelColour = {},
               std::optional<ButtonDecoration> decoration = std::nullopt, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // Dialogs give their buttons a fixed height.
  void setFixedButtonHeight(int height) {
    fixedHeight_ = height;
    updateGeometry();
  }
  void setLabelFont(const QFont& font) {
    labelFont_ = font;
    updateGeometry();
    update();
  }
  // Rows redrawn from a state change their buttons' look in place.
  void setDecoration(const ButtonDecoration& decoration) {
    decoration_ = decoration;
    update();
  }
  const ButtonDecoration& decoration() const { return decoration_; }
  // The label as drawn at the button's width: cut with an ellipsis when it does not fit.
  QString shownLabel() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onTap_;
  QColor labelColour_;
  ButtonDecoration decoration_;
  QFont labelFont_;
  int fixedHeight_ = 0;
};

// A 42-high dark grey button with a white back arrow.
class CustomBackButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CustomBackButton(std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> onTap_;
};

// A single-line text field on a dark fill with its error text underneath. Every edit reports
// the whole text.
class CustomTextFieldWidget : public QWidget {
  Q_OBJECT
 public:
  CustomTextFieldWidget(std::function<void(const QString&)> onChanged, std::optional<QString> errorText,
                        const QString& hint, bool enabled = true, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return edit_; }
  QString text() const;
  void setText(const QString& text);
  void setErrorText(std::optional<QString> errorText);
  std::optional<QString> errorText() const { return error_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void restyle();
  QLineEdit* edit_;
  QLabel* errorLabel_;
  std::optional<QString> error_;
};

// The single-choice dropdown with a hint entry (see DropdownModel).
class CustomDropdownWidget : public QComboBox {
  Q_OBJECT
 public:
  CustomDropdownWidget(std::vector<std::string> items, std::function<void(const std::string&)> onChanged,
                       std::optional<std::string> initial, std::string hint, QWidget* parent = nullptr);

  const DropdownModel& model() const { return model_; }
  bool isOpen() const { return open_; }
  // Picks entry `index` as the user would.
  void pickEntry(int index);
  // Shows `value` as if the view were created anew with it as the initial value; reports
  // nothing.
  void showSelection(const std::optional<std::string>& value);
  // Opens the list right under the field, or right above it when there is more room there,
  // never over the field and never past the edges of the window.
  void showPopup() override;
  void hidePopup() override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  void placePopup();
  DropdownModel model_;
  std::function<void(const std::string&)> onChanged_;
  bool open_ = false;
  bool rebuilding_ = false;
};

// Draws the kit's tick box (the 1.5-times box) in `rect`.
void paintTickBox(QPainter& painter, const QRectF& rect, bool ticked);

// One tick box and its label. A press on the box reports the box's new value; a press on the
// label reports a label tap. Space toggles the box, Enter taps the label, the arrow keys move
// to the neighbouring option.
class TickOption : public QWidget {
  Q_OBJECT
 public:
  TickOption(const QString& label, bool ticked, QWidget* parent = nullptr);
  void setTicked(bool ticked);
  bool isTicked() const { return ticked_; }
  QString label() const { return label_; }
  QRect boxRect() const;
  QRect labelRect() const;
  // Stretch the label to fill the row (single-selection rows).
  void setFillRow(bool fill) {
    fillRow_ = fill;
    updateGeometry();
  }
  QSize sizeHint() const override;

  std::function<void(bool nowTicked)> onBox;
  std::function<void()> onLabel;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString label_;
  bool ticked_;
  bool fillRow_ = false;
};

// What the two tick-box lists share: the caller's items, one TickOption each, and the
// callback.
class TickList : public QWidget {
  Q_OBJECT
 public:
  TickOption* option(size_t index) const { return options_.at(index); }
  // The caller changed its items' flags: show them.
  void refresh();

 protected:
  TickList(std::vector<ItemPtr> items, std::function<void(std::vector<ItemPtr>)> onChanged, QWidget* parent);
  // Shows the items' flags and reports `result`.
  void changed(std::vector<ItemPtr> result);
  std::vector<ItemPtr> items_;
  std::vector<TickOption*> options_;

 private:
  std::function<void(std::vector<ItemPtr>)> onChanged_;
};

// The options side by side in one row that does not scroll; a tap flips an option.
class CheckboxMultiSelection : public TickList {
  Q_OBJECT
 public:
  CheckboxMultiSelection(std::vector<ItemPtr> items, std::function<void(std::vector<ItemPtr>)> onChanged,
                         QWidget* parent = nullptr);
};

// The options one under another; a tap selects exactly one.
class CheckboxSingleSelection : public TickList {
  Q_OBJECT
 public:
  CheckboxSingleSelection(std::vector<ItemPtr> items, std::function<void(std::vector<ItemPtr>)> onChanged,
                          QWidget* parent = nullptr);
};

// "Yes" and "No" with a 20 gap. It shows the value the caller sets, nothing it decides itself.
class YesNoSelectorRow : public QWidget {
  Q_OBJECT
 public:
  YesNoSelectorRow(std::optional<bool> value, std::function<void(std::optional<bool>)> onChanged,
                   QWidget* parent = nullptr);
  void setValue(std::optional<bool> value);
  std::optional<bool> value() const { return value_; }
  TickOption* yesOption() const { return yes_; }
  TickOption* noOption() const { return no_; }

 private:
  std::optional<bool> value_;
  std::function<void(std::optional<bool>)> onChanged_;
  TickOption* yes_;
  TickOption* no_;
};

// The modal date picker over `context`'s window, from 1 January 1900 to today. Completes when
// the picker closes; `onPicked` runs only when a date was chosen.
QCoro::Task<> datePicker(QWidget* context, std::optional<QDate> current, std::function<void(QDate)> onPicked,
                         QString invalidText = {});

// Turns `field` into a read-only date field ("dd/MM/yyyy") that opens the date picker on a
// click or on Enter, starting at the field's date. A picked date is written into the field
// before `onPicked` hears it.
void attachDatePicker(CustomTextFieldWidget* field, std::function<void(QDate)> onPicked, QString invalidText = {});

// The picker dialog itself (datePicker opens one): a field that takes the date typed day first
// and a calendar limited to the setup's range, kept in step. "OK" (Enter) accepts the chosen
// date; an impossible typed date, or none chosen, is refused with the setup's message and the
// dialog stays. "Cancel" (Escape, a tap on the dimmed backdrop) dismisses. Like the other
// dialogs it is a card over its window's dimmed backdrop; present() shows it.
class DatePickerDialog : public KitDialog {
  Q_OBJECT
 public:
  DatePickerDialog(QWidget* parent, const DatePickerSetup& setup);
  QCalendarWidget* calendar() const { return calendar_; }
  QLineEdit* dateInput() const { return typed_; }
  // The refusal shown, or empty.
  QString errorText() const;
  QDate selectedDate() const;
  // OK: accepts the chosen date, or shows why not.
  void tryAccept();

 private:
  void showCalendarDate(QDate date);
  DatePickerSetup setup_;
  QCalendarWidget* calendar_;
  QLineEdit* typed_;
  QLabel* error_;
  std::optional<QDate> chosen_;
  bool settingCalendar_ = false;
};
