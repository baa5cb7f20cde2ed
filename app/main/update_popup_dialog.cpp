/*
 * Hosts a WindowsUpdatePopup in a frameless modal dialog and decides which ways of closing it
 * count. Escape arrives at reject() and the window's close at closeEvent(); both refuse while the
 * update is mandatory, unless the popup's callback has raised closingByLater_ first.
 */
#include "app/main/update_popup_dialog.h"

#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/common/window_dim.h"
#include "app/common/windows_update_popup.h"

namespace main {

UpdatePopupDialog::UpdatePopupDialog(const WindowsUpdateManifest& manifest, QWidget* parent,
                                     std::unique_ptr<WindowsUpdateService> service)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      mandatory_(manifest.mandatory),
      under_(this, WindowsUpdatePopup::kCornerRadius) {
  setObjectName("UpdatePopupDialog");
  setWindowTitle(WindowsUpdatePopup::kTitle);
  // Opaque: the card's rounded corners show the window under the dialog, drawn by the dialog.
  setAttribute(Qt::WA_DeleteOnClose, true);
  setModal(true);
  WindowDim::whileShown(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  popup_ = new WindowsUpdatePopup(
      manifest,
      [this] {
        // Raised before done(), so that a reject() or close event arriving while the dialog closes
        // passes the mandatory checks.
        closingByLater_ = true;
        done(QDialog::Rejected);
      },
      this, std::move(service));
  layout->addWidget(popup_);
  setFixedWidth(420);
}

UpdatePopupDialog::~UpdatePopupDialog() = default;

UpdatePopupDialog* UpdatePopupDialog::open(const WindowsUpdateManifest& manifest, QWidget* navigator,
                                           std::unique_ptr<WindowsUpdateService> service) {
  // With a null navigator the dialog is a parentless top-level window. Closing it deletes it, so
  // the caller must not use the returned pointer after that.
  auto* dialog = new UpdatePopupDialog(manifest, navigator ? navigator->window() : nullptr, std::move(service));
  dialog->show();
  return dialog;
}

void UpdatePopupDialog::reject() {
  // The back action (Escape) closes an optional update only.
  if (mandatory_ && !closingByLater_) return;
  QDialog::reject();
}

void UpdatePopupDialog::closeEvent(QCloseEvent* event) {
  if (mandatory_ && !closingByLater_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace main

namespace main {

// Qt paints a parent before its children, so the popup's card is drawn over this and leaves it
// visible at the rounded corners.
void UpdatePopupDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  under_.paint(p);
}

}  // namespace main
