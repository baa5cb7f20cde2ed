#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QAbstractItemView>
#include <QToolButton>
#include <cmath>

#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"

using Strings = std::vector<std::string>;

namespace {

std::vector<ItemPtr> items(std::initializer_list<std::pair<const char*, bool>> list) {
  std::vector<ItemPtr> out;
  for (auto [label, selected] : list) out.push_back(std::make_shared<Item>(Item{label, selected}));
  return out;
}

Strings labels(const std::vector<ItemPtr>& list) {
  Strings out;
  for (const auto& i : list) out.push_back(i->label);
  return out;
}

// Shows the box's window and opens its list as a click would; the list's own window.
QWidget* openedList(QWidget& window, CustomDropdownWidget* box) {
  window.show();
  QApplication::processEvents();
  box->showPopup();
  QApplication::processEvents();
  return box->view()->window();
}

}  // namespace

TEST(DropdownModel, OffersTheHintOnlyUntilARealPick) {
  struct Case {
    const char* name;
    std::optional<std::string> initial;
    Strings offered;
    std::string shown;
    bool real;
  };
  const Strings items{"India", "Japan"};
  const Case cases[] = {
      {"absent", std::nullopt, {"Country", "India", "Japan"}, "Country", false},
      {"empty", std::string(""), {"Country", "India", "Japan"}, "Country", false},
      {"the hint", std::string("Country"), {"Country", "India", "Japan"}, "Country", false},
      {"not among the items", std::string("Peru"), {"Country", "India", "Japan"}, "Country", false},
      {"among the items", std::string("Japan"), {"India", "Japan"}, "Japan", true},
  };
  for (const auto& c : cases) {
    DropdownModel m(items, c.initial, "Country");
    EXPECT_EQ(m.offered(), c.offered) << c.name;
    EXPECT_EQ(m.selection(), c.shown) << c.name;
    EXPECT_EQ(m.selectionIsReal(), c.real) << c.name;
  }
}

TEST(DropdownModel, PickingTheHintReportsNothingAndAPickRemovesTheHint) {
  DropdownModel m({"India", "Japan"}, std::string("Peru"), "Country");
  EXPECT_EQ(m.pick(0), std::nullopt);
  EXPECT_EQ(m.selection(), "Country");
  EXPECT_EQ(m.pick(2), std::optional<std::string>("Japan"));
  EXPECT_EQ(m.offered(), (Strings{"India", "Japan"}));
  EXPECT_TRUE(m.selectionIsReal());
  // The caller rebuilds with new items: the hint stays gone while the pick is among them.
  m.setItems({"Japan", "Korea"});
  EXPECT_EQ(m.offered(), (Strings{"Japan", "Korea"}));
}

TEST(CustomDropdownWidget, ReportsRealPicksOnly) {
  Strings reported;
  CustomDropdownWidget w(
      {"India", "Japan"}, [&](const std::string& s) { reported.push_back(s); }, std::nullopt, "Country");
  ASSERT_EQ(w.count(), 3);
  w.pickEntry(0);
  EXPECT_TRUE(reported.empty());
  w.pickEntry(1);
  EXPECT_EQ(reported, (Strings{"India"}));
  EXPECT_EQ(w.count(), 2);
  EXPECT_EQ(w.currentText(), "India");
}

TEST(TickLists, MultiReportsSelectedInListOrderAndChangesTheCallersItems) {
  auto list = items({{"PC", false}, {"Console", true}, {"Mobile", false}});
  EXPECT_EQ(labels(tick_lists::multiToggle(list, 2)), (Strings{"Console", "Mobile"}));
  EXPECT_TRUE(list[2]->selected);
  EXPECT_EQ(labels(tick_lists::multiToggle(list, 2)), (Strings{"Console"}));
  EXPECT_EQ(labels(tick_lists::multiSet(list, 1, false)), Strings{});
}

