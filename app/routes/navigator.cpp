#include "app/routes/navigator.h"

#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QWidget>

#include "app/utils/logger.h"

namespace {

// A picture of a page while a slide moves over it or takes it away. The page itself is hidden
// by then: a picture takes no focus and no keys, so nothing the tester cannot see acts.
class PageSnapshot : public QWidget {
 public:
  PageSnapshot(QPixmap picture, const QRect& geometry, QWidget* host) : QWidget(host), picture_(std::move(picture)) {
    setObjectName("PageSnapshot");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(geometry);
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, picture_); }

 private:
  QPixmap picture_;
};

QPoint offsetIn(const QWidget* host, const QPointF& offset) {
  return QPoint(int(offset.x() * host->width()), int(offset.y() * host->height()));
}

}  // namespace

Navigator::Navigator(QObject* parent)
    : QObject(parent), routeFactory_([](const std::string& name, const QVariant& arguments) {
        return RouteGenerator::generateRoute(name, arguments);
      }) {}

void Navigator::registerPage(const std::string& page, PageFactory factory) { factories_[page] = std::move(factory); }

void Navigator::setRouteFactory(RouteFactory factory) { routeFactory_ = std::move(factory); }

void Navigator::attach(QWidget* host) {
  host_ = host;
  // One page shown at a time: a covered page is hidden, so it leaves the focus chain and hears
  // no keys; slides show a picture of it instead.
  layout_ = new QStackedLayout(host);
  layout_->setStackingMode(QStackedLayout::StackOne);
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
  // The child the new page chose for the keyboard. Hiding the covered page lets Qt move the
  // focus on along the chain, into whichever widget of the new page comes next: the page's
  // choice wins over that.
  QPointer<QWidget> chosen = page->focusWidget();
  QPointer<QWidget> covered = currentPage();
  // Where the tester was on the covered page: the focus goes back there when it is uncovered.
  if (covered && !stack_.empty()) {
    QWidget* focused = QApplication::focusWidget();
    stack_.back().focus = focused && covered->isAncestorOf(focused) ? focused : nullptr;
  }
  stack_.push_back({std::move(route), page, {}, {}});
  if (layout_) {
    const PageTransition& t = stack_.back().route.transition;
    const bool slide = t.kind == PageTransition::Kind::slide && host_;
    // The covered page as it looks now, under the page sliding in.
    QPixmap under;
    if (slide && covered && covered->isVisible()) under = covered->grab();
    layout_->addWidget(page);
    layout_->setCurrentWidget(page);
    page->raise();
    if (slide) {
      QWidget* backdrop = under.isNull() ? nullptr : new PageSnapshot(under, covered->geometry(), host_);
      page->raise();
      auto* anim = new QPropertyAnimation(page, "pos", page);
      anim->setDuration(static_cast<int>(t.duration.count()));
      anim->setStartValue(offsetIn(host_, t.beginOffset));
      anim->setEndValue(offsetIn(host_, t.endOffset));
      anim->setEasingCurve(QEasingCurve::OutCubic);
      if (backdrop) connect(anim, &QObject::destroyed, backdrop, &QObject::deleteLater);
      anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    focusPage(page, chosen);
  }
  emit routeChanged(QString::fromStdString(stack_.back().route.page));
}

void Navigator::focusPage(QWidget* page, QWidget* remembered) {
  if (!page->isVisible()) return;
  QWidget* focused = QApplication::focusWidget();
  if (!remembered && focused && (focused == page || page->isAncestorOf(focused))) return;
  // Where the tester left the page, else the child the page chose, else the page itself: the
  // first Tab then enters the page, and its keys (Escape) reach it.
  QWidget* chosen = page;
  for (QWidget* candidate : {remembered, page->focusWidget()})
    if (candidate && page->isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()) {
      chosen = candidate;
      break;
    }
  chosen->setFocus(Qt::OtherFocusReason);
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
  PageSnapshot* leaving = nullptr;
  if (top.widget) {
    const PageTransition& t = top.route.transition;
    // Going back plays the entry animation in reverse, on a picture of the page: the page itself
    // is gone at once.
    if (t.kind == PageTransition::Kind::slide && host_ && layout_ && top.widget->isVisible()) {
      leaving = new PageSnapshot(top.widget->grab(), top.widget->geometry(), host_);
      auto* anim = new QPropertyAnimation(leaving, "pos", leaving);
      anim->setDuration(static_cast<int>(t.duration.count()));
      anim->setStartValue(leaving->pos());
      anim->setEndValue(offsetIn(host_, t.beginOffset));
      anim->setEasingCurve(QEasingCurve::InCubic);
      connect(anim, &QAbstractAnimation::finished, leaving, &QObject::deleteLater);
      anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }
  if (layout_ && currentPage()) {
    layout_->setCurrentWidget(currentPage());
    if (leaving) leaving->raise();
    focusPage(currentPage(), stack_.back().focus);
  }
  if (top.widget) {
    top.widget->hide();
    top.widget->deleteLater();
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
