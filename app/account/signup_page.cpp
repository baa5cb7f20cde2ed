#include "app/account/signup_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/common/svg_icon_button.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/theme/account_theme.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace account {

using common_utils::logger;

NextCheck nextCheck(const SignupState& s, const NextInputs& in) {
  // Availability is the service's to decide when it saves: a name it reported taken is sent as
  // it is. Only a name whose check has not answered yet is checked again first.
  if (usernameRuleError(in.usernameText) || s.username != in.usernameText) return NextCheck::username;
  if (in.emailText.empty()) return NextCheck::email;
  if (in.dateText.empty()) return NextCheck::dateOfBirth;
  if (in.gender.empty() || in.gender == "Select Gender") return NextCheck::gender;
  if (in.country.empty() || in.country == "Select Country") return NextCheck::country;
  if (s.selectedDevices.empty()) return NextCheck::devices;
  if (!in.hoursTicked) return NextCheck::hours;
  return NextCheck::ok;
}

namespace {

namespace look = account_theme;

// The form's progress: a full bar, as the form is the one step of its kind.
class ProgressLine : public QWidget {
 public:
  explicit ProgressLine(QWidget* parent) : QWidget(parent) {
    setObjectName("FormProgress");
    setFixedHeight(look::progressHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), look::progressTrack());
    p.fillRect(rect(), look::progressFill());  // value 1
  }
};

// A dropdown inset like a text field's box, so that the boxes of the form line up.
QWidget* insetLikeField(QWidget* control, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* l = new QVBoxLayout(holder);
  const int ring = kit::size::focusRingWidth;
  l->setContentsMargins(ring, ring, ring, ring);
  l->addWidget(control);
  return holder;
}

}  // namespace

// The desktop's own file chooser is a light window over the dark application: Qt's chooser in
// the kit's colours instead.
QFileDialog* pictureChooser(QWidget* parent) {
  // It opens where a tester keeps pictures: their pictures folder, or home without one.
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString start = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
  auto* chooser = new QFileDialog(parent, "Choose a profile picture", start, "Images (*.png *.jpg *.jpeg *.webp)");
  chooser->setObjectName("PictureFileDialog");
  chooser->setAutoFillBackground(true);
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setFileMode(QFileDialog::ExistingFile);
  chooser->setAcceptMode(QFileDialog::AcceptOpen);
  QPalette p = chooser->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, kit::colour::pageBackground());
    p.setColor(group, QPalette::Base, kit::colour::fieldFill());
    p.setColor(group, QPalette::AlternateBase, kit::colour::dialogCard());
    p.setColor(group, QPalette::Button, kit::colour::backButton());
    p.setColor(group, QPalette::Highlight, kit::colour::deepPurple());
    for (const QPalette::ColorRole text :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText, QPalette::ToolTipText})
      p.setColor(group, text, kit::colour::white());
    p.setColor(group, QPalette::PlaceholderText, kit::colour::lightGrey());
    p.setColor(group, QPalette::Light, kit::colour::fieldBorder());
    p.setColor(group, QPalette::Midlight, kit::colour::fieldBorder());
    p.setColor(group, QPalette::Mid, kit::colour::fieldBorder());
    p.setColor(group, QPalette::Dark, kit::colour::pageBackground());
    p.setColor(group, QPalette::Shadow, kit::colour::black());
    p.setColor(group, QPalette::ToolTipBase, kit::colour::dialogCard());
  }
  p.setColor(QPalette::Disabled, QPalette::Window, kit::colour::pageBackground());
  p.setColor(QPalette::Disabled, QPalette::Base, kit::colour::pageBackground());
  p.setColor(QPalette::Disabled, QPalette::Button, kit::colour::dialogCard());
  for (const QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, text, kit::colour::grey());
  chooser->setPalette(p);
  chooser->setFont(kit::font::text(13));
  // The file name's suggestions open in a window of their own, which takes no colours from the
  // chooser: they get the chooser's dark ones.
  if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit"))
    if (QCompleter* completer = name->completer()) {
      QAbstractItemView* suggestions = completer->popup();
      suggestions->setPalette(p);
      suggestions->setFont(chooser->font());
      suggestions->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
    }
  // The lists' scroll bars in the kit's look; the file list flows sideways in its list mode.
  const QString sideways = QString(
                               "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
                               "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; }"
                               "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
                               "{ background: none; width: 0; }")
                               .arg(kit::colour::fieldBorder().name());
  for (QAbstractScrollArea* area : chooser->findChildren<QAbstractScrollArea*>()) {
    area->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
    area->horizontalScrollBar()->setStyleSheet(sideways);
  }
  // The details show whole: the name takes the room that is left, size, kind and date are as
  // wide as what they show.
  if (auto* details = chooser->findChild<QTreeView*>("treeView")) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  // Over the application's window, centred and inside it: a chooser wider than a small window
  // would be pushed against the screen's edge, away from the window it belongs to.
  QSize size(look::pictureChooserWidth, look::pictureChooserHeight);
  if (QWidget* app = parent ? parent->window() : nullptr) {
    const QRect area(app->mapToGlobal(QPoint()), app->size());
    size = size.boundedTo(area.size() - QSize(2 * look::pictureChooserInset, 2 * look::pictureChooserInset));
    chooser->resize(size);
    chooser->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
  } else {
    chooser->resize(size);
  }
  return chooser;
}