TEST(TickLists, SingleKeepsTheTappedItemSelected) {
  auto list = items({{"A", false}, {"B", true}});
  auto all = tick_lists::singleSelect(list, 1);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_FALSE(list[0]->selected);
  EXPECT_TRUE(list[1]->selected);
  tick_lists::singleSelect(list, 0);
  EXPECT_TRUE(list[0]->selected);
  EXPECT_FALSE(list[1]->selected);
}

TEST(CheckboxMultiSelection, TickThenUntickReportsEmpty) {
  auto list = items({{"PC", false}, {"Console", false}});
  std::vector<Strings> reports;
  CheckboxMultiSelection w(list, [&](std::vector<ItemPtr> chosen) { reports.push_back(labels(chosen)); });
  w.resize(400, 40);
  w.show();
  TickOption* pc = w.option(0);
  QTest::mouseClick(pc, Qt::LeftButton, {}, pc->boxRect().center());
  QTest::mouseClick(pc, Qt::LeftButton, {}, pc->labelRect().center());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (Strings{"PC"}));
  EXPECT_EQ(reports[1], Strings{});
  EXPECT_FALSE(pc->isTicked());
}

TEST(CheckboxSingleSelection, KeyboardSelectsAndArrowsMoveFocus) {
  auto list = items({{"Beginner", false}, {"Expert", false}});
  int calls = 0;
  CheckboxSingleSelection w(list, [&](std::vector<ItemPtr>) { ++calls; });
  w.resize(300, 100);
  w.show();
  QApplication::setActiveWindow(&w);
  w.option(0)->setFocus();
  QTest::keyClick(w.option(0), Qt::Key_Space);
  EXPECT_TRUE(list[0]->selected);
  QTest::keyClick(w.option(0), Qt::Key_Down);
  EXPECT_TRUE(w.option(1)->hasFocus());
  // Re-selecting the selected item keeps it selected and still reports.
  QTest::keyClick(w.option(0), Qt::Key_Return);
  EXPECT_TRUE(list[0]->selected);
  EXPECT_EQ(calls, 2);
}

TEST(YesNoSelectorRow, LabelReportsItsValueAndUntickingReportsNone) {
  std::vector<std::optional<bool>> reports;
  YesNoSelectorRow row(true, [&](std::optional<bool> v) { reports.push_back(v); });
  row.resize(300, 40);
  row.show();
  TickOption* yes = row.yesOption();
  EXPECT_TRUE(yes->isTicked());
  EXPECT_FALSE(row.noOption()->isTicked());
  QTest::mouseClick(yes, Qt::LeftButton, {}, yes->labelRect().center());
  QTest::mouseClick(yes, Qt::LeftButton, {}, yes->boxRect().center());
  QTest::mouseClick(row.noOption(), Qt::LeftButton, {}, row.noOption()->boxRect().center());
  EXPECT_EQ(reports, (std::vector<std::optional<bool>>{true, std::nullopt, false}));
  // The row shows what the caller passes back, not what it reported.
  EXPECT_TRUE(yes->isTicked());
  row.setValue(std::nullopt);
  EXPECT_FALSE(yes->isTicked());
  EXPECT_FALSE(row.noOption()->isTicked());
}

TEST(CustomButton, ClickSpaceAndEnterRunTheCallback) {
  int taps = 0;
  CustomButton b([&] { ++taps; }, "Continue");
  b.resize(200, 40);
  b.show();
  QTest::mouseClick(&b, Qt::LeftButton);
  QTest::keyClick(&b, Qt::Key_Space);
  QTest::keyClick(&b, Qt::Key_Return);
  EXPECT_EQ(taps, 3);
  CustomButton none(nullptr, "Nothing");
  QTest::mouseClick(&none, Qt::LeftButton);  // no callback: nothing happens
}

