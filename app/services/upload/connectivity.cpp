/*
 * Tells whether the machine is online and signals each change. Polling the network interfaces is
 * the starting method; useSystemBackend() replaces it with Qt's reachability events where a
 * back-end knows the state. Both report through set().
 */
#include "app/services/upload/connectivity.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

bool LinuxConnectivity::anyInterfaceOnline() {
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    // An interface that is up and running but has no address does not count as online.
    if (!i.addressEntries().isEmpty()) return true;
  }
  return false;
}

LinuxConnectivity::LinuxConnectivity(QObject* parent) : Connectivity(parent) {
  // Assigned directly and not through set(), as nobody can be connected to the signal yet.
  online_ = anyInterfaceOnline();
  poll_.setInterval(3000);
  connect(&poll_, &QTimer::timeout, this, [this] { set(anyInterfaceOnline()); });
  poll_.start();
}

void LinuxConnectivity::useSystemBackend() {
  if (backendTried_) return;
  // Set before the attempt, so a failed one is not repeated.
  backendTried_ = true;
  if (!QNetworkInformation::loadDefaultBackend() &&
      !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
    return;
  auto* info = QNetworkInformation::instance();
  // No back-end that knows (a machine without NetworkManager): the interfaces stay watched.
  if (!info || !info->supports(QNetworkInformation::Feature::Reachability) ||
      info->reachability() == QNetworkInformation::Reachability::Unknown)
    return;
  // Only Disconnected counts as offline; local or site-only reach, and a later Unknown, count as
  // online.
  auto fromReachability = [](QNetworkInformation::Reachability r) {
    return r != QNetworkInformation::Reachability::Disconnected;
  };
  // Two sources could contradict each other and make the state flip, so polling ends first.
  poll_.stop();
  connect(info, &QNetworkInformation::reachabilityChanged, this,
          [this, fromReachability](QNetworkInformation::Reachability r) { set(fromReachability(r)); });
  set(fromReachability(info->reachability()));
}

void LinuxConnectivity::set(bool online) {
  if (online == online_) return;
  online_ = online;
  emit onlineChanged(online);
}