namespace {

std::optional<std::string> choosePicture(QWidget* parent) {
  const std::unique_ptr<QFileDialog> dialog(pictureChooser(parent));
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  return dialog->selectedFiles().front().toStdString();
}

}  // namespace

SignupPage::SignupPage(AccountServices services, bool isFromEditProfile, Options options, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), edit_(isFromEditProfile), options_(std::move(options)) {
  setObjectName("SignupPage");
  bloc_ = std::make_unique<SignupBloc>(services_, options_.deps);
  defaultAvatar_ = common_utils::getRandomProfileImageUrl();
  if (!options_.pickImage) options_.pickImage = choosePicture;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new ScrollPane(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  outer->addWidget(scroll);
  auto* body = new QWidget;
  scroll->setWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(look::formMargin, look::formTop, look::formMargin, look::formMargin);
  column->setSpacing(0);

  if (!edit_) {
    column->addWidget(new VorlaHeaderWidget(body));
    column->addSpacing(look::headerGap);
  }
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(look::labelGap);
  QWidget* firstStop = nullptr;
  if (edit_) {
    // The white back arrow of the editing title row.
    auto* back = new SvgIconButton("assets/images/ic_back.svg",
                                   {QSize(look::backArrow, look::backArrow), {}, kit::size::fieldRadius}, body);
    back->setObjectName("BackArrow");
    back->setAccessibleName("Back");
    connect(back, &QAbstractButton::clicked, this, [this] { services_.navigator.pop(); });
    titleRow->addWidget(back);
    firstStop = back;
  }
  auto* title = plainLabel(edit_ ? "Update Profile" : "Create Account", body);
  title->setObjectName("FormTitle");
  title->setFont(look::formTitle());
  title->setStyleSheet(QString("color: %1;").arg(kit::colour::white().name()));
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);
  column->addSpacing(look::progressGap);
  column->addWidget(new ProgressLine(body));
  column->addSpacing(look::formGap);

  // The picture: the preview, and the button that picks another.
  auto* pictureRow = new QHBoxLayout;
  pictureRow->setSpacing(look::pictureGap);
  picture_ = new QWidget(body);
  picture_->setObjectName("ProfilePicture");
  picture_->setFixedSize(look::picture, look::picture);
  (new QVBoxLayout(picture_))->setContentsMargins(0, 0, 0, 0);
  pictureRow->addWidget(picture_, 0, Qt::AlignTop);
  auto* pictureSide = new QVBoxLayout;
  pictureSide->setSpacing(0);
  pictureSide->addWidget(lblWidget(body, "Profile Picture", true));
  auto* choose = plainLabel("Choose Your Profile Picture", body);
  choose->setFont(kit::font::smallBody());
  choose->setStyleSheet(QString("color: %1;").arg(look::pictureHint().name(QColor::HexArgb)));
  pictureSide->addWidget(choose);
  pictureSide->addSpacing(look::uploadGap);
  auto* upload = new CustomButton(
      [this] {
        if (auto* a = services_.analytics)
          a->trackCTAClicked(edit_ ? "Update profile" : "Create profile", "add profile picture");
        if (auto path = options_.pickImage(this)) bloc_->add(ProfilePictureChanged{*path});
      },
      "Upload from device", {}, ButtonDecoration::solid(kit::colour::backButton(), kit::size::buttonRadius), body);
  upload->setObjectName("UploadPictureButton");
  if (!firstStop) firstStop = upload;
  pictureSide->addWidget(upload);
  pictureSide->addStretch(1);
  pictureRow->addLayout(pictureSide, 1);
  column->addLayout(pictureRow);

  // Each question: its label, then its control.
  auto question = [&](const QString& label, bool required = true) {
    column->addSpacing(look::fieldGap);
    column->addWidget(lblWidget(body, label, !required));
    column->addSpacing(look::labelGap);
  };

  question("User Name");
  username_ = new CustomTextFieldWidget([this](const QString& t) { bloc_->add(UsernameChanged{t.toStdString()}); },
                                        std::nullopt, "Enter Your User Name", true, body);
  username_->lineEdit()->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9._-]*"), username_));
  username_->setObjectName("UsernameField");
  column->addWidget(username_);
  available_ = plainLabel("User name is available", body);
  available_->setStyleSheet(QString("color: %1;").arg(kit::colour::green().name()));
  available_->setFont(kit::font::text(12));
  available_->setObjectName("UsernameAvailable");
  available_->hide();
  column->addWidget(available_);

  question("Mail ID");
  email_ = new CustomTextFieldWidget([this](const QString& t) { bloc_->add(EmailIdChanged{t.toStdString()}); },
                                     std::nullopt, "Enter Your mail ID", false, body);
  email_->setObjectName("EmailField");
  column->addWidget(email_);

  question("Gender");
  genderBox_ = new CustomDropdownWidget(
      {"Male", "Female", "Other"},
      [this](const std::string& g) {
        gender_ = g;
        bloc_->add(GenderChanged{g});
      },
      std::nullopt, "Select Gender", body);
  genderBox_->setObjectName("GenderDropdown");
  column->addWidget(insetLikeField(genderBox_, body));

  question("Country");
  countryBox_ = new CustomDropdownWidget(
      common_utils::countryNames,
      [this](const std::string& c) {
        country_ = c;
        bloc_->add(CountryChanged{c});
      },
      std::nullopt, "Select Country", body);
  countryBox_->setObjectName("CountryDropdown");
  column->addWidget(insetLikeField(countryBox_, body));

  // "State" and its list, while the country has states.
  stateRow_ = new QWidget(body);
  stateHolder_ = new QVBoxLayout(stateRow_);
  stateHolder_->setContentsMargins(0, 0, 0, 0);
  stateHolder_->setSpacing(0);
  column->addWidget(stateRow_);

  question("Date of Birth");
  dob_ = new CustomTextFieldWidget({}, std::nullopt, "DD/MM/YYYY", true, body);
  dob_->setObjectName("DateOfBirthField");
  attachDatePicker(
      dob_, [this](QDate d) { bloc_->add(DateOfBirthChanged{d.toString("dd/MM/yyyy").toStdString()}); }, kDobInvalid);
  column->addWidget(dob_);
  auto* note = plainLabel(
      "Your DOB is used for age verification only and remains private and undisclosed to game studios.", body);
  note->setObjectName("DobNote");
  note->setWordWrap(true);
  note->setFont(kit::font::text(12));
  note->setStyleSheet(QString("color: %1;").arg(kit::colour::lightGrey().name()));
  column->addWidget(note);

  question("Select All The Devices You Use.");
  devices_ = new CheckboxMultiSelection(
      bloc_->devices,
      [this](std::vector<ItemPtr> chosen) {
        std::vector<std::string> labels;
        for (const auto& i : chosen) labels.push_back(common_utils::formatString(i->label));
        bloc_->add(DevicesChanged{labels});
      },
      body);
  devices_->setObjectName("DevicesChoice");
  devices_->setFixedHeight(look::devicesHeight);
  column->addWidget(devices_, 0, Qt::AlignLeft);

  question("How many hours do you play in a week?");
  hours_ = new CheckboxSingleSelection(
      bloc_->playHours,
      [this](std::vector<ItemPtr> chosen) {
        for (const auto& h : chosen)
          if (h->selected) {
            bloc_->add(PlayHoursChanged{h->label});
            return;
          }
      },
      body);
  hours_->setObjectName("HoursChoice");
  hours_->setFixedHeight(look::hoursHeight);
  column->addWidget(hours_);

  question("Are you a gamer");
  gamer_ = new YesNoSelectorRow(
      bloc_->state().areYouAGamer, [this](std::optional<bool> v) { bloc_->add(GamerChanged{v}); }, body);
  gamer_->setObjectName("GamerChoice");
  column->addWidget(gamer_, 0, Qt::AlignLeft);
  question("Are you comfortable with English?");
  english_ = new YesNoSelectorRow(
      bloc_->state().isComfortableWithEnglish, [this](std::optional<bool> v) { bloc_->add(EnglishChanged{v}); }, body);
  english_->setObjectName("EnglishChoice");
  column->addWidget(english_, 0, Qt::AlignLeft);

  column->addSpacing(look::nextGap);
  next_ = new CustomButton([this] { pressNext(); }, "NEXT", {}, std::nullopt, body);
  next_->setObjectName("NextButton");
  column->addWidget(next_);
  column->addStretch(1);

  // The keyboard starts on the form's first control, and the page itself (a stop for scrolling
  // with the keys) comes after NEXT rather than before everything.
  setTabOrder(next_, scroll);
  firstStop_ = firstStop;
  firstStop->setFocus(Qt::OtherFocusReason);

  loading_ = new LoadingWidget(this);

  // The stored user, at once: the e-mail, and the username unless it is the service's number.
  if (auto user = services_.prefs.getUserSync()) {
    email_->setText(QString::fromStdString(user->email.value_or("")));
    if (!common_utils::isNumeric(user->username.value_or("")))
      username_->setText(QString::fromStdString(user->username.value_or("")));
  }
  if (auto* a = services_.analytics) a->trackViewedPlaytestForm(edit_ ? "Edit profile" : "Login");
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &SignupPage::onState);
  bloc_->add(SignupInitEvent{});
  onState();
}

