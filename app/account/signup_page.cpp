#include "app/account/signup_page.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"
#include "app/utils/process_wide.h"

namespace account {

using common_utils::logger;

NextCheck nextCheck(const SignupState& s, const NextInputs& in) {
  if (usernameRuleError(in.usernameText) || s.username != in.usernameText || !s.isUserNameAvailable)
    return NextCheck::username;
  if (in.emailText.empty()) return NextCheck::email;
  if (in.dateText.empty()) return NextCheck::dateOfBirth;
  if (in.gender.empty() || in.gender == "Select Gender") return NextCheck::gender;
  if (in.country.empty() || in.country == "Select Country") return NextCheck::country;
  if (s.selectedDevices.empty()) return NextCheck::devices;
  if (!in.hoursTicked) return NextCheck::hours;
  return NextCheck::ok;
}

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setFont(kit::font::smallTitle());
  l->setStyleSheet("color: #C6C0FF;");
  return l;
}

AnalyticsHelper* analytics() { return ProcessWide<AnalyticsHelper>::find(); }

}  // namespace

SignupPage::SignupPage(bool isFromEditProfile, Options options, QWidget* parent)
    : QWidget(parent), edit_(isFromEditProfile), options_(std::move(options)) {
  setObjectName("SignupPage");
  bloc_ = std::make_unique<SignupBloc>(options_.deps);
  defaultAvatar_ = common_utils::getRandomProfileImageUrl();
  if (!options_.pickImage) {
    options_.pickImage = [](QWidget* parent) -> std::optional<std::string> {
      const QString file = QFileDialog::getOpenFileName(parent, "Choose a profile picture", QString(),
                                                        "Images (*.png *.jpg *.jpeg *.webp)");
      if (file.isEmpty()) return std::nullopt;
      return file.toStdString();
    };
  }
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::colour::pageBackground());
  setPalette(pal);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new ScrollPane(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  outer->addWidget(scroll);
  auto* body = new QWidget;
  scroll->setWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(48, 24, 48, 32);
  column->setSpacing(10);

  if (edit_) {
    auto* top = new QHBoxLayout;
    auto* back = new CustomBackButton([] { main::navigatorKey().pop(); }, body);
    top->addWidget(back);
    auto* title = plainLabel("Update Profile", body);
    title->setFont(kit::font::display(32));
    title->setStyleSheet("color: #FFFFFF;");
    top->addWidget(title, 1);
    column->addLayout(top);
  } else {
    column->addWidget(new VorlaHeaderWidget(body));
    auto* title = plainLabel("Create Account", body);
    title->setFont(kit::font::display(40));
    title->setStyleSheet("color: #FFFFFF;");
    column->addWidget(title);
  }

  auto* pictureRow = new QHBoxLayout;
  picture_ = new QWidget(body);
  picture_->setObjectName("ProfilePicture");
  picture_->setFixedSize(96, 96);
  (new QVBoxLayout(picture_))->setContentsMargins(0, 0, 0, 0);
  pictureRow->addWidget(picture_);
  auto* upload = new CustomButton(
      [this] {
        if (auto* a = analytics()) a->trackCTAClicked(edit_ ? "Update profile" : "Create profile", "add profile picture");
        if (auto path = options_.pickImage(this)) bloc_->add(ProfilePictureChanged{*path});
      },
      "Upload from device", {}, ButtonDecoration::outlined(kit::colour::paleLilac(), 8), body);
  upload->setObjectName("UploadPictureButton");
  upload->setFixedWidth(220);
  pictureRow->addSpacing(16);
  pictureRow->addWidget(upload);
  pictureRow->addStretch(1);
  column->addLayout(pictureRow);

  // Two columns of fields.
  auto* grid = new QHBoxLayout;
  grid->setSpacing(32);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  left->setSpacing(8);
  right->setSpacing(8);
  grid->addLayout(left, 1);
  grid->addLayout(right, 1);
  column->addLayout(grid);

  left->addWidget(caption("User Name", body));
  username_ = new CustomTextFieldWidget([this](const QString& t) { bloc_->add(UsernameChanged{t.toStdString()}); },
                                        std::nullopt, "Enter user name", true, body);
  username_->lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9._-]*"), username_));
  username_->setObjectName("UsernameField");
  left->addWidget(username_);
  available_ = plainLabel("User name is available", body);
  available_->setStyleSheet("color: #3E9B4F;");
  available_->setFont(kit::font::text(13));
  available_->setObjectName("UsernameAvailable");
  available_->hide();
  left->addWidget(available_);
  left->addWidget(caption("Mail ID", body));
  email_ = new CustomTextFieldWidget([this](const QString& t) { bloc_->add(EmailIdChanged{t.toStdString()}); },
                                     std::nullopt, "Mail ID", false, body);
  email_->setObjectName("EmailField");
  left->addWidget(email_);
  left->addWidget(caption("Gender", body));
  genderBox_ = new CustomDropdownWidget({"Male", "Female", "Other"},
                                        [this](const std::string& g) {
                                          gender_ = g;
                                          bloc_->add(GenderChanged{g});
                                        },
                                        std::nullopt, "Select Gender", body);
  genderBox_->setObjectName("GenderDropdown");
  left->addWidget(genderBox_);
  left->addWidget(caption("Date of Birth", body));
  dob_ = new CustomTextFieldWidget({}, std::nullopt, "DD/MM/YYYY", true, body);
  dob_->setObjectName("DateOfBirthField");
  attachDatePicker(dob_, [this](QDate d) { bloc_->add(DateOfBirthChanged{d.toString("dd/MM/yyyy").toStdString()}); },
                   kDobInvalid);
  left->addWidget(dob_);
  auto* note = plainLabel("Your DOB is used for age verification only and remains private and undisclosed to game studios.", body);
  note->setWordWrap(true);
  note->setFont(kit::font::text(12));
  note->setStyleSheet("color: #999999;");
  left->addWidget(note);

  right->addWidget(caption("Country", body));
  countryBox_ = new CustomDropdownWidget(common_utils::countryNames,
                                         [this](const std::string& c) {
                                           country_ = c;
                                           bloc_->add(CountryChanged{c});
                                         },
                                         std::nullopt, "Select Country", body);
  countryBox_->setObjectName("CountryDropdown");
  right->addWidget(countryBox_);
  stateRow_ = new QWidget(body);
  stateHolder_ = new QVBoxLayout(stateRow_);
  stateHolder_->setContentsMargins(0, 0, 0, 0);
  right->addWidget(stateRow_);
  right->addWidget(caption("Devices you play on", body));
  devices_ = new CheckboxMultiSelection(bloc_->devices, [this](std::vector<ItemPtr> chosen) {
    std::vector<std::string> labels;
    for (const auto& i : chosen) labels.push_back(common_utils::formatString(i->label));
    bloc_->add(DevicesChanged{labels});
  }, body);
  devices_->setObjectName("DevicesChoice");
  right->addWidget(devices_);
  right->addWidget(caption("Hours you play per week", body));
  hours_ = new CheckboxSingleSelection(bloc_->playHours, [this](std::vector<ItemPtr> chosen) {
    for (const auto& h : chosen)
      if (h->selected) {
        bloc_->add(PlayHoursChanged{h->label});
        return;
      }
  }, body);
  hours_->setObjectName("HoursChoice");
  right->addWidget(hours_);
  right->addWidget(caption("Are you a gamer", body));
  gamer_ = new YesNoSelectorRow(bloc_->state().areYouAGamer,
                                [this](std::optional<bool> v) { bloc_->add(GamerChanged{v}); }, body);
  gamer_->setObjectName("GamerChoice");
  right->addWidget(gamer_);
  right->addWidget(caption("Are you comfortable with English?", body));
  english_ = new YesNoSelectorRow(bloc_->state().isComfortableWithEnglish,
                                  [this](std::optional<bool> v) { bloc_->add(EnglishChanged{v}); }, body);
  english_->setObjectName("EnglishChoice");
  right->addWidget(english_);
  right->addStretch(1);

  column->addSpacing(16);
  next_ = new CustomButton([this] { pressNext(); }, "NEXT", {},
                           ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), 8), body);
  next_->setObjectName("NextButton");
  next_->setFixedWidth(260);
  column->addWidget(next_, 0, Qt::AlignRight);

  loading_ = new LoadingWidget(this);
  loading_->hide();

  // The stored user, at once: the e-mail, and the username unless it is the service's number.
  if (auto user = SharedPrefsHelper::instance().getUserSync()) {
    email_->setText(QString::fromStdString(user->email.value_or("")));
    if (!common_utils::isNumeric(user->username.value_or("")))
      username_->setText(QString::fromStdString(user->username.value_or("")));
  }
  if (auto* a = analytics()) a->trackViewedPlaytestForm(edit_ ? "Edit profile" : "Login");
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &SignupPage::onState);
  bloc_->add(SignupInitEvent{});
  onState();
}