// A button with an icon draws it just before its label, the two centred together; a long
// label gives way to the icon instead of covering it.
TEST(CustomButton, DrawsItsIconBeforeTheCentredLabel) {
  QPixmap red(16, 16);
  red.fill(Qt::red);
  const auto redColumns = [](CustomButton& b) {
    const QImage shot = b.grab().toImage();
    std::vector<int> xs;
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, shot.height() / 2) == QColor(Qt::red)) xs.push_back(x);
    return xs;
  };
  const auto decoration = ButtonDecoration::solid(Qt::white, 4);
  CustomButton plain(nullptr, "Sign in", Qt::black, decoration);
  CustomButton withIcon(nullptr, "Sign in", Qt::black, decoration);
  withIcon.setIcon(QIcon(red));
  withIcon.setIconSize(QSize(16, 16));
  EXPECT_GT(withIcon.sizeHint().width(), plain.sizeHint().width() + 16);
  withIcon.resize(400, 44);
  std::vector<int> xs = redColumns(withIcon);
  ASSERT_EQ(xs.size(), 16u);
  const int labelWidth = QFontMetrics(kit::font::mediumTitle()).horizontalAdvance("Sign in");
  const int groupLeft = (400 - (16 + kit::size::buttonIconGap + labelWidth)) / 2;
  EXPECT_NEAR(xs.front(), groupLeft, 1);

  CustomButton tight(nullptr, QString(60, 'W'), Qt::black, decoration);
  tight.setIcon(QIcon(red));
  tight.setIconSize(QSize(16, 16));
  tight.resize(160, 44);
  xs = redColumns(tight);
  ASSERT_EQ(xs.size(), 16u);
  EXPECT_EQ(xs.front(), 8);
}

TEST(CustomTextFieldWidget, ReportsWholeTextShowsErrorAndDisabledTakesNoInput) {
  QStringList seen;
  CustomTextFieldWidget f([&](const QString& t) { seen << t; }, QString("Please enter your name"), "Name");
  f.show();
  QTest::keyClicks(f.lineEdit(), "Ann");
  EXPECT_EQ(seen, (QStringList{"A", "An", "Ann"}));
  EXPECT_EQ(f.errorText(), QString("Please enter your name"));
  f.setErrorText(std::nullopt);
  EXPECT_EQ(f.errorText(), std::nullopt);

  CustomTextFieldWidget off([&](const QString& t) { seen << t; }, std::nullopt, "Name", false);
  off.setText("fixed");
  off.show();
  QTest::keyClicks(off.lineEdit(), "x");
  EXPECT_EQ(off.text(), "fixed");
}

TEST(DatePicker, StartsOnTodayForAbsentOrFutureDates) {
  const QDate today(2024, 3, 5);
  struct Case {
    std::optional<QDate> current;
    QDate initial;
  };
  const Case cases[] = {
      {std::nullopt, today},
      {QDate(2030, 1, 1), today},
      {QDate(2024, 3, 6), today},
      {today, today},
      {QDate(1900, 1, 1), QDate(1900, 1, 1)},
      {QDate(1990, 8, 15), QDate(1990, 8, 15)},
  };
  for (const auto& c : cases) {
    const DatePickerSetup s = datePickerSetup(c.current, today);
    EXPECT_EQ(s.initial, c.initial) << (c.current ? c.current->toString().toStdString() : "absent");
    EXPECT_EQ(s.first, QDate(1900, 1, 1));
    EXPECT_EQ(s.last, today);
  }
}

TEST(DatePickerDialog, CancelReportsNothingAndOkReportsTheDate) {
  QWidget host;
  host.resize(600, 500);
  host.show();
  std::vector<QDate> picked;
  auto task = datePicker(&host, QDate(1990, 8, 15), [&](QDate d) { picked.push_back(d); });
  auto* dialog = host.findChild<DatePickerDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedDate(), QDate(1990, 8, 15));
  dialog->reject();
  QCoreApplication::processEvents();
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(task.isReady());

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host.findChild<DatePickerDialog*>(), nullptr);

  // Without a date of its own, OK is refused until one is typed or picked: today is never
  // taken for an answer.
  auto second = datePicker(
      &host, std::nullopt, [&](QDate d) { picked.push_back(d); }, "Please enter a valid date of birth");
  dialog = host.findChild<DatePickerDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->tryAccept();
  QCoreApplication::processEvents();
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->errorText(), "Please enter a valid date of birth");
  dialog->reject();
}

