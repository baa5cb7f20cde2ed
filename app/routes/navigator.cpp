#include "app/routes/navigator.h"

#include <QDialog>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QWidget>

#include "app/utils/logger.h"
#include "app/utils/process_wide.h"

Navigator::Navigator(QObject* parent) : QObject(parent), routeFactory_(&RouteGenerator::generateRoute) {}

void Navigator::registerPage(const std::string& page, PageFactory factory) { factories_[page] = std::move(factory); }

void Navigator::setRouteFactory(RouteFactory factory) { routeFactory_ = std::move(factory); }

void Navigator::attach(QWidget* host) {
  host_ = host;
  layout_ = new QStackedLayout(host);
  layout_->setStackingMode(QStackedLayout::StackAll);
  for (auto& e : stack_)
    if (e.widget) layout_->addWidget(e.widget);
  if (auto* page = currentPage()) layout_->setCurrentWidget(page);
}

QWidget* Navigator::build(const PageRoute& route) {
  return buildPage(route.page, route.arguments());  // standard routes read their arguments here
}

QWidget* Navigator::buildPage(const std::string& name, const QVariantMap& arguments) {
  QWidget* page = nullptr;
  if (auto it = factories_.find(name); it != factories_.end()) page = it->second(arguments);
  if (!page) {
    common_utils::logger().w("No page registered for " + name);
    page = new QWidget;
  }
  page->setObjectName(QString::fromStdString(name));
  return page;
}

void Navigator::push(PageRoute route) {
  QWidget* page = build(route);
  stack_.push_back({std::move(route), page, {}});
  if (layout_) {
    layout_->addWidget(page);
    layout_->setCurrentWidget(page);
    page->raise();
    const PageTransition& t = stack_.back().route.transition;
    if (t.kind == PageTransition::Kind::slide && host_) {
      auto* anim = new QPropertyAnimation(page, "pos", page);
      anim->setDuration(static_cast<int>(t.duration.count()));
      anim->setStartValue(QPoint(int(t.beginOffset.x() * host_->width()), int(t.beginOffset.y() * host_->height())));
      anim->setEndValue(QPoint(int(t.endOffset.x() * host_->width()), int(t.endOffset.y() * host_->height())));
      anim->setEasingCurve(QEasingCurve::OutCubic);
      anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }
  emit routeChanged(QString::fromStdString(stack_.back().route.page));
}

void Navigator::pushNamed(const std::string& name, const QVariant& arguments) { push(routeFactory_(name, arguments)); }

void Navigator::pushNamed(const std::string& name, const QVariant& arguments,
                          std::function<void(const QVariant&)> onResult) {
  push(routeFactory_(name, arguments));
  stack_.back().onResult = std::move(onResult);
}

void Navigator::pushReplacementNamed(const std::string& name, const QVariant& arguments) {
  PageRoute route = routeFactory_(name, arguments);
  QPointer<QWidget> old = stack_.empty() ? nullptr : stack_.back().widget;
  push(std::move(route));
  if (old) {
    auto onResult = std::move((stack_.end() - 2)->onResult);
    stack_.erase(stack_.end() - 2);
    old->deleteLater();
    if (onResult) onResult(QVariant());
  }
}

void Navigator::pushNamedAndRemoveAll(const std::string& name, const QVariant& arguments) {
  PageRoute route = routeFactory_(name, arguments);
  std::vector<Entry> old;
  old.swap(stack_);
  push(std::move(route));
  for (auto& e : old) {
    if (e.widget) e.widget->deleteLater();
    if (e.onResult) e.onResult(QVariant());
  }
}

bool Navigator::pop(const QVariant& result) {
  if (!canPop()) return false;
  Entry top = std::move(stack_.back());
  stack_.pop_back();
  if (layout_ && currentPage()) layout_->setCurrentWidget(currentPage());
  if (top.widget) {
    const PageTransition& t = top.route.transition;
    if (t.kind == PageTransition::Kind::slide && host_ && layout_) {
      // Going back plays the entry animation in reverse.
      top.widget->raise();
      auto* anim = new QPropertyAnimation(top.widget, "pos", top.widget);
      anim->setDuration(static_cast<int>(t.duration.count()));
      anim->setStartValue(top.widget->pos());
      anim->setEndValue(QPoint(int(t.beginOffset.x() * host_->width()), int(t.beginOffset.y() * host_->height())));
      anim->setEasingCurve(QEasingCurve::InCubic);
      QObject::connect(anim, &QAbstractAnimation::finished, top.widget, &QObject::deleteLater);
      anim->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
      top.widget->deleteLater();
    }
  }
  emit routeChanged(QString::fromStdString(stack_.back().route.page));
  if (top.onResult) top.onResult(result);
  return true;
}

void Navigator::showDialog(QDialog* dialog) {
  if (host_) dialog->setParent(host_, dialog->windowFlags() | Qt::Dialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  dialog->open();
}

std::vector<std::string> Navigator::pages() const {
  std::vector<std::string> out;
  for (const auto& e : stack_) out.push_back(e.route.page);
  return out;
}

namespace main {
Navigator& navigatorKey() { return ProcessWide<Navigator>::get(); }
}  // namespace main