SignupPage::~SignupPage() { bloc_->close(); }

void SignupPage::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  if (background_.size() != size() * ratio) {
    background_ = QPixmap(size() * ratio);
    background_.setDevicePixelRatio(ratio);
    background_.fill(kit::colour::black());
    QPainter p(&background_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture across the top, as wide as the page. Its lower part fades into the black, so
    // no edge of it runs through the fields below.
    static const QPixmap picture(":/assets/images/vorla_back.png");
    if (!picture.isNull()) {
      const QSize scaled = picture.size().scaled(QSize(width(), 1), Qt::KeepAspectRatioByExpanding);
      QPixmap top(scaled * ratio);
      top.setDevicePixelRatio(ratio);
      top.fill(Qt::transparent);
      QPainter t(&top);
      t.setRenderHint(QPainter::SmoothPixmapTransform);
      t.drawPixmap(QRect(QPoint(), scaled), picture);
      QLinearGradient fade(0, 0, 0, scaled.height());
      fade.setColorAt(0, Qt::black);
      fade.setColorAt(look::backgroundFadeFrom, Qt::black);
      fade.setColorAt(1, Qt::transparent);
      t.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      t.fillRect(QRect(QPoint(), scaled), fade);
      t.end();
      p.drawPixmap(QPoint(), top);
    }
    // The drawing along the bottom, as wide as the page; its top is see-through.
    QSvgRenderer drawing(kit::assetPath("assets/images/vorla_bg.svg"));
    if (drawing.isValid()) {
      const QSizeF scaled = QSizeF(drawing.defaultSize()).scaled(QSizeF(width(), 1), Qt::KeepAspectRatioByExpanding);
      drawing.render(&p, QRectF(QPointF(0, height() - scaled.height()), scaled));
    }
  }
  QPainter(this).drawPixmap(QPoint(), background_);
}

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
    shown =
        shown.copy((shown.width() - box.width()) / 2, (shown.height() - box.height()) / 2, box.width(), box.height());
    label->setPixmap(QPixmap::fromImage(shown));
    view = label;
  } else {
    view = new NetworkImageView({ImageSource::Kind::network, source}, picture_->size(), kit::size::fieldRadius,
                                ImageFit::cover, kDefaultGameImage, picture_, services_.images);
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
  stateHolder_->addSpacing(look::fieldGap);
  stateHolder_->addWidget(lblWidget(stateRow_, "State", true));
  stateHolder_->addSpacing(look::labelGap);
  const std::string& chosen = bloc_->selectedState();
  auto* box = new CustomDropdownWidget(
      bloc_->states(), [this](const std::string& st) { bloc_->add(StateChanged{st}); },
      chosen.empty() ? std::nullopt : std::optional(chosen), "Select State", stateRow_);
  box->setObjectName("StateDropdown");
  stateBox_ = box;
  stateHolder_->addWidget(insetLikeField(box, stateRow_));
  // A list made now would come last in the Tab order: it goes where it shows, after Country.
  setTabOrder(countryBox_, box);
}

