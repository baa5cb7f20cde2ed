#pragma once

// The pieces the genre chooser and the played-games picker share: the page header with its back
// arrow or close icon, the tick row, the chips and the error view with "Retry".

#include <QAbstractButton>
#include <QWidget>
#include <functional>

#include "app/account/account_services.h"

class QLineEdit;
class QScrollArea;

namespace account {

// A tick box and a one-line label; a click, Space or Enter reports a tap. `partial` draws the
// indeterminate mark (a genre with some of its sub-genres chosen).
class TickRow : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Mark { empty, ticked, partial };
  TickRow(const QString& label, Mark mark, QFont font, QWidget* parent = nullptr);
  void setMark(Mark mark);
  Mark mark() const { return mark_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Mark mark_;
};

// A rounded chip: filled and bold when `selected`, outlined otherwise. Clicks toggle nothing by
// themselves; the owner redraws from its state.
class OptionChip : public QAbstractButton {
  Q_OBJECT
 public:
  OptionChip(const QString& label, bool selected, QWidget* parent = nullptr);
  // Redraws it filled or outlined; its size follows the label's weight.
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool selected_;
};

// A chosen game: its name (cut with an ellipsis beyond `maxTextWidth`) and a close icon.
class RemovableChip : public QWidget {
  Q_OBJECT
 public:
  RemovableChip(const QString& label, int maxTextWidth, std::function<void()> onRemove, QWidget* parent = nullptr);
  QAbstractButton* closeButton() const { return close_; }

 private:
  QAbstractButton* close_;
};

// The title row (back arrow at the left, or the close icon at the right) and the line under it.
QWidget* preferencePageHeader(const QString& title, const QString& subtitle, bool withCloseIcon,
                              std::function<void()> onBack, std::function<void()> onClose, QWidget* parent);

// Fills `page` with the theme's page background.
void usePageBackground(QWidget* page);
// A frameless scroll area that lets the page background show through, holding `content`.
QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent);

// Puts every control under `root` in the Tab order in which the page reads, top to bottom: rows
// rebuilt after the page was made would otherwise come after everything made before them.
void tabInReadingOrder(QWidget* root);

// The search field of both pages.
QLineEdit* preferenceSearchBox(const QString& hint, QWidget* parent);

// A failed load: the message in white over "Retry".
QWidget* retryView(const QString& message, std::function<void()> onRetry, QWidget* parent);

// Lays children out left to right, wrapping into new rows.
class FlowWidget : public QWidget {
  Q_OBJECT
 public:
  explicit FlowWidget(int spacing, QWidget* parent = nullptr);
  void addItem(QWidget* child);
  // Takes the item at `index` away; it is deleted once the event loop comes back to it, as it
  // may be the widget at work.
  void removeItem(qsizetype index);
  // Places the children again after one of them changed its size.
  void relayout();
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  int place(int width, bool apply) const;
  int spacing_;
  QList<QWidget*> items_;
};

}  // namespace account

namespace account {

inline constexpr const char* kPreferencesSavedMessage =
    "Your preferences have been saved. We’ll notify you as soon as a playtest matches your gaming profile.";

// The confirmation "Profile Updated!" (green tick, "Done") over the whole window; `afterClosed`
// runs once it has closed, unless `page` is gone by then.
void showPreferencesSaved(const AccountServices& services, QWidget* page, std::function<void()> afterClosed);

}  // namespace account
