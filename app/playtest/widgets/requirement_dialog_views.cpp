/*
 * Draws and assembles the parts of the requirement dialog: its icons, device dropdowns, preview,
 * level bar and three pages. The page functions build widgets and hand them back with no parent
 * set and no signals connected, so the caller has to place the page, wire its buttons and keep it
 * up to date. showDevices carries a device list and the chosen id into a dropdown, with the id
 * stored as the item's data.
 */
#include "app/playtest/widgets/requirement_dialog_views.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"

namespace requirement {

using playtest_parts::label;

// Line icons drawn for the dialog (monitor, headphones, screen lock), in one stroke style.
QPixmap icon(const QString& kind, int size, const QColor& colour) {
  QPixmap pm(size, size);
  // A new pixmap holds undefined pixels until it is filled.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke grows with the icon but stays at 2 pixels or more: a size of 72 gives about 5.1,
  // while 20 would give 1.4 and is raised to 2.
  p.setPen(QPen(colour, std::max(2.0, size / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The points below are shares of the size, so one drawing serves for different sizes.
  const double s = size;
  if (kind == "monitor") {
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.52), s * 0.05, s * 0.05);
    p.drawLine(QPointF(s * 0.5, s * 0.67), QPointF(s * 0.5, s * 0.82));
    p.drawLine(QPointF(s * 0.32, s * 0.84), QPointF(s * 0.68, s * 0.84));
  } else if (kind == "headphones") {
    QPainterPath band;
    band.moveTo(s * 0.16, s * 0.6);
    // Both control points lie far above the ends and pull the band into an arch whose top is at
    // 0.24 of the height.
    band.cubicTo(s * 0.12, s * 0.12, s * 0.88, s * 0.12, s * 0.84, s * 0.6);
    p.drawPath(band);
    // The brush is set after the band is drawn: earlier, it would fill the open arch as well.
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.55, s * 0.16, s * 0.3), s * 0.05, s * 0.05);
    p.drawRoundedRect(QRectF(s * 0.74, s * 0.55, s * 0.16, s * 0.3), s * 0.05, s * 0.05);
  } else {  // screen lock
    // Other kinds than the two above end up here, not just "lock", so a misspelt name draws a lock
    // and raises no error.
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.12, s * 0.88, s * 0.58), s * 0.05, s * 0.05);
    p.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
    // The upper half of an ellipse makes the shackle. Its ends lie at 0.24 + 0.22 / 2 = 0.35, just
    // where the lock's body begins.
    p.drawArc(QRectF(s * 0.4, s * 0.24, s * 0.2, s * 0.22), 0, 180 * 16);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(s * 0.36, s * 0.35, s * 0.28, s * 0.22), s * 0.03, s * 0.03);
  }
  return pm;
}

namespace {

// A device list drawn as the kit's dropdowns: the chosen name, or the hint in the hint colour,
// and the chevron. Its list opens under the field (above it when there is no room below),
// never over it, as wide as the field.
class DeviceList : public QComboBox {
 public:
  DeviceList(const QString& hint, QWidget* parent) : QComboBox(parent) {
    setPlaceholderText(hint);
    setFont(kit::font::text(14));
    setMinimumHeight(kit::size::fieldHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %1; color: %2; border: none; outline: 0;"
                                         " selection-background-color: %3; }")
                              .arg(kit::colour::dropdownList().name(), kit::colour::entryText().name(),
                                   kit::colour::deepPurple().name()));
  }
  bool isOpen() const { return open_; }
  void showPopup() override {
    open_ = true;
    update();
    // The base class picks its own place and size for the list, so it has to run first for the
    // ones set below to stay.
    QComboBox::showPopup();
    QWidget* popup = view()->window();
    // Without a window of its own for the list, the move below would shift the dialog instead.
    if (!popup || popup == window()) return;
    popup->setFixedWidth(width());
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    QPoint at = mapToGlobal(QPoint(0, height() + kGap));
    // Take a field at 700, 40 high, with a list of 200 on a screen that ends at 899. Below, the
    // list would run from 744 to 944, so it goes above, to 700 - 4 - 200 = 496.
    if (room.isValid() && at.y() + popup->height() > room.bottom())
      at.setY(mapToGlobal(QPoint(0, 0)).y() - kGap - popup->height());
    popup->move(at);
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    open_ = false;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const bool chosen = currentIndex() >= 0;
    paintDropdownField(p, rect(), chosen ? currentText() : placeholderText(), chosen, open_, hasFocus());
  }

