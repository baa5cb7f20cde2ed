/*
 * Plays the remote end of an update check or download over real TLS on loopback. A test makes one
 * certificate, gives it to the server and hands the matching client configuration to the code it
 * exercises, so the handshake is checked without the system's certificate store. Complete request
 * heads are counted, looked up by path without the query string and answered from a table filled
 * beforehand. Stalled connections are remembered by path, so a test can feed them later. The work
 * is driven by Qt signals, so the event loop must run while a test waits.
 */
#pragma once

// A small HTTPS server on loopback for the update tests: a certificate made for the run, and
// scripted answers per path (status, body, with or without a length, stalled midway).

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QPointer>
#include <QSslSocket>
#include <vector>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace testing_support {

// A self-signed certificate for 127.0.0.1 made with OpenSSL for this run.
struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;

  static TestCertificate make() {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* x509 = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Starting an hour back makes the certificate valid at the moment it is made; it ends a day
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(x509, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
    // The address is also given as an IP entry of the alternative names, where host checks look
    // for an address.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(x509, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above.
    X509_sign(x509, pkey, EVP_sha256());

    auto toPem = [](auto write) {
      BIO* bio = BIO_new(BIO_s_mem());
      write(bio);
      char* data = nullptr;
      long size = BIO_get_mem_data(bio, &data);
      // The byte array copies the data, which belongs to the BIO and goes with it in the next
      // call.
      QByteArray pem(data, static_cast<int>(size));
      BIO_free(bio);
      return pem;
    };
    TestCertificate out;
    out.certificate = QSslCertificate(toPem([&](BIO* b) { PEM_write_bio_X509(b, x509); }), QSsl::Pem);
    out.key = QSslKey(toPem([&](BIO* b) { PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr); }),
                      QSsl::Rsa, QSsl::Pem);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return out;
  }

  // What a client uses to trust this certificate (and nothing else).
  QSslConfiguration clientConfiguration() const {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates({certificate});
    return c;
  }
};

class HttpsServer : public QObject {
 public:
  struct Answer {
    int status = 200;
    QByteArray body;
    bool withLength = true;
    // Sends this many body bytes, then nothing more (the connection stays open).
    int stallAfter = -1;
    // Sends nothing at all.
    bool silent = false;
  };

  explicit HttpsServer(const TestCertificate& cert) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(cert.certificate);
    c.setPrivateKey(cert.key);
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(c);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
    });
    // Port 0 lets the system pick a free port; url() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
  }

  void on(const std::string& path, Answer answer) { answers_[path] = std::move(answer); }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  // Sends `bytes` more to every connection of `path` that stalled (a drip).
  void send(const std::string& path, const QByteArray& bytes) {
    // The key is the path without its query. Sockets already deleted have become null and are
    // skipped.
    for (auto& socket : held_[path])
      if (socket) socket->write(bytes);
  }
  int gets(const std::string& path) const {
    auto it = gets_.find(path);
    return it == gets_.end() ? 0 : it->second;
  }

 private:
  void serve(QSslSocket* socket) {
    socket->setParent(this);
    // The head may arrive in pieces, so the bytes are gathered across signals until the blank line
    // that ends it.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      const int end = buffer->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
      buffer->clear();
      const std::string path = requestLine.size() > 1 ? requestLine[1].toStdString() : "";
      std::string route = path.substr(0, path.find('?'));
      // Counted before the answer is chosen, so silent and unknown paths count too.
      ++gets_[route];
      auto it = answers_.find(route);
      Answer a = it == answers_.end() ? Answer{404, "not found"} : it->second;
      if (a.silent) return;
      QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
      // The whole body's size is announced even when the answer stalls: with 1000 bytes and
      // stallAfter 10, the client keeps waiting for 990.
      if (a.withLength) head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
      head += "\r\n";
      socket->write(head);
      if (a.stallAfter >= 0) {
        socket->write(a.body.left(a.stallAfter));
        held_[route].push_back(socket);
        return;
      }
      socket->write(a.body);
      // Closes once the pending bytes are written. Without a length, this close is what marks the
      // end of the body.
      socket->disconnectFromHost();
    });
  }

  QSslServer server_;
  std::map<std::string, std::vector<QPointer<QSslSocket>>> held_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> gets_;
};

}  // namespace testing_support
