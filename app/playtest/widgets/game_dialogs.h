#pragma once

// The two notices around a downloaded game build: where it was saved, and whether the tester has
// installed it. Both open over `context`'s window, a tap outside does not close them, and "show
// the file" opens the build's folder through `showInFolder` (not waited for).

#include <QCoroTask>
#include <functional>
#include <string>

#include "app/common/dialog_helper.h"

namespace game_dialogs {

using ShowInFolder = std::function<void(const std::string& path)>;

// "IS THE GAME INSTALLED?": true only on "YES – START RECORDING"; "No — Show File" shows the file
// and gives false, as does closing without an answer.
KitDialog* openIsGameInstalled(QWidget* context, const std::string& path, ShowInFolder showInFolder,
                               std::function<void(bool)> answered);
QCoro::Task<bool> showIsGameInstalledDialog(QWidget* context, std::string path, ShowInFolder showInFolder);

// "GAME DOWNLOADED!": the saved path (selectable); completes when the dialog closes.
KitDialog* openDownloadComplete(QWidget* context, const std::string& path, ShowInFolder showInFolder);
QCoro::Task<> showDownloadCompleteDialog(QWidget* context, std::string path, ShowInFolder showInFolder);

}  // namespace game_dialogs
