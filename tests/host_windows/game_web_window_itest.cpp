/*
 * Opens a real web engine window on a page served from loopback and checks its geometry, its
 * loading and that the user's close is reported once. The server lives on the test's own thread,
 * so requests are answered only while WaitUntil runs the event loop. The close callback stays in
 * HeldCallbacks until runAll().
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineView>
#include <atomic>

#include "host_windows/support/widget_test_support.h"
#include "windows/vorla_recorder/game_web_window.h"

namespace {

const QString kWeb = QStringLiteral("VorlaGameWebWindow");

// A one-page HTTP server on loopback.
class LoopbackPage {
 public:
  LoopbackPage() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          // Only the game page is counted; any other request, such as one for an icon, gets the
          // same body without raising gets.
          if (request.startsWith("GET /game.html")) ++gets;
          const QByteArray body =
              "<html><head><title>Loopback game</title></head>"
              "<body style='background:#203050;color:white'><h1>Loopback game</h1></body></html>";
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    // No port is given, so the system picks a free one, and url() is right only once this has run.
    server_.listen(QHostAddress::LocalHost);
  }
  std::u16string url() const {
    return QStringLiteral("http://127.0.0.1:%1/game.html").arg(server_.serverPort()).toStdU16String();
  }
  int gets = 0;

 private:
  QTcpServer server_;
};

TEST(GameWebWindow, LoadsALoopbackPageAndReportsTheUsersCloseOnce) {
  REQUIRE_DISPLAY();
  LoopbackPage page;
  HeldCallbacks held;
  GameWebWindow window([] { return platform::web::CreateBrowserWindow(nullptr); }, held.runner());
  int closes = 0;
  window.Open(
      page.url(), u"Web view", [&] { ++closes; }, 800, 0);
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kWeb) != nullptr; }));
  QWidget* frame = FindWindow(kWeb);
  EXPECT_EQ(frame->windowTitle(), "Web view");
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The height passed as 0 becomes four fifths of the screen's, so the 864 expected here presumes
  // a screen 1080 high.
  EXPECT_EQ(frame->geometry(), QRect((screen.width() - 800) / 2, (screen.height() - 864) / 2, 800, 864));

  auto* view = frame->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view->title() == "Loopback game"; }, 60000));
  EXPECT_EQ(page.gets, 1);
  frame->resize(640, 480);
  EXPECT_TRUE(WaitUntil([&] { return view->size() == QSize(640, 480); }));  // the page fills the window
  SaveScreenshot(frame, "game_web_window");

  frame->close();  // the close box
  ASSERT_TRUE(WaitUntil([] { return FindWindow(kWeb) == nullptr; }));
  DrainPostedTasks();
  held.runAll();
  EXPECT_EQ(closes, 1);
  // The window is already gone, so closing it again must queue no second callback.
  window.Close();
  DrainPostedTasks();
  EXPECT_EQ(held.runAll(), 0u);
  EXPECT_EQ(closes, 1);
}

}  // namespace
