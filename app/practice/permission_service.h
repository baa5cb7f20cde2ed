#pragma once

// The microphone permission. Linux has none to ask for: the desktop's stand-in grants it and
// has no settings page to open.

#include <QCoroTask>

enum class PermissionStatus { granted, denied, permanentlyDenied, restricted, limited };

class PermissionService {
 public:
  virtual ~PermissionService() = default;
  virtual QCoro::Task<PermissionStatus> requestMicrophone() = 0;
  virtual QCoro::Task<> openAppSettings() = 0;
};

class DesktopPermissionService final : public PermissionService {
 public:
  QCoro::Task<PermissionStatus> requestMicrophone() override { co_return PermissionStatus::granted; }
  QCoro::Task<> openAppSettings() override { co_return; }
};
