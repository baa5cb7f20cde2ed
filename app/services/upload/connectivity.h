#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

// Whether this machine has a network connection, and when that changes.
class Connectivity : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Any connection other than none.
  virtual bool isOnline() const = 0;

 signals:
  // Raised only when the answer changes (repeated equal reports are merged).
  void onlineChanged(bool online);
};

// The Linux source: a look at the network interfaces every few seconds (an interface that is
// up and running, not loopback, with an address) until useSystemBackend switches to Qt's
// network information back-end, where that reports reachability.
class LinuxConnectivity : public Connectivity {
  Q_OBJECT
 public:
  explicit LinuxConnectivity(QObject* parent = nullptr);
  bool isOnline() const override { return online_; }

  // Loading the back-end talks to the system's message bus (and may start a helper for it):
  // the application does it once its first page is on the screen. Later calls do nothing.
  void useSystemBackend();

  // The interface probe on its own.
  static bool anyInterfaceOnline();

 private:
  void set(bool online);
  bool online_ = true;
  bool backendTried_ = false;
  QTimer poll_;
};
