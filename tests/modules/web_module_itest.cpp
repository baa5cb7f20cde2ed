#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include "platform/web/browser_window.h"

// The test program links no part of the web engine, as the host does not: the module brings
// it in at the first browser window, and that window shows a page.
TEST(WebModule, TheFirstBrowserWindowOfAProgramWithoutTheEngineShowsAPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
  QTcpServer server;
  QObject::connect(&server, &QTcpServer::newConnection, [&server] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        const QByteArray body = "<html><head><title>Loaded later</title></head><body>page</body></html>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

  std::string error;
  auto window = platform::web::CreateBrowserWindow(&error);
  ASSERT_NE(window, nullptr) << error;
  window->open("Module", QRect(0, 0, 640, 480), QUrl(QString("http://127.0.0.1:%1/").arg(server.serverPort())));
  auto title = [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (QWidget* child : top->findChildren<QWidget*>())
        if (QByteArray(child->metaObject()->className()) == "QWebEngineView") return child->property("title").toString();
    return QString();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return title() == "Loaded later"; }, 60000)) << title().toStdString();
  window.reset();
}
