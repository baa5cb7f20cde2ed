#pragma once

#include <openssl/x509.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <future>

namespace host {

namespace detail {

// The PEM certificates of a file, each as its base64 body without white space.
inline QList<QByteArray> pemCertificateBodies(const QByteArray& path) {
  QList<QByteArray> bodies;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) return bodies;
  const QByteArray text = file.readAll();
  static const QByteArray begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (qsizetype at = text.indexOf(begin); at >= 0; at = text.indexOf(begin, at)) {
    const qsizetype from = at + begin.size(), to = text.indexOf(end, from);
    if (to < 0) break;
    QByteArray body = text.mid(from, to - from);
    body.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    bodies.append(body);
    at = to + end.size();
  }
  return bodies;
}

// The certificates of a PEM file that the system's own bundle does not hold. Such a file is
// often that bundle itself, or the bundle with a company's authority added: only what it adds
// is read as certificates, which costs a fraction of a millisecond each, a few hundred of them
// far more than the whole start. The system's bundle and its folder of hashed names, where a
// connection looks the system's authorities up, are written together from one list.
inline QList<QSslCertificate> certificatesTheSystemLacks(const QByteArray& path) {
  const QList<QByteArray> system = pemCertificateBodies(X509_get_default_cert_file());
  const QSet<QByteArray> held(system.begin(), system.end());
  QByteArray lacking;
  for (const QByteArray& body : pemCertificateBodies(path))
    if (!held.contains(body)) lacking += "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
  return lacking.isEmpty() ? QList<QSslCertificate>{} : QSslCertificate::fromData(lacking, QSsl::Pem);
}

}  // namespace detail

// The authorities of the certificate file that OpenSSL's SSL_CERT_FILE names are trusted
// besides the system's, as OpenSSL-based programs do (Qt reads only the system's folders). Unset,
// nothing changes. A local run against a service with a certificate of its own uses it; no
// certificate is built into the application. Returns how many were added.
//
// Only the certificates the system's bundle lacks are added, to the default configuration's
// list, which keeps the system's authorities looked up in their folder as a connection needs
// one: the system's few hundred certificates are never read as certificates.
inline int trustCertificateFileOfTheEnvironment() {
  const QByteArray file = qgetenv("SSL_CERT_FILE");
  if (file.isEmpty()) return 0;
  const QList<QSslCertificate> lacking = detail::certificatesTheSystemLacks(file);
  if (lacking.isEmpty()) return 0;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(lacking);
  QSslConfiguration::setDefaultConfiguration(config);
  return static_cast<int>(lacking.size());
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
