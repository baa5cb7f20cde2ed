#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>
#include <vector>

#include "platform/web/browser_window.h"

namespace {

// A loopback server that answers every request with one document.
class OneDocumentServer {
 public:
  OneDocumentServer(QByteArray contentType, QByteArray body) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this, contentType, body] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, contentType, body] {
          socket->readAll();
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                        "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                        body);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    listening_ = server_.listen(QHostAddress::LocalHost);
  }
  bool listening() const { return listening_; }
  QUrl url(const QString& path) const { return QUrl(QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path)); }

 private:
  QTcpServer server_;
  bool listening_ = false;
};

// A valid PDF of `pages` pages with a line of text each, its cross-references at their offsets.
QByteArray pdfDocument(int pages) {
  std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  QByteArray kids;
  for (int i = 1; i <= pages; ++i) {
    const QByteArray text = "BT /F1 18 Tf 72 720 Td (Privacy policy - page " + QByteArray::number(i) + ") Tj ET";
    objects.push_back("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      QByteArray::number(objects.size()) + " 0 R >>");
    kids += QByteArray::number(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
  QByteArray out = "%PDF-1.4\n";
  std::vector<int> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += QByteArray::number(int(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const int xref = out.size();
  out += "xref\n0 " + QByteArray::number(int(objects.size() + 1)) + "\n0000000000 65535 f \n";
  for (int o : offsets) out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(int(objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

QWidget* findInWindows(const char* className, const QString& objectName = {}) {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QWidget* child : top->findChildren<QWidget*>())
      if (child->inherits(className) && (objectName.isEmpty() || child->objectName() == objectName)) return child;
  return nullptr;
}

}  // namespace

// The test program links no part of the web engine, as the host does not: the module brings
// it in at the first browser window, and that window shows a page.
TEST(WebModule, TheFirstBrowserWindowOfAProgramWithoutTheEngineShowsAPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
  OneDocumentServer server("text/html", "<html><head><title>Loaded later</title></head><body>page</body></html>");
  ASSERT_TRUE(server.listening());

  std::string error;
  auto window = platform::web::CreateBrowserWindow(&error);
  ASSERT_NE(window, nullptr) << error;
  window->open("Module", QRect(0, 0, 640, 480), server.url("/"));
  auto title = [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (QWidget* child : top->findChildren<QWidget*>())
        if (QByteArray(child->metaObject()->className()) == "QWebEngineView") return child->property("title").toString();
    return QString();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return title() == "Loaded later"; }, 60000)) << title().toStdString();
  window.reset();
}

// A window sent to a PDF document shows it, all its pages, in the application's own viewer in
// place of the browser, drawn here and not by an online service.
TEST(WebModule, APdfAddressShowsTheDocumentInTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
  OneDocumentServer server("application/pdf", pdfDocument(3));
  ASSERT_TRUE(server.listening());
  std::string error;
  auto window = platform::web::CreateBrowserWindow(&error);
  ASSERT_NE(window, nullptr) << error;
  window->open("Policy", QRect(0, 0, 640, 480), server.url("/policies/Privacy.PDF"));
  auto pageCount = [] {
    QWidget* view = findInWindows("QPdfView", "VorlaPdfView");
    if (!view || !view->isVisible()) return -1;
    QObject* document = view->property("document").value<QObject*>();
    return document ? document->property("pageCount").toInt() : -1;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return pageCount() == 3; }, 60000)) << pageCount();
  QWidget* browser = findInWindows("QWebEngineView");
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(browser->isVisible());
  window.reset();
}