 private:
  static constexpr int kGap = 4;
  bool open_ = false;
};

}  // namespace

void PreviewView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(rect(), 8, 8);
  // The clip rounds the corners of the picture too, not just those of the fill.
  p.setClipPath(clip);
  p.fillRect(rect(), kit::colour::fieldFill());
  if (image_.isNull()) {
    const QPixmap pm = icon("monitor", 64, kit::colour::labelGrey());
    p.drawPixmap((width() - pm.width()) / 2, (height() - pm.height()) / 2, pm);
    return;
  }
  // The screen fills the whole panel, cropped at its edges, as a screen's preview looks.
  paintImage(p, rect(), image_, ImageFit::cover);
}

void LevelBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::ringTrack());
  p.drawRoundedRect(rect(), 5, 5);
  if (fill_ <= 0) return;
  p.setBrush(kit::colour::purple());
  // fill_ is a share of the width: 0.5 on a bar 200 wide paints 100 pixels.
  p.drawRoundedRect(QRectF(0, 0, width() * fill_, height()), 5, 5);
}

void showDevices(QComboBox* box, const std::vector<Device>& devices, const std::optional<std::string>& chosen) {
  // Refilling would otherwise emit index changes that a listener could take for the tester's own
  // pick. The blocker holds until the function returns.
  const QSignalBlocker block(box);
  box->clear();
  for (const auto& d : devices) box->addItem(QString::fromStdString(d.name), QString::fromStdString(d.id));
  // Comes last, since clearing and adding can move the current index. A chosen id that is not
  // listed gives -1, which leaves no item selected.
  box->setCurrentIndex(indexOf(devices, chosen));
}

QWidget* loadingPage() {
  auto* page = new QWidget;
  // As high as the microphone panel in contentPage.
  page->setFixedHeight(kPanelHeight);
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  column->addWidget(new CustomLoadingIndicator(page), 0, Qt::AlignCenter);
  column->addStretch(1);
  return page;
}

PermissionPage permissionPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 0, 24, 0);
  column->setSpacing(16);
  auto* lock = new QLabel(page);
  lock->setPixmap(icon("lock", 72, kit::colour::yellow()));
  column->addWidget(lock, 0, Qt::AlignHCenter);
  auto* heading =
      label(QObject::tr("Screen Recording Permission Required"), kit::font::display(28), kit::colour::white(), page);
  heading->setAlignment(Qt::AlignCenter);
  column->addWidget(heading);
  // Recording reads the X server's screen: a Wayland session shows it none of the game.
  auto* text =
      label(QObject::tr("Vorla records the screen through X11, which a Wayland session hides from it.") + "\n" +
                QObject::tr("Log out, choose an X11 (Xorg) session at the login screen, then try again."),
            kit::font::text(15), kit::colour::textSoft(), page);
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  auto* close = new QPushButton(QObject::tr("Close"), page);
  close->setObjectName("permissionClose");
  close->setMinimumHeight(kit::size::dialogButtonHeight);
  close->setFont(kit::font::text(15, 600));
  close->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 0 32px; }"
                     "QPushButton:focus { border: 2px solid %2; }")
          .arg(kit::colour::deepPurple().name(), kit::colour::focusRing().name()));
  column->addWidget(close, 0, Qt::AlignHCenter);
  return {page, close};
}

