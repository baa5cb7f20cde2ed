#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace host {

// The authorities of the certificate file that OpenSSL's SSL_CERT_FILE names are trusted
// besides the system's, as OpenSSL-based programs do (Qt reads only the system's folders). Unset,
// nothing changes. A local run against a service with a certificate of its own uses it; no
// certificate is built into the application. Returns how many were added.
inline int trustCertificateFileOfTheEnvironment() {
  const QByteArray file = qgetenv("SSL_CERT_FILE");
  if (file.isEmpty()) return 0;
  const QList<QSslCertificate> extra = QSslCertificate::fromPath(QString::fromLocal8Bit(file));
  if (extra.isEmpty()) return 0;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
  QSslConfiguration::setDefaultConfiguration(config);
  return static_cast<int>(extra.size());
}

}  // namespace host
