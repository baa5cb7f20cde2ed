#pragma once

// A page with a title bar and a close icon for a concept test's web address. The application
// has no embedded browser: the page names the address and opens it in the tester's browser.

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class CustomButton;
class QAbstractButton;
class Navigator;
class QLabel;

class ConceptTestWebView : public QWidget {
  Q_OBJECT
 public:
  // `openUrl`: hands an address to the browser (QDesktopServices::openUrl when empty).
  ConceptTestWebView(QString title, QString url, Navigator& navigator, std::function<bool(const QUrl&)> openUrl = {},
                     QWidget* parent = nullptr);

  QString title() const { return title_; }
  QString url() const { return url_; }
  QAbstractButton* closeButton() const { return close_; }
  CustomButton* openButton() const { return open_; }
  // The line under the address: what happened, or why the address cannot be opened.
  QString notice() const;

 private:
  void open();

  QString title_;
  QString url_;
  Navigator& navigator_;
  std::function<bool(const QUrl&)> openUrl_;
  QAbstractButton* close_;
  CustomButton* open_;
  QLabel* notice_;
};