void SignupPage::onState() {
  const SignupState& s = bloc_->state();
  username_->setErrorText(s.usernameError ? std::optional(QString::fromStdString(*s.usernameError)) : std::nullopt);
  available_->setVisible(s.isUserNameAvailable && s.username == username_->text().toStdString());
  email_->setErrorText(s.emailError ? std::optional(QString::fromStdString(*s.emailError)) : std::nullopt);
  dob_->setErrorText(s.dateOfBirthError ? std::optional(QString::fromStdString(*s.dateOfBirthError)) : std::nullopt);
  showPicture(s);
  // The record first: showing its name starts a check whose state change arrives at once, and
  // `s` is the bloc's state as it is now.
  bool profileArrived = false;
  if (const Result loaded = s.getUserResult; loaded != lastUserResult_) {
    lastUserResult_ = loaded;
    // The load has answered, with the record or without one. A name check also clears the load's
    // result (the stored name filled in before the record arrives is checked at once), so the
    // form stays covered until the answer itself is seen, never merely until the result is none.
    if (!profileIn_ && (loaded == Result::success || loaded == Result::error)) profileIn_ = profileArrived = true;
    if (loaded == Result::success && s.userResponseModel) fillOnce(s);
  }
  // The state's name changes only once a check of what was typed answers (older answers are
  // dropped), so it never takes back a newer text.
  if (s.username != shownUsername_) {
    shownUsername_ = s.username;
    const QString name = QString::fromStdString(s.username);
    if (!common_utils::isNumeric(s.username) && username_->text() != name) username_->setText(name);
  }
  if (s.gender != shownGender_) {
    shownGender_ = s.gender;
    const std::string g = common_utils::formatString(s.gender);
    genderBox_->showSelection(g);
    if (genderBox_->model().selectionIsReal()) gender_ = g;
  }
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
  const bool stateShown =
      stateBox_ && (listed ? stateBox_->model().selection() == chosenState : !stateBox_->model().selectionIsReal());
  if (shownStates_ != bloc_->states() || (!bloc_->states().empty() && !stateShown)) rebuildStates();
  // NEXT first: the veil hands the keyboard back to it as it lifts.
  next_->setEnabled(s.result != Result::loading);
  loading_->setVisible(s.result == Result::loading || !profileIn_);
  // The form was covered from its first show, so the tester chose no place in it yet: the
  // keyboard starts on its first control (the veil would give it back to whatever the focus
  // chain offered while it was up, the scrolling frame round the whole page).
  if (profileArrived && !loading_->isVisible() && firstStop_ && firstStop_->isVisible()) {
    QWidget* now = QApplication::focusWidget();
    if (!now || now == this || isAncestorOf(now)) firstStop_->setFocus(Qt::OtherFocusReason);
  }
  if (s.result == lastResult_) return;
  lastResult_ = s.result;
  if (s.result == Result::error) {
    common_utils::showErrorToast(this, std::string("Something went wrong!"));
  } else if (s.result == Result::success) {
    try {
      if (edit_) {
        common_utils::showSuccessToast(this);
        services_.navigator.pop();
      } else {
        services_.navigator.pushNamed("ChooseGameGenrePage",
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
  const NextInputs in{username_->text().toStdString(),
                      email_->text().toStdString(),
                      dob_->text().toStdString(),
                      gender_,
                      country_,
                      hours};
  switch (nextCheck(s, in)) {
    case NextCheck::username:
      // Checks exactly the field's text; NEXT goes on once it is found available.
      bloc_->add(UsernameChanged{in.usernameText});
      return;
    case NextCheck::email:
      bloc_->add(EmailIdChanged{""});
      return;
    case NextCheck::dateOfBirth:
      bloc_->add(DateOfBirthChanged{""});
      return;
    case NextCheck::gender:
      common_utils::showErrorToast(this, std::string("Please select a gender"));
      return;
    case NextCheck::country:
      common_utils::showErrorToast(this, std::string("Please select a country"));
      return;
    case NextCheck::devices:
    case NextCheck::hours:
      // "Continue" closes it: the tester goes back to the form to tick what is missing.
      openClosingFirst([this](std::function<void()> action) { return openValidationDialog(this, action); });
      return;
    case NextCheck::ok:
      break;
  }
  const auto profile =
      buildProfileRequest(s, {in.usernameText, in.gender, in.country, in.dateText, edit_, defaultAvatar_});
  logger().d("profile request prepared");  // the request holds personal data: never logged
  bloc_->add(CreateProfileEvent{profile, edit_});
  if (auto* a = services_.analytics) {
    if (edit_) {
      a->trackProfileInfoUpdated();
      if (s.avatar) a->trackProfilePictureUpdated();
    } else {
      a->trackPlaytestAccountCreated();
    }
  }
}

}  // namespace account
