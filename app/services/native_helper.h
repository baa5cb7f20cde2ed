#pragma once

#include <QCoroTask>

// Requests to the native side about stored settings.
class NativeHelper {
 public:
  // Asks the recorder channel for "clearSharedPrefs". Never fails: an error (the host has no
  // such method) is printed as "Error clearing native prefs: ..." and dropped.
  static QCoro::Task<> clearNativeSharedPrefs();
};