// Typing a date: day first, as the app writes dates, then Enter. An impossible or out-of-range
// date is refused with the message and the picker stays open; a valid one is reported.
TEST(DatePickerDialog, TypedDatesAreReadDayFirst) {
  QWidget host;
  host.resize(600, 600);
  host.show();
  const QDate today = QDate::currentDate();
  struct Case {
    QString typed;
    std::optional<QDate> expected;  // none: refused
  };
  const std::vector<Case> cases = {
      {"14/03/1998", QDate(1998, 3, 14)},
      {"3/4/1998", QDate(1998, 4, 3)},
      {"3/14/1998", std::nullopt},  // month first: there is no 14th month
      {"31/02/2000", std::nullopt},
      {today.addDays(1).toString("dd/MM/yyyy"), std::nullopt},
      {"31/12/1899", std::nullopt},
      {"14/03/98", std::nullopt},
      {"", std::nullopt},  // nothing typed nor picked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    std::vector<QDate> picked;
    auto task = datePicker(
        &host, std::nullopt, [&](QDate d) { picked.push_back(d); }, "Please enter a valid date of birth");
    auto* dialog = host.findChild<DatePickerDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QLineEdit* input = dialog->dateInput();
    EXPECT_EQ(QApplication::focusWidget(), input);  // typed digits land in the field
    QTest::keyClicks(input, c.typed);
    QTest::keyClick(input, Qt::Key_Return);
    QCoreApplication::processEvents();
    if (c.expected) {
      EXPECT_TRUE(task.isReady());
      EXPECT_EQ(picked, std::vector<QDate>{*c.expected});
    } else {
      EXPECT_FALSE(task.isReady());
      EXPECT_TRUE(picked.empty());
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->errorText(), "Please enter a valid date of birth");
      QTest::keyClick(input, Qt::Key_Escape);
      QCoreApplication::processEvents();
      EXPECT_TRUE(task.isReady());
      EXPECT_TRUE(picked.empty());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Picking with the mouse: a click on a day fills the field, OK reports it.
TEST(DatePickerDialog, AClickedDayIsReported) {
  QWidget host;
  host.resize(600, 600);
  host.show();
  std::vector<QDate> picked;
  auto task = datePicker(&host, QDate(1990, 8, 15), [&](QDate d) { picked.push_back(d); });
  auto* dialog = host.findChild<DatePickerDialog*>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(dialog->dateInput()->text(), "15/08/1990");
  auto* view = dialog->calendar()->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  QModelIndex day;
  for (int r = 1; r < view->model()->rowCount() && !day.isValid(); ++r)
    for (int col = 0; col < view->model()->columnCount(); ++col)
      if (view->model()->index(r, col).data().toString() == "20") day = view->model()->index(r, col);
  ASSERT_TRUE(day.isValid());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(day).center());
  EXPECT_EQ(dialog->dateInput()->text(), "20/08/1990");
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("ok"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(picked, std::vector<QDate>{QDate(1990, 8, 20)});
}

// The open list sits right under its field, or right above it when the room below is too short
// and there is more above, and never leaves the window.
TEST(CustomDropdownWidget, TheOpenListSitsBesideItsFieldInsideTheWindow) {
  std::vector<std::string> states;
  for (int i = 0; i < 30; ++i) states.push_back("State " + std::to_string(i));
  struct Case {
    const char* name;
    int fieldY;
    bool under;
  };
  for (const Case& c : {Case{"field at the top", 20, true}, Case{"field at the bottom", 520, false}}) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(400, 600);
    auto* box = new CustomDropdownWidget(states, {}, std::nullopt, "Select State", &window);
    box->setGeometry(20, c.fieldY, 300, kit::size::fieldHeight);
    QWidget* list = openedList(window, box);
    ASSERT_TRUE(list->isVisible());
    const QRect field(box->mapToGlobal(QPoint()), box->size());
    const QRect area(window.mapToGlobal(QPoint()), window.size());
    const QRect shown = list->geometry();
    EXPECT_TRUE(area.contains(shown)) << shown.y() << "+" << shown.height();
    EXPECT_FALSE(shown.intersects(field));
    if (c.under)
      EXPECT_EQ(shown.top(), field.bottom() + 1 + 4);
    else
      EXPECT_EQ(shown.bottom(), field.top() - 1 - 4);
    EXPECT_GE(shown.height(), 3 * kit::size::fieldHeight);
    box->hidePopup();
  }
}

// A name longer than the list is wide ends in an ellipsis, not in a cut letter.
TEST(CustomDropdownWidget, ALongEntryEndsInAnEllipsis) {
  const std::string name = "Dadra and Nagar Haveli and Daman and Diu";
  QWidget window;
  window.resize(400, 400);
  auto* box = new CustomDropdownWidget({name}, {}, std::nullopt, "Select State", &window);
  box->setGeometry(20, 20, 200, kit::size::fieldHeight);
  window.show();
  box->showPopup();
  QApplication::processEvents();
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 200, kit::size::fieldHeight);
  QImage drawn(200, kit::size::fieldHeight, QImage::Format_ARGB32);
  drawn.fill(Qt::black);
  QImage full = drawn;
  {
    QPainter p(&drawn);
    box->view()->itemDelegate()->paint(&p, option, box->QComboBox::model()->index(1, 0));
  }
  // The same text drawn whole, unclipped, differs at the right end: the entry was shortened.
  {
    QPainter p(&full);
    p.setFont(kit::font::mediumTitle());
    p.setPen(kit::colour::entryText());
    const QString elided = QFontMetrics(p.font()).elidedText(QString::fromStdString(name), Qt::ElideRight, 200 - 24);
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
    p.drawText(QRect(16, 0, 176, kit::size::fieldHeight), Qt::AlignVCenter | Qt::AlignLeft, elided);
  }
  // The painted entry is the elided text (over the divider line at its top).
  int same = 0, lit = 0;
  for (int y = 2; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const bool a = qGray(drawn.pixel(x, y)) > 128, b = qGray(full.pixel(x, y)) > 128;
      lit += b;
      same += a && b;
    }
  EXPECT_GT(lit, 0);
  EXPECT_EQ(same, lit);
  box->hidePopup();
}

