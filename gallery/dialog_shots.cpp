/*
 * Builds the pictures of the app's pop-up dialogs, each over the same sample page. addDialogShots
 * queues a name and an opener for each picture, and dialogShot wraps the opener so that the page
 * is laid out before the dialog opens over it. The widget an opener returns becomes the overlay.
 * None of these shots sets a ready condition, so an opener has to leave its dialog in the state to
 * be pictured.
 */
#include <QVBoxLayout>

#include <QPushButton>

#include "app/common/dialog_helper.h"
#include "app/common/windows_update_popup.h"
#include "app/main/update_popup_dialog.h"
#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

// A page behind the dialogs, so the backdrop has something to dim.
void backdropPage(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(48, 32, 48, 32);
  column->setSpacing(24);
  column->addWidget(new VorlaHeaderWidget);
  column->addWidget(emptyStateForRequest(nullptr, "No playtests yet. New ones will show up here."), 1);
}

// Takes a template parameter because each opener is a lambda of its own type, some returning a
// specific dialog class; the declared QWidget* return brings them to the one type Shot needs.
// `open` is copied into the closure because the shot is built after this function has returned.
template <typename Open>
Shot dialogShot(const char* name, Open open) {
  return {name, [open](QWidget* page) -> QWidget* {
            backdropPage(page);
            return open(page);
          }};
}

}  // namespace

void addDialogShots(Shots& shots) {
  // The update offer, and the same offer after an attempt that failed (an installer address
  // that is not https is refused before anything is downloaded).
  for (const bool failed : {false, true}) {
    // `failed` is captured by value: the lambda runs after the loop variable is gone. The loop
    // queues dialog_update_available first, then dialog_update_failed.
    shots.push_back(dialogShot(failed ? "dialog_update_failed" : "dialog_update_available", [failed](QWidget* p) {
      WindowsUpdateManifest manifest;
      manifest.buildNumber = 58;
      // The scheme is the one difference between the two manifests, and it is what makes the
      // attempt fail.
      manifest.installerUrl = failed ? "http://updates.example/setup.sh" : "https://updates.example/setup.sh";
      manifest.releaseNotes = "Faster uploads and a steadier overlay.";
      auto* dialog = main::UpdatePopupDialog::open(manifest, p);
      // click() runs the button's directly connected handlers before it returns, so the attempt is
      // made before the dialog is handed back for its picture.
      if (failed) dialog->popup()->primaryButton()->click();
      return dialog;
    }));
  }
  shots.push_back(dialogShot("dialog_with_image_delete", [](QWidget* p) {
    return DialogHelper::showDialogWithImage("Delete", p, "This recording will be removed from your uploads.", {},
                                             "Delete Video?", "");
  }));
  shots.push_back(dialogShot("dialog_with_image_logo", [](QWidget* p) {
    return DialogHelper::showDialogWithImage("Continue", p,
                                             "You have joined the studio. New playtests will appear on your home page.",
                                             {}, "Welcome!", kLogoWhiteImage);
  }));
  // A studio's logo at an address that is never read (a local file): the logo stands in.
  shots.push_back(dialogShot("dialog_join_refused_logo", [](QWidget* p) {
    return DialogHelper::showDialogWithImage(
        "Jump In Now", p,
        "You've been invited to join Northwind Studio on Vorla! Take part in playtests and earn rewards as you share "
        "your feedback.",
        {}, "WELCOME TO Northwind Studio!", "file:///etc/passwd");
  }));
  shots.push_back(dialogShot("dialog_without_image", [](QWidget* p) {
    return DialogHelper::showDialogWithoutImage(p, "Your session was saved. You can continue tomorrow.", {},
                                                "Session Saved");
  }));
  shots.push_back(dialogShot("dialog_rejected_mock", [](QWidget* p) {
    return DialogHelper::showRejectedMockDialog(p, {}, "Your microphone was muted for most of the recording.");
  }));
  shots.push_back(
      dialogShot("dialog_max_retries", [](QWidget* p) { return DialogHelper::showMaxtRetriesMockDialog(p, {}); }));
  shots.push_back(
      dialogShot("dialog_screener_survey", [](QWidget* p) { return DialogHelper::showScreenerSurveyDialog(p, {}); }));
  shots.push_back(dialogShot("dialog_playtest_rejected", [](QWidget* p) {
    return DialogHelper::showPlaytestRejectedDialog(p, {}, "The recording stopped after two minutes.");
  }));
  shots.push_back(dialogShot("dialog_days_running", [](QWidget* p) {
    // Just these three customData fields are filled in; the rest of the notification keeps its
    // defaults.
    NotificationData n;
    n.customData.gameName = "Star Miner";
    n.customData.numberOfDays = 7;
    n.customData.runningSession = 5;
    return DialogHelper::showDaysAreRunningDialog(p, n, {});
  }));
  shots.push_back(
      dialogShot("sheet_concept_testing", [](QWidget* p) { return DialogHelper::showConceptTestingBottomSheet(p); }));
  shots.push_back(dialogShot("dialog_playtest_warning", [](QWidget* p) { return PlaytestWarningDialog::show(p); }));
  shots.push_back(dialogShot("dialog_profile_finished", [](QWidget* p) -> QWidget* {
    // The call's result is not used here, so the dialog is looked up among the descendants of `p`.
    // findChild gives null if there is none, and the picture would then show the page without an
    // overlay.
    showCustomDialog(p);
    return p->findChild<KitDialog*>();
  }));
  shots.push_back(dialogShot("dialog_validation", [](QWidget* p) -> QWidget* {
    // Found the same way as the profile dialog above: it has to be parented somewhere under `p`.
    showValidationDialog(p, {});
    return p->findChild<KitDialog*>();
  }));
}

}  // namespace gallery