SignupPage::~SignupPage() { bloc_->close(); }

QAbstractButton* SignupPage::nextButton() const { return next_; }

QWidget* SignupPage::picturePreview() const { return picture_->findChild<QWidget*>("PicturePreview"); }

void SignupPage::fillOnce(const SignupState& s) {
  // Once, when the record arrives: later redraws never overwrite what the tester changed.
  if (filled_) return;
  filled_ = true;
  if (!common_utils::isNumeric(s.username)) username_->setText(QString::fromStdString(s.username));
  email_->setText(QString::fromStdString(s.email));
  // The stored "MALE" and "UNITED_STATES" are the lists' Male and United States.
  const std::string g = common_utils::formatString(s.gender);
  genderBox_->showSelection(g);
  if (genderBox_->model().selectionIsReal()) gender_ = g;
  const std::string c = common_utils::formatString(s.country);
  countryBox_->showSelection(c);
  if (countryBox_->model().selectionIsReal()) country_ = c;
}

void SignupPage::showPicture(const SignupState& s) {
  // The picked file, else the stored picture, else the default one.
  const QString local = QString::fromStdString(s.path.value_or(""));
  const std::string avatar = s.avatar.value_or("");
  const bool address = avatar.rfind("https://", 0) == 0 || avatar.rfind("http://", 0) == 0;
  const QString source = !local.isEmpty() ? "file:" + local : QString::fromStdString(address ? avatar : defaultAvatar_);
  if (source == shownPicture_ && picture_->layout()->count() > 0) return;
  shownPicture_ = source;
  qDeleteAll(picture_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  QWidget* view = nullptr;
  if (!local.isEmpty()) {
    auto* label = new QLabel(picture_);
    const QImage image(local);
    // Cropped to cover the square, as the network pictures are.
    const QSize box = picture_->size();
    QImage shown = image.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    shown = shown.copy((shown.width() - box.width()) / 2, (shown.height() - box.height()) / 2, box.width(), box.height());
    label->setPixmap(QPixmap::fromImage(shown));
    view = label;
  } else {
    view = new NetworkImageView({ImageSource::Kind::network, source}, picture_->size(), kit::size::fieldRadius,
                                ImageFit::cover, kDefaultGameImage, picture_);
  }
  view->setObjectName("PicturePreview");
  picture_->layout()->addWidget(view);
}

void SignupPage::rebuildStates() {
  // Later, not at once: the list being replaced may be the one whose pick led here.
  while (auto* item = stateHolder_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  shownStates_ = bloc_->states();
  if (bloc_->states().empty()) return;
  stateHolder_->addWidget(caption("State", stateRow_));
  const std::string& chosen = bloc_->selectedState();
  auto* box = new CustomDropdownWidget(bloc_->states(), [this](const std::string& st) { bloc_->add(StateChanged{st}); },
                                       chosen.empty() ? std::nullopt : std::optional(chosen),
                                       "Select State", stateRow_);
  box->setObjectName("StateDropdown");
  stateBox_ = box;
  stateHolder_->addWidget(box);
}

void SignupPage::onState() {
  const SignupState& s = bloc_->state();
  username_->setErrorText(s.usernameError ? std::optional(QString::fromStdString(*s.usernameError)) : std::nullopt);
  available_->setVisible(s.isUserNameAvailable && s.username == username_->text().toStdString());
  email_->setErrorText(s.emailError ? std::optional(QString::fromStdString(*s.emailError)) : std::nullopt);
  dob_->setErrorText(s.dateOfBirthError ? std::optional(QString::fromStdString(*s.dateOfBirthError)) : std::nullopt);
  showPicture(s);
  // Every choice shows what the state holds, whoever changed it.
  dob_->setText(QString::fromStdString(s.dateOfBirth.value_or("")));
  bloc_->showInOptions(s);
  devices_->refresh();
  hours_->refresh();
  gamer_->setValue(s.areYouAGamer);
  english_->setValue(s.isComfortableWithEnglish);
  // The state list follows the country's states and the chosen state; a pick made in the list
  // itself keeps the list (and the keyboard focus on it).
  const std::string& chosenState = bloc_->selectedState();
  const auto& states = bloc_->states();
  const bool listed = !chosenState.empty() && std::find(states.begin(), states.end(), chosenState) != states.end();
  const bool stateShown = stateBox_ && (listed ? stateBox_->model().selection() == chosenState
                                               : !stateBox_->model().selectionIsReal());
  if (shownStates_ != bloc_->states() || (!bloc_->states().empty() && !stateShown)) rebuildStates();
  if (s.getUserResult != lastUserResult_) {
    lastUserResult_ = s.getUserResult;
    if (s.getUserResult == Result::success && s.userResponseModel) fillOnce(s);
  }
  loading_->setVisible(s.result == Result::loading);
  next_->setEnabled(s.result != Result::loading);
  if (s.result == lastResult_) return;
  lastResult_ = s.result;
  if (s.result == Result::error) {
    common_utils::showErrorToast(this, std::string("Something went wrong!"));
  } else if (s.result == Result::success) {
    try {
      if (edit_) {
        common_utils::showSuccessToast(this);
        main::navigatorKey().pop();
      } else {
        main::navigatorKey().pushNamed("ChooseGameGenrePage",
                                       QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", false}});
      }
    } catch (const std::exception& e) {
      logger().e(std::string("After the profile: ") + e.what());
    }
  }
}

void SignupPage::pressNext() {
  const SignupState& s = bloc_->state();
  if (s.result == Result::loading) return;
  bool hours = false;
  for (const auto& h : bloc_->playHours) hours = hours || h->selected;
  const NextInputs in{username_->text().toStdString(), email_->text().toStdString(), dob_->text().toStdString(),
                      gender_, country_, hours};
  switch (nextCheck(s, in)) {
    case NextCheck::username:
      // Checks exactly the field's text; NEXT goes on once it is found available.
      bloc_->add(UsernameChanged{in.usernameText});
      return;
    case NextCheck::email: bloc_->add(EmailIdChanged{""}); return;
    case NextCheck::dateOfBirth: bloc_->add(DateOfBirthChanged{""}); return;
    case NextCheck::gender: common_utils::showErrorToast(this, std::string("Please select a gender")); return;
    case NextCheck::country: common_utils::showErrorToast(this, std::string("Please select a country")); return;
    case NextCheck::devices:
    case NextCheck::hours: showValidationDialog(this, {}); return;
    case NextCheck::ok: break;
  }
  const auto profile = buildProfileRequest(s, {in.usernameText, in.gender, in.country, in.dateText, edit_, defaultAvatar_});
  logger().d("profile request prepared");  // the request holds personal data: never logged
  bloc_->add(CreateProfileEvent{profile, edit_});
  if (auto* a = analytics()) {
    if (edit_) {
      a->trackProfileInfoUpdated();
      if (s.avatar) a->trackProfilePictureUpdated();
    } else {
      a->trackPlaytestAccountCreated();
    }
  }
}

}  // namespace account