// The picker is a card over its window's dimmed backdrop, and the month's chevron sits beside
// the month's name, not under it.
TEST(DatePickerDialog, OpensOverADimmedBackdropWithTheMonthChevronBesideItsName) {
  QWidget host;
  host.resize(700, 700);
  host.show();
  auto task = datePicker(&host, QDate(1990, 8, 15), [](QDate) {});
  auto* dialog = host.findChild<DatePickerDialog*>();
  ASSERT_NE(dialog, nullptr);
  QApplication::processEvents();
  EXPECT_EQ(QRect(dialog->mapToGlobal(QPoint()), dialog->size()), QRect(host.mapToGlobal(QPoint()), host.size()));
  QImage shot(dialog->size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  dialog->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  // Outside the card: white seen through the backdrop, dimmed.
  const QColor corner = shot.pixelColor(3, 3);
  EXPECT_LT(corner.lightness(), 140) << corner.name().toStdString();
  EXPECT_FALSE(dialog->card()->geometry().contains(QPoint(3, 3)));

  auto* month = dialog->calendar()->findChild<QToolButton*>("qt_calendar_monthbutton");
  ASSERT_NE(month, nullptr);
  QImage button(month->size(), QImage::Format_ARGB32);
  button.fill(Qt::black);
  month->render(&button, QPoint(), QRegion(), QWidget::DrawChildren);
  // The lit rows of the button: the name and the chevron share them; nothing lies under the
  // name.
  int top = -1, bottom = -1, right = -1;
  for (int y = 0; y < button.height(); ++y)
    for (int x = 0; x < button.width(); ++x)
      if (qGray(button.pixel(x, y)) > 160) {
        if (top < 0) top = y;
        bottom = y;
        right = std::max(right, x);
      }
  ASSERT_GE(top, 0);
  const QFontMetrics fm(month->font());
  EXPECT_LE(bottom - top, fm.height()) << "something is drawn under the month's name";
  EXPECT_GT(right, (month->width() + fm.horizontalAdvance(month->text())) / 2) << "no chevron after the name";
  dialog->reject();
}

// The focus ring stands out on a white button as on the dark ones.
TEST(CustomButton, TheFocusRingContrastsWithAWhiteFill) {
  QWidget host;
  host.resize(300, 100);
  auto* button =
      new CustomButton({}, "Sign in", kit::colour::black(), ButtonDecoration::solid(kit::colour::white(), 8), &host);
  button->setGeometry(10, 10, 280, 60);
  host.show();
  QApplication::setActiveWindow(&host);
  button->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const QImage shot = button->grab().toImage();
  const QColor ring = shot.pixelColor(button->width() / 2, 1);
  auto luminance = [](const QColor& c) {
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double contrast = (1.05) / (luminance(ring) + 0.05);
  EXPECT_GE(contrast, 4.5) << ring.name().toStdString();
}

// The focus ring runs along the button's edge, with the button's fill on one side and the page
// on the other: it stands out from both by 3:1, measured from the pixels drawn, on the kit's
// purple, the purple gradient, the dark grey and the white buttons (the ring on purple was
// 2.66:1).
TEST(CustomButton, TheFocusRingStandsOutFromTheFillAndThePage) {
  const struct {
    const char* name;
    ButtonDecoration look;
  } cases[] = {
      {"purple", ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius)},
      {"gradient", ButtonDecoration::gradient(kit::colour::purple(), kit::colour::deepPurple(), 12)},
      {"dark grey", ButtonDecoration::solid(kit::colour::backButton(), kit::size::buttonRadius)},
      {"white",
       [] {
         auto d = ButtonDecoration::solid(kit::colour::white(), 8);
         d.border = kit::colour::lightBorder();
         return d;
       }()},
  };
  auto contrast = [](const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
      auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, kit::colour::pageBackground());
    host.setPalette(pal);
    host.resize(300, 100);
    auto* other = new CustomButton({}, "Other", {}, std::nullopt, &host);
    other->setGeometry(0, 0, 10, 10);
    auto* button = new CustomButton({}, "NEXT", {}, c.look, &host);
    button->setGeometry(20, 20, 260, 48);
    host.show();
    QApplication::setActiveWindow(&host);
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage unfocused = host.grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage focused = host.grab().toImage();
    const QRect b = button->geometry();
    const int ring = kit::size::focusRingWidth;
    // Each edge from the outside in: the page, the ring, the fill just inside it.
    const struct {
      const char* edge;
      QPoint outside, ringAt, inside;
    } probes[] = {
        {"top",
         {b.center().x(), b.top() - 2},
         {b.center().x(), b.top() + ring / 2},
         {b.center().x(), b.top() + ring + 2}},
        {"bottom",
         {b.center().x(), b.bottom() + 2},
         {b.center().x(), b.bottom() - ring / 2},
         {b.center().x(), b.bottom() - ring - 2}},
        {"left",
         {b.left() - 2, b.center().y()},
         {b.left() + ring / 2, b.center().y()},
         {b.left() + ring + 2, b.center().y()}},
    };
    for (const auto& probe : probes) {
      SCOPED_TRACE(probe.edge);
      const QColor drawn = focused.pixelColor(probe.ringAt);
      const QColor fill = focused.pixelColor(probe.inside);
      const QColor page = focused.pixelColor(probe.outside);
      EXPECT_NE(drawn, unfocused.pixelColor(probe.ringAt)) << "no ring drawn";
      EXPECT_GE(contrast(drawn, fill), 3.0) << drawn.name().toStdString() << " on " << fill.name().toStdString();
      EXPECT_GE(contrast(drawn, page), 3.0) << drawn.name().toStdString() << " beside " << page.name().toStdString();
    }
  }
}