ContentPage contentPage(bool manualLaunch) {
  ContentPage v;
  auto* scroll = new ScrollPane;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  // The selectors reach the scroll area and the page in its viewport, but not the widgets on that
  // page.
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(14);
  column->addWidget(label(QObject::tr("PLAYTEST REQUIREMENT"), kit::font::display(32), kit::colour::white(), page));
  column->addWidget(label(QObject::tr("This playtest requires recording the gameplay (screen) and your voice comments "
                                      "(microphone) to identify potential improvement points in the game."),
                          kit::font::text(15), kit::colour::textSoft(), page));

  auto* panels = new QHBoxLayout;
  panels->setSpacing(16);
  v.preview = new PreviewView(page);
  panels->addWidget(v.preview, 1);
  auto* mic = new QWidget(page);
  mic->setObjectName("micPanel");
  mic->setFixedHeight(kPanelHeight);
  mic->setAttribute(Qt::WA_StyledBackground, true);
  // Picked by object name, the fill stays on this panel; a bare rule would pass to the labels
  // inside it.
  mic->setStyleSheet(
      QStringLiteral("#micPanel { background: %1; border-radius: 8px; }").arg(kit::colour::fieldFill().name()));
  auto* micColumn = new QVBoxLayout(mic);
  micColumn->setContentsMargins(16, 16, 16, 16);
  micColumn->setSpacing(8);
  auto* headphones = new QLabel(mic);
  headphones->setPixmap(icon("headphones", 64, kit::colour::nearWhite()));
  micColumn->addWidget(headphones, 0, Qt::AlignHCenter);
  v.micName = label(QString(), kit::font::text(15, 600), kit::colour::purple(), mic);
  v.micName->setAlignment(Qt::AlignCenter);
  // Two lines at most, so that a long device name cannot push the level bar out of the
  // fixed-height panel.
  v.micName->setMaximumHeight(QFontMetrics(v.micName->font()).lineSpacing() * 2 + 2);
  micColumn->addWidget(v.micName);
  v.micHint = label(QObject::tr("Does the bar move when you speak? \"Check Mic Test Hello\""), kit::font::text(13),
                    kit::colour::mutedText(), mic);
  v.micHint->setAlignment(Qt::AlignCenter);
  micColumn->addWidget(v.micHint);
  v.levelBar = new LevelBar(mic);
  micColumn->addWidget(v.levelBar);
  micColumn->addStretch(1);
  panels->addWidget(mic, 1);
  column->addLayout(panels);

  auto* lists = new QHBoxLayout;
  lists->setSpacing(16);
  // Both lists start empty, for showDevices to fill.
  v.sourceList = new DeviceList(QObject::tr("Select Source"), page);
  v.sourceList->setObjectName("sourceList");
  v.micList = new DeviceList(QObject::tr("Select a microphone"), page);
  v.micList->setObjectName("micList");
  lists->addWidget(v.sourceList, 1);
  lists->addWidget(v.micList, 1);
  column->addLayout(lists);

  // Nothing here hides the warning: Choice::headsetWarningShown tells when it is due, and the
  // caller has to apply that.
  v.warning =
      label(QObject::tr("Headphones are mandatory for this playtest. Connect them and set them as your output device "
                        "in the sound settings."),
            kit::font::text(14, 600), kit::colour::yellow(), page);
  v.warning->setObjectName("headsetWarning");
  column->addWidget(v.warning);
  if (manualLaunch)
    column->addWidget(
        label(QObject::tr("Click \"Start Recording\" and Manually launch the game from your  desktop to begin "
                          "playtesting."),
              kit::font::text(14), kit::colour::textSoft(), page));

  column->addStretch(1);
  // The page goes in after its layout is set, as Qt asks for with setWidget. From here on the
  // scroll area owns the page.
  scroll->setWidget(page);
  v.scroll = scroll;

  v.body = new QWidget;
  auto* bodyColumn = new QVBoxLayout(v.body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(14);
  bodyColumn->addWidget(scroll);
  // The button sits outside the scroll area, so it stays in view however far the content is
  // scrolled.
  v.start = new QPushButton(QObject::tr("Start Recording"), v.body);
  v.start->setObjectName("startRecording");
  // Inside a QDialog, the default button also answers Enter while the focus is on a widget that
  // does not use the key.
  v.start->setDefault(true);
  v.start->setMinimumHeight(44);
  v.start->setFont(kit::font::text(16, 600));
  // In the gradient y counts downwards, so it starts with the first colour at the bottom and ends
  // with the second at the top.
  v.start->setStyleSheet(
      QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:1, x2:0, y2:0, stop:0 %1, stop:1 %2);"
                     " color: white; border: none; border-radius: 6px; }"
                     "QPushButton:focus { border: 2px solid %3; }"
                     "QPushButton:disabled { background: %4; color: %5; }")
          .arg(kit::colour::deepPurple().name(), kit::colour::purple().name(), kit::colour::focusRing().name(),
               kit::colour::backButton().name(), kit::colour::lightGrey().name()));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(column->contentsMargins());  // level with the content above
  footer->addWidget(v.start);
  bodyColumn->addLayout(footer);
  return v;
}

}  // namespace requirement
