/*
 * Builds the pictures of the form controls: one page with buttons, text fields and choices in
 * their various states, and two of the date picker. The controls are given their state through
 * constructor arguments and setText, with empty callbacks, so nothing happens beyond the picture.
 * The form page returns null, while the date picker shots return their dialog to be drawn over the
 * page. Dates are written out instead of read from the clock, so the pictures do not change from
 * day to day.
 */
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

// Makes new shared items on each call, in the order given. Selection widgets therefore do not
// share items, and a change in one cannot show up in another.
std::vector<ItemPtr> sampleItems(std::initializer_list<std::pair<const char*, bool>> list) {
  std::vector<ItemPtr> out;
  for (auto [label, selected] : list) out.push_back(std::make_shared<Item>(Item{label, selected}));
  return out;
}

QWidget* formControls(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(48, 40, 48, 40);
  grid->setHorizontalSpacing(48);
  grid->setVerticalSpacing(22);

  // Left column: buttons and text fields.
  grid->addWidget(section("CustomButton", new CustomButton([] {}, "Continue")), 0, 0);
  auto* focusedButton = new CustomButton([] {}, "Save Profile");
  // Names the button to be shown with keyboard focus; setFocus is not called here.
  focusedButton->setObjectName("focused");
  grid->addWidget(section("CustomButton — keyboard focus", focusedButton), 1, 0);
  grid->addWidget(section("CustomBackButton", new CustomBackButton([] {})), 2, 0);
  grid->addWidget(
      section("CustomTextFieldWidget — hint", new CustomTextFieldWidget({}, std::nullopt, "Enter your full name")), 3,
      0);
  auto* filled = new CustomTextFieldWidget({}, std::nullopt, "Enter your full name");
  filled->setText("Ada Lovelace");
  grid->addWidget(section("CustomTextFieldWidget — filled", filled), 4, 0);
  // The message is passed in ready made. The field does not have to judge "ada@" for the error to
  // show.
  auto* withError = new CustomTextFieldWidget({}, QString("Please enter a valid email address"), "Email");
  withError->setText("ada@");
  grid->addWidget(section("CustomTextFieldWidget — error", withError), 5, 0);
  // The trailing false is what disables the field; its text is still set from code on the next
  // line.
  auto* disabled = new CustomTextFieldWidget({}, std::nullopt, "Email", false);
  disabled->setText("ada@example.com");
  grid->addWidget(section("CustomTextFieldWidget — disabled", disabled), 6, 0);

  // Right column: choices.
  grid->addWidget(section("CustomDropdownWidget — hint",
                          new CustomDropdownWidget({"India", "Japan", "Brazil"}, {}, std::nullopt, "Select Country")),
                  0, 1);
  // The chosen value matches one of the listed options, while the hint version above passes
  // nullopt for no choice.
  grid->addWidget(
      section("CustomDropdownWidget — chosen",
              new CustomDropdownWidget({"India", "Japan", "Brazil"}, {}, std::string("Japan"), "Select Country")),
      1, 1);
  grid->addWidget(
      section("CheckboxMultiSelection",
              new CheckboxMultiSelection(sampleItems({{"PC", true}, {"Console", false}, {"Mobile", true}}), {})),
      2, 1);
  // Spans rows 3 and 4, beside two text fields, because its three options need more height.
  // Exactly one item starts selected, as fits a single choice.
  grid->addWidget(section("CheckboxSingleSelection",
                          new CheckboxSingleSelection(sampleItems({{"Less than 10 hours a week", false},
                                                                   {"10 to 20 hours a week", true},
                                                                   {"More than 20 hours a week", false}}),
                                                      {})),
                  3, 1, 2, 1);
  grid->addWidget(section("YesNoSelectorRow — Yes", new YesNoSelectorRow(true, {})), 5, 1);
  // nullopt is a third state, apart from yes and no: the question has not been answered.
  grid->addWidget(section("YesNoSelectorRow — no answer", new YesNoSelectorRow(std::nullopt, {})), 6, 1);
  grid->setRowStretch(7, 1);
  return nullptr;
}

QWidget* datePickerShot(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(48, 40, 48, 40);
  auto* field = new CustomTextFieldWidget({}, std::nullopt, "Date of birth");
  field->setText("15/08/1990");
  column->addWidget(section("Date of birth", field));
  column->addStretch(1);
  // The picker opens on 15 August 1990, the same day the field behind it shows as 15/08/1990. Keep
  // the two alike when changing either.
  auto* dialog = new DatePickerDialog(page, datePickerSetup(QDate(1990, 8, 15), QDate(2024, 3, 5)));
  dialog->present();
  return dialog;
}

// Typed month first: refused with the message, the picker stays open.
QWidget* datePickerRefusedShot(QWidget* page) {
  // No starting date is given, so the typed text below is what gets judged.
  DatePickerSetup setup = datePickerSetup(std::nullopt, QDate(2024, 3, 5));
  setup.invalidText = "Please enter a valid date of birth";
  auto* dialog = new DatePickerDialog(page, setup);
  dialog->present();
  // Read day first, as in 15/08/1990, this would be day 3 of month 14, which does not exist. It
  // has to be typed before tryAccept, which judges the input.
  dialog->dateInput()->setText("3/14/1998");
  dialog->tryAccept();
  return dialog;
}

}  // namespace

void addFormControlShots(Shots& shots) {
  shots.push_back({"form_controls", formControls});
  shots.push_back({"date_picker", datePickerShot});
  shots.push_back({"date_picker_refused", datePickerRefusedShot});
}

}  // namespace gallery