// A long list opens with a strip at its end that scrolls it on. The strips are drawn in the
// list's own dark colour with a light arrow, not in the platform's light grey.
TEST(CustomDropdownWidget, ALongListScrollsWithDarkStrips) {
  std::vector<std::string> countries;
  for (int i = 0; i < 40; ++i) countries.push_back("Country " + std::to_string(i));
  QWidget window;
  window.resize(400, 600);
  auto* box = new CustomDropdownWidget(countries, {}, std::nullopt, "Select Country", &window);
  box->setGeometry(20, 20, 300, kit::size::fieldHeight);
  QWidget* list = openedList(window, box);
  ASSERT_TRUE(list->isVisible());
  int strips = 0;
  for (QWidget* child : list->findChildren<QWidget*>()) {
    if (!child->isVisible() || QByteArray(child->metaObject()->className()) != "QComboBoxPrivateScroller") continue;
    ++strips;
    const QImage strip = child->grab().toImage();
    int lightest = 0, light = 0;
    for (int y = 0; y < strip.height(); ++y)
      for (int x = 0; x < strip.width(); ++x) {
        const int grey = qGray(strip.pixel(x, y));
        lightest = std::max(lightest, grey);
        if (grey > 150) ++light;
      }
    EXPECT_LT(light, strip.width() * strip.height() / 10) << "a light strip " << child->metaObject()->className();
    EXPECT_GT(lightest, 150) << "no arrow to see on the strip";
  }
  EXPECT_GE(strips, 1) << "no strip scrolls the long list";
  box->hidePopup();
}

