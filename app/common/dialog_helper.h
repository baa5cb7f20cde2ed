#pragma once

// The shared modal dialogs and the concept-testing bottom sheet. Each opens over the window of
// the view it is given, builds its content from its arguments and reports through the caller's
// callback; none keeps state. A button "closes" only where noted: the others run the callback
// and leave closing to the caller (each operation returns its dialog for that).

#include <QCoroTask>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "app/common/display_components.h"
#include "app/model/notification_model.h"

class CustomButton;
class QVBoxLayout;

// ---------------------------------------------------------------------------------------------
// Models

// The button of showDialogWithImage: red for "delete" in any case, purple otherwise.
enum class DialogButtonGradient { purple, red };
DialogButtonGradient dialogButtonGradient(const std::string& label);

// The picture of showDialogWithImage.
struct DialogPicture {
  ImageSource source;
  QString fallback;  // shown when a network picture is missing or fails
  int size = 220;
  int radius = 0;
};
inline constexpr const char* kBrokenConsoleImage = "assets/images/broken_console.png";
inline constexpr const char* kLogoWhiteImage = "assets/images/vorla_white.png";
DialogPicture dialogPicture(const std::string& imageUrl);

// The texts of showDaysAreRunningDialog, worked out from the notification.
struct DaysRunningTexts {
  std::string gameName;
  ImageSource icon;
  std::string timeLeft;
  std::string warning;
};
DaysRunningTexts daysRunningTexts(const CustomData& data);

// ---------------------------------------------------------------------------------------------
// The dialog surface

// A frameless dialog over its parent window: a dimmed backdrop and one dark card. A tap on the
// backdrop and Escape close it only when it is dismissible, and then without any callback.
// Dialogs stack: one opened while another is open over the same window stands on that one (its
// dim covers it), takes the keyboard, and gives it back to the dialog under it when it closes.
class KitDialog : public QDialog {
  Q_OBJECT
 public:
  struct Look {
    QColor card;
    QColor border;
    int radius = 12;
    int width = 420;
    bool bottomSheet = false;
  };
  KitDialog(QWidget* context, bool dismissible, Look look);

  bool isDismissible() const { return dismissible_; }
  QWidget* card() const { return card_; }
  QVBoxLayout* content() const { return content_; }
  // Shows `picture` centred on the card's top edge, half above the card and half over it; the
  // card's content starts below it.
  void setOverhangingPicture(QWidget* picture);
  QWidget* overhangingPicture() const { return picture_; }
  // Closes the dialog whatever its dismissal rule (buttons and callers).
  void closeDialog();
  // Shows it over the context's window; it deletes itself once closed.
  void present();

 public slots:
  void reject() override;
  void done(int result) override;
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeCard();
  // Moves the dialog, still open, onto `host` (the dialog under it closes first).
  void standOn(QWidget* host);
  // How often at most the window under the dialog is drawn again while it changes.
  static constexpr int kBackdropRefreshMs = 100;
  bool dismissible_;
  bool closing_ = false;
  // Set while standOn moves it: hidden on the way, it keeps the keyboard.
  bool moving_ = false;
  QPixmap backdrop_;
  bool backdropStale_ = true;
  QTimer backdropRefresh_;
  Look look_;
  QWidget* card_;
  QVBoxLayout* content_;
  QWidget* picture_ = nullptr;
};

class DialogHelper {
 public:
  DialogHelper() = delete;

  // A network picture (an https `imageUrl`) comes from `images`; the fallback shows without one.
  static KitDialog* showDialogWithImage(const std::string& buttonLabel, QWidget* context, const std::string& body,
                                        std::function<void()> callback, const std::string& title,
                                        const std::string& imageUrl = kBrokenConsoleImage,
                                        NetworkImageCache* images = nullptr);
  static KitDialog* showDialogWithoutImage(QWidget* context, const std::string& body, std::function<void()> callback,
                                           const std::string& title);
  static KitDialog* showRejectedMockDialog(QWidget* context, std::function<void()> callback, const std::string& reason);
  static KitDialog* showMaxtRetriesMockDialog(QWidget* context, std::function<void()> callback);
  static KitDialog* showScreenerSurveyDialog(QWidget* context, std::function<void()> callback);
  static KitDialog* showPlaytestRejectedDialog(QWidget* context, std::function<void()> callback,
                                               const std::string& reason);
  // The game's icon comes from `images` (the default game picture without one).
  static KitDialog* showDaysAreRunningDialog(QWidget* context, const NotificationData& notification,
                                             std::function<void()> callback, NetworkImageCache* images = nullptr);
  static KitDialog* showConceptTestingBottomSheet(QWidget* context);
  // One numbered grey line: the number, " . ", and the text wrapping beside it.
  static QWidget* bulletPoint(QWidget* context, int number, const std::string& text);
};

// The body of the "Playtest Ongoing on Another Device" dialog; "Got it!" closes the dialog
// that holds it.
class PlaytestWarningDialog : public QWidget {
  Q_OBJECT
 public:
  explicit PlaytestWarningDialog(QWidget* parent = nullptr);
  CustomButton* gotIt() const { return gotIt_; }
  // Opens it in a dialog that a tap outside does not close.
  static KitDialog* show(QWidget* context);

 private:
  CustomButton* gotIt_;
};

// Completes once `dialog` has closed or has been destroyed, whichever comes first (a dialog
// can go with the page under it without ever finishing).
QCoro::Task<> untilDialogGone(QDialog* dialog);

// The relay untilDialogGone waits on.
class DialogEnd : public QObject {
  Q_OBJECT
 signals:
  void ended();
};

// "Lets Go!": completes when the dialog closes.
QCoro::Task<> showCustomDialog(QWidget* context);
// "Please enter the required details…": "Continue" runs `callback`; completes when closed.
QCoro::Task<> showValidationDialog(QWidget* context, std::function<void()> callback);
// The same dialog, returned at once.
KitDialog* openValidationDialog(QWidget* context, std::function<void()> callback);

// For the dialogs whose button only runs its callback: `open` builds one with a button action
// that closes that dialog first and then runs `then`. Returns the dialog `open` built.
KitDialog* openClosingFirst(const std::function<KitDialog*(std::function<void()> action)>& open,
                            std::function<void()> then = {});
