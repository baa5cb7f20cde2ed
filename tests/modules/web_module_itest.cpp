#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QLabel>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>
#include <functional>
#include <vector>

#include "hostile_pdf.h"
#include "platform/web/browser_window.h"
#include "pixels.h"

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
  QUrl url(const QString& path) const {
    return QUrl(QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }

 private:
  QTcpServer server_;
  bool listening_ = false;
};

// A valid PDF of `pages` pages with a line of text each, its cross-references at their offsets.
QByteArray pdfDocument(int pages) {
  std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  QByteArray kids;
  for (int i = 1; i <= pages; ++i) {
    const QByteArray text = "BT /F1 18 Tf 72 720 Td (Privacy policy - page " + QByteArray::number(i) + ") Tj ET";
    objects.push_back(testing_support::detail::stream(text, false));
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
        QByteArray::number(objects.size()) + " 0 R >>");
    kids += QByteArray::number(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
  return testing_support::detail::pdfFromObjects(objects);
}

// A loopback server that holds its answer until told: an address that takes its time to load.
class HeldServer {
 public:
  HeldServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        waiting_.push_back(socket);
      }
    });
    server_.listen(QHostAddress::LocalHost);
  }
  QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/").arg(server_.serverPort())); }
  bool asked() const { return !waiting_.empty(); }
  void answer(const QByteArray& html) {
    for (QTcpSocket* socket : waiting_) {
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(html.size()) + "\r\n\r\n" + html);
      socket->disconnectFromHost();
    }
    waiting_.clear();
  }

 private:
  QTcpServer server_;
  std::vector<QTcpSocket*> waiting_;
};

// The middle of a window as the X server shows it.
QColor shownAtCentre(QWidget* window) {
  const QRect r = window->frameGeometry().isValid() ? window->geometry() : QRect();
  const QImage shot = window->screen()->grabWindow(0, r.center().x() - 2, r.center().y() - 2, 5, 5).toImage();
  return shot.isNull() ? QColor() : shot.pixelColor(2, 2);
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
        if (QByteArray(child->metaObject()->className()) == "QWebEngineView")
          return child->property("title").toString();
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
    QWidget* view = findInWindows("QAbstractScrollArea", "VorlaPdfView");
    if (!view || !view->isVisible()) return -1;
    return view->property("pageCount").toInt();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return pageCount() == 3; }, 60000)) << pageCount();
  QWidget* browser = findInWindows("QWebEngineView");
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(browser->isVisible());
  // Its scroll bar in the application's dark look, not the desktop's light one.
  auto* viewer = qobject_cast<QAbstractScrollArea*>(findInWindows("QAbstractScrollArea", "VorlaPdfView"));
  ASSERT_NE(viewer, nullptr);
  QScrollBar* bar = viewer->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 10000));
  EXPECT_LT(testing_support::lightestOpaqueGrey(bar->grab().toImage()), 120) << "a light scroll bar in the dark window";
  window.reset();
}

// A document past the window's bounds, on the wire or once opened, is told in words in place
// of the page, and the window's own process does not take on what it inflates to.
TEST(WebModule, ADocumentPastItsBoundsIsToldInWords) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
  struct Case {
    const char* name;
    std::function<QByteArray()> document;
  };
  const Case cases[] = {
      {"over 32 MiB on the wire", [] { return pdfDocument(1) + QByteArray(33 << 20, ' '); }},
      {"a page that inflates past the drawing process's memory", [] { return testing_support::inflatingPdf(1536); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneDocumentServer server("application/pdf", c.document());
    ASSERT_TRUE(server.listening());
    const int64_t before = testing_support::residentBytes();
    std::string error;
    auto window = platform::web::CreateBrowserWindow(&error);
    ASSERT_NE(window, nullptr) << error;
    window->open("Policy", QRect(0, 0, 640, 480), server.url("/policies/Privacy.pdf"));
    auto words = [] {
      auto* label = qobject_cast<QLabel*>(findInWindows("QLabel", "VorlaDocumentTooLarge"));
      return label && label->isVisible() ? label->text() : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !words().isEmpty(); }, 120000));
    EXPECT_EQ(words(), "This document is too large to show.");
    EXPECT_LT(testing_support::residentBytes() - before, int64_t(400) << 20);
    QWidget* viewer = findInWindows("QAbstractScrollArea", "VorlaPdfView");
    EXPECT_TRUE(!viewer || !viewer->isVisible());
    window.reset();
  }
}

// While an address loads the window is dark, not a white sheet; the page, once there, is drawn
// as it is (here with no background of its own: the web's white).
TEST(WebModule, TheWindowIsDarkWhileItsPageLoads) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
  HeldServer server;
  std::string error;
  auto window = platform::web::CreateBrowserWindow(&error);
  ASSERT_NE(window, nullptr) << error;
  window->open("Survey", QRect(40, 40, 640, 480), server.url());
  QWidget* frame = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "VorlaGameWebWindow" && top->isVisible()) frame = top;
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.asked(); }, 60000)) << "the page was never asked for";
  auto dark = [](QColor c) { return c.isValid() && qGray(c.rgb()) < 48; };
  // The engine has had the whole request's time to draw its first frame.
  QCoreApplication::processEvents();
  EXPECT_TRUE(dark(shownAtCentre(frame))) << shownAtCentre(frame).name().toStdString();
  server.answer("<html><head><title>Loaded</title></head><body>page</body></html>");
  EXPECT_TRUE(QTest::qWaitFor([&] { return qGray(shownAtCentre(frame).rgb()) > 240; }, 60000))
      << "the loaded page lost its own white: " << shownAtCentre(frame).name().toStdString();
  window.reset();
}
