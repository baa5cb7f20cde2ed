#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <future>

namespace host {

// The authorities of the certificate file that OpenSSL's SSL_CERT_FILE names are trusted
// besides the system's, as OpenSSL-based programs do (Qt reads only the system's folders). Unset,
// nothing changes. A local run against a service with a certificate of its own uses it; no
// certificate is built into the application. Returns how many were added.
//
// The file is added by its path, which keeps the system's authorities looked up in their folder
// as a connection needs one: the whole system store is never read (a few hundred certificates).
inline int trustCertificateFileOfTheEnvironment() {
  const QByteArray file = qgetenv("SSL_CERT_FILE");
  if (file.isEmpty()) return 0;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  const auto before = config.caCertificates().size();
  if (!config.addCaCertificates(QString::fromLocal8Bit(file))) return 0;
  QSslConfiguration::setDefaultConfiguration(config);
  return static_cast<int>(config.caCertificates().size() - before);
}

// Trusts that file from a thread of its own, started at once, so the first page does not wait
// for the TLS library to load and the file to be read. wait() must come before the first TLS
// connection (the default configuration is read when one is made); it returns how many were
// added. Without SSL_CERT_FILE no thread starts.
class EnvironmentAuthorities {
 public:
  EnvironmentAuthorities() {
    if (!qEnvironmentVariableIsEmpty("SSL_CERT_FILE"))
      reading_ = std::async(std::launch::async, trustCertificateFileOfTheEnvironment);
  }
  EnvironmentAuthorities(const EnvironmentAuthorities&) = delete;
  EnvironmentAuthorities& operator=(const EnvironmentAuthorities&) = delete;
  ~EnvironmentAuthorities() { wait(); }

  int wait() {
    if (!reading_.valid()) return trusted_;
    trusted_ = reading_.get();
    return trusted_;
  }

 private:
  std::future<int> reading_;
  int trusted_ = 0;
};

}  // namespace host
