#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/routes/route_generator.h"

class QDialog;
class QStackedLayout;

// The root navigator: a stack of pages built from named routes inside one host widget, with
// modal dialogs over it.
class Navigator : public QObject {
  Q_OBJECT
 public:
  using PageFactory = std::function<QWidget*(const QVariantMap& arguments)>;
  using RouteFactory = std::function<PageRoute(const std::string& name, const QVariant& arguments)>;

  explicit Navigator(QObject* parent = nullptr);

  // Pages are registered by the screens that own them; a route to a page nobody registered
  // shows an empty page with the page's name as object name.
  void registerPage(const std::string& page, PageFactory factory);
  // How names become routes; RouteGenerator::generateRoute without a sign-in gate by default.
  void setRouteFactory(RouteFactory factory);
  // The registered page `page` built with `arguments`, or the empty named page; for screens
  // that show other pages inside themselves (the shell's tabs).
  QWidget* buildPage(const std::string& page,
                     const QVariantMap& arguments);  // RouteGenerator::generateRoute by default

  // Puts the navigator into `host` (the root view). Until then it is not mounted.
  void attach(QWidget* host);
  bool isMounted() const { return !host_.isNull(); }
  // The widget to parent dialogs and toasts on; null when not mounted.
  QWidget* context() const { return host_; }

  // Each throws what the route throws (RouteArgumentError for bad arguments).
  void pushNamed(const std::string& name, const QVariant& arguments = {});
  void pushReplacementNamed(const std::string& name, const QVariant& arguments = {});
  // Replaces the whole stack with the route.
  void pushNamedAndRemoveAll(const std::string& name, const QVariant& arguments = {});
  // Pushes the route; `onResult` hears what the page is popped with (an invalid value when it
  // is popped without one, replaced or removed).
  void pushNamed(const std::string& name, const QVariant& arguments, std::function<void(const QVariant&)> onResult);
  bool canPop() const { return stack_.size() > 1; }
  bool pop(const QVariant& result = {});

  // Shows `dialog` modally over the current page; it is deleted when closed.
  void showDialog(QDialog* dialog);

  std::vector<std::string> pages() const;
  QWidget* currentPage() const { return stack_.empty() ? nullptr : stack_.back().widget.data(); }
  // Whether `page` is (or lies inside) a page of the stack; a replaced page waiting for its
  // deletion is not.
  bool holds(const QWidget* page) const {
    for (const auto& e : stack_)
      if (e.widget && (e.widget == page || e.widget->isAncestorOf(page))) return true;
    return false;
  }
  const PageRoute* currentRoute() const { return stack_.empty() ? nullptr : &stack_.back().route; }

 signals:
  void routeChanged(const QString& page);

 private:
  struct Entry {
    PageRoute route;
    QPointer<QWidget> widget;
    std::function<void(const QVariant&)> onResult;
    QPointer<QWidget> focus;  // the focus the page had when it was covered
  };
  void push(PageRoute route);
  QWidget* build(const PageRoute& route);
  // Gives the shown page the keyboard: at `remembered` when given, else unless the focus is
  // already inside it.
  static void focusPage(QWidget* page, QWidget* remembered = nullptr);

  RouteFactory routeFactory_;
  std::map<std::string, PageFactory> factories_;
  std::vector<Entry> stack_;
  QPointer<QWidget> host_;
  QStackedLayout* layout_ = nullptr;
};