// A text field's hint and a dropdown's hint are one colour: white at the kit's low opacity on
// the field's dark fill (the text field's hint was drawn at half the text's white).
TEST(CustomTextFieldWidget, ItsHintIsTheColourOfADropdownsHint) {
  QWidget window;
  window.resize(400, 200);
  auto* field = new CustomTextFieldWidget({}, std::nullopt, "Enter Your User Name", true, &window);
  field->setGeometry(10, 10, 300, 60);
  auto* box = new CustomDropdownWidget({"Male", "Female"}, {}, std::nullopt, "Select Gender", &window);
  box->setGeometry(10, 100, 300, kit::size::fieldHeight);
  auto* other = new CustomButton({}, "Other", {}, std::nullopt, &window);
  other->setGeometry(10, 160, 100, 30);
  window.show();
  QApplication::setActiveWindow(&window);
  other->setFocus();
  QApplication::processEvents();
  // The heart of the hint's letters: the pixel that stands out most from the field's fill.
  auto hintColour = [](QWidget* w) {
    const QImage shot = w->grab().toImage();
    QColor best = kit::colour::fieldFill();
    // Inside the field's rounded box, clear of its corners and of the chevron.
    for (int y = 6; y < shot.height() - 6; ++y)
      for (int x = 8; x < shot.width() * 2 / 3; ++x)
        if (qGray(shot.pixel(x, y)) > best.lightness()) best = shot.pixelColor(x, y);
    return best;
  };
  const QColor textHint = hintColour(field->lineEdit());
  const QColor dropdownHint = hintColour(box);
  EXPECT_NEAR(textHint.lightness(), dropdownHint.lightness(), 12)
      << textHint.name().toStdString() << " and " << dropdownHint.name().toStdString();
  EXPECT_GT(dropdownHint.lightness(), kit::colour::fieldFill().lightness() + 10) << "no hint drawn";
}
