#pragma once

#include <QDialog>
#include <memory>

#include "app/common/window_under.h"
#include "app/services/windows_update_service.h"

class WindowsUpdatePopup;

namespace main {

// The dialog that holds the update popup: it dims the window under it while it shows and shows
// that window round the card's corners, is not closed by a click outside, and while the update
// is mandatory not closed by Escape or the window's close either.
class UpdatePopupDialog : public QDialog {
  Q_OBJECT

 public:
  UpdatePopupDialog(const WindowsUpdateManifest& manifest, QWidget* parent,
                    std::unique_ptr<WindowsUpdateService> service = nullptr);
  ~UpdatePopupDialog() override;

  WindowsUpdatePopup* popup() const { return popup_; }

  // Opens a dialog over `navigator` (non-blocking) and gives it.
  static UpdatePopupDialog* open(const WindowsUpdateManifest& manifest, QWidget* navigator,
                                 std::unique_ptr<WindowsUpdateService> service = nullptr);

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mandatory_;
  bool closingByLater_ = false;
  WindowsUpdatePopup* popup_;
  WindowUnder under_;
};

}  // namespace main
