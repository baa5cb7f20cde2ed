/*
 * Turns a playtest item into a card in two steps. deriveRequestCard() settles each text, colour
 * and show-or-hide choice once, when the card is built; paintEvent() then only lays out and draws
 * that model, and tap() consults it to choose between the warning dialog and the caller's
 * callback. The card has a fixed size, so sizeHint() and paintEvent() must add up the same
 * heights. Network pictures come from the image cache, whose ready signal triggers a repaint.
 */
#include "app/common/request_card.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Layout of the card below its picture.
constexpr int kTitleGap = 10;
constexpr int kTitleHeight = 20;
constexpr int kTagGap = 8;
constexpr int kBottomGap = 4;
constexpr int kBottomHeight = 16;
// The "Active" label across the picture's lower edge.
constexpr int kActiveHeight = 20;

}  // namespace

// The day is taken in the machine's local time zone, so one instant can show different dates in
// different zones. Month names are English whatever the system language.
std::string formatCardDate(int64_t epochSeconds) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(epochSeconds, Qt::LocalTime);
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(local, QStringLiteral("dd MMM ‘’yy")).toStdString();
}

RequestCardModel deriveRequestCard(const PlaytestItem& item, int retries) {
  static const PlaytestRequestDetail noRequest;
  static const PlaytestResponse noResponse;
  const PlaytestRequestDetail& req = item.request ? *item.request : noRequest;
  const PlaytestResponse& res = item.response ? *item.response : noResponse;
  const auto session = req.sessionType;
  const auto type = req.requestType;
  const auto availability = req.availabilityStatus;
  // An absent field equals no value, so the negated tests further down hold for it: a request
  // without a session type that is no screener gets the duration chip if the device can play it.
  auto sessionIs = [&](SessionType::Value v) { return session && *session == v; };
  auto typeIs = [&](RequestType::Value v) { return type && *type == v; };
  auto availabilityIs = [&](PlaytestAvailabilityStatus::Value v) { return availability && *availability == v; };
  // Only an explicit "no" counts; an unknown answer is treated as playable.
  const bool cannotPlayHere = res.canPlayOnDevice.has_value() && !*res.canPlayOnDevice;

  RequestCardModel m;
  m.requestId = req.id.value_or(0);
  m.mock = req.isMock.value_or(false);
  // Surveys and past playtests stay open to a tap even when this device cannot play. The ring and
  // the duration chip test cannotPlayHere alone, so they are hidden for those too.
  m.blockedElsewhere =
      !sessionIs(SessionType::survey) && cannotPlayHere && !availabilityIs(PlaytestAvailabilityStatus::past);
  m.picture = networkImageProvider(req.game ? req.game->image : std::nullopt);

  m.showDeviceStrip = m.blockedElsewhere;
  // Without the other device's name the line still reads as a sentence.
  m.deviceStripText = "Session Active on " + res.devicePlayingOn.value_or("another device");
  // An empty name counts as present for value_or() above, so it needs its own check.
  if (res.devicePlayingOn && res.devicePlayingOn->empty()) m.deviceStripText = "Session Active on another device";

  m.showRing = (sessionIs(SessionType::longitudinal) || sessionIs(SessionType::multiSession)) && !cannotPlayHere;
  // With 3 of 5 days completed the fraction is 0.6; 7 of 5 is held at 1.
  const double days = static_cast<double>(req.playtestDays.value_or(1));
  const double done = static_cast<double>(req.daysCompleted.value_or(0));
  // A ring never runs past full or backwards, and a playtest without days shows an empty one.
  m.ringFraction = days <= 0 ? 0.0 : std::clamp(done / days, 0.0, 1.0);
  m.ringRejected = res.status && *res.status == PlaytestResponseStatus::rejected;
  m.ringCentre = std::to_string(req.playtestDays.value_or(0));
  m.ringLabel = sessionIs(SessionType::multiSession) ? "Sessions" : "Days";

  // A mock request carries the label whatever its availability.
  m.showActive = availabilityIs(PlaytestAvailabilityStatus::active) ||
                 availabilityIs(PlaytestAvailabilityStatus::inProgress) || m.mock;
  // An absent incentive counts as 0 and hides the block. The amount is cut towards zero before
  // formatting: 12.75 passes 12.
  const double incentive = req.incentivePerTester.value_or(0);
  m.showRewards = incentive > 0;
  if (m.showRewards)
    m.rewardsAmount =
        req.incentiveCurrency.value_or("") + common_utils::formatNumber(static_cast<int64_t>(std::trunc(incentive)));

  m.showNewChip = availabilityIs(PlaytestAvailabilityStatus::upcoming) || typeIs(RequestType::screener);
  m.showDurationChip = !sessionIs(SessionType::conceptTest) && !cannotPlayHere && !sessionIs(SessionType::survey) &&
                       !typeIs(RequestType::screener);
  // Whole minutes, rounded down: 150 gives "2min" and anything below 60 gives "0min".
  m.durationText = "▸ " + std::to_string(req.duration.value_or(0) / 60) + "min";

  // A screener is named after its project, the others after their game; a missing name leaves the
  // title empty.
  m.title = typeIs(RequestType::screener) ? req.projectName.value_or("")
                                          : (req.game ? req.game->name.value_or("") : std::string());

  // Must stay the same condition as the one sizeHint() uses for the tag row, or the bottom line
  // would be drawn at the wrong height.
  m.showTags = !m.mock;
  if (typeIs(RequestType::both) || typeIs(RequestType::playtest))
    m.tags.push_back(sessionIs(SessionType::conceptTest) ? "Concept Test" : "Playtest");
  // The empty tag is a spacer: paintEvent() draws nothing for it and moves on by 4, so the two
  // tags around it stand 8 apart instead of 4.
  if (typeIs(RequestType::both)) m.tags.push_back("");
  if (typeIs(RequestType::both) || typeIs(RequestType::survey)) m.tags.push_back("Survey");
  if (typeIs(RequestType::screener)) m.tags.push_back("Screener Survey");

  // The order decides: a mock request that is also past shows its retries, not its status.
  if (m.mock) {
    m.bottom = RequestCardModel::Bottom::retries;
    m.bottomText = "RETRIES: " + std::to_string(retries) + "/" + std::to_string(req.mockRequestAttempts.value_or(0));
    m.bottomColour = kit::colour::red();
  } else if (availabilityIs(PlaytestAvailabilityStatus::past) || typeIs(RequestType::screener)) {
    const std::string status = res.statusToDisplay.value_or("");
    m.bottom = RequestCardModel::Bottom::status;
    // A screener gets this branch with an empty text, so its bottom line stays blank instead of
    // showing a start date.
    m.bottomText = typeIs(RequestType::screener) ? "" : "Playtest " + common_utils::formatStatusString(status);
    m.bottomColour = common_utils::getStatusColor(status);
  } else {
    m.bottom = RequestCardModel::Bottom::startDate;
    // Without a start time the "Start Date" label stands alone.
    m.bottomText = req.startTime ? formatCardDate(*req.startTime) : "";
    m.bottomColour = kit::colour::lilac();
  }
  return m;
}

// The item is read once and not kept, so a card does not follow later changes to it. `images` may
// be null; a network picture then stays at the default one.
RequestCard::RequestCard(PlaytestItem item, OnTap onTap, int retries, int width, int height, QWidget* parent,
                         NetworkImageCache* images)
    : QWidget(parent),
      model_(deriveRequestCard(item, retries)),
      onTap_(std::move(onTap)),
      pictureWidth_(width),
      pictureHeight_(height),
      images_(images) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Promises that paintEvent() covers every pixel, which its black fill of the whole rectangle
  // does. Without that fill, old content could show through around the texts.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // sizeHint() reads the model and the picture size, so both must be set before this.
  setFixedSize(sizeHint());
  setAccessibleName(q(model_.title));
  if (model_.picture.kind == ImageSource::Kind::network && images_) {
    const QUrl url(model_.picture.ref);
    // The signal names the picture that arrived; others are ignored to spare a repaint. With
    // `this` as context the connection ends with the card.
    connect(images_, &NetworkImageCache::ready, this, [this, url](const QUrl& u) {
      if (u == url) update();
    });
  }
}

// For a picture 200 high a mock card is 200 + 10 + 20 + 4 + 16 = 250; any other adds 8 and the tag
// height.
QSize RequestCard::sizeHint() const {
  int h = pictureHeight_ + kTitleGap + kTitleHeight;
  if (!model_.mock) h += kTagGap + kit::size::tagHeight;
  return {pictureWidth_, h + kBottomGap + kBottomHeight};
}

// Mouse and keyboard both end here, so a blocked card shows its warning either way and the
// callback does not run.
void RequestCard::tap() {
  if (model_.blockedElsewhere) {
    PlaytestWarningDialog::show(this);
    return;
  }
  if (onTap_) onTap_(this, model_.requestId);
}

void RequestCard::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the card is no tap, so a press can be abandoned by moving off it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void RequestCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void RequestCard::paintEvent(QPaintEvent*) {
  const RequestCardModel& m = model_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kit::colour::black());
  const QRectF pic(0, 0, pictureWidth_, pictureHeight_);
  const qreal dpr = devicePixelRatioF();

  // The picture, rounded 8; a network picture shows the default game picture until it arrives.
  p.save();
  QPainterPath round;
  round.addRoundedRect(pic, 8, 8);
  // The clip stays until the restore() after the chips, so the strip, the "Active" bar and the
  // rewards are cut to the rounded corners as well.
  p.setClipPath(round);
  QImage image;
  if (m.picture.kind != ImageSource::Kind::network)
    image = assetImage(m.picture.ref, pic.size().toSize(), dpr);
  else if (images_)
    image = images_->image(QUrl(m.picture.ref), (pic.size() * dpr).toSize());
  if (image.isNull()) image = assetImage(kDefaultGameImage, pic.size().toSize(), dpr);
  // Stretched whole into the area, above the active label when it shows: the label is opaque
  // and would hide the picture's lower edge, where a game's cover often carries its name.
  const QRectF shown = m.showActive ? pic.adjusted(0, 0, 0, -kActiveHeight) : pic;
  paintImage(p, shown, image, ImageFit::fill);

  if (m.showDeviceStrip) {
    const QRectF strip(0, 0, pic.width(), 22);
    p.fillRect(strip, kit::colour::amber());
    p.drawImage(QRectF(6, 5, 12, 12), assetImage("assets/images/error_info.svg", {12, 12}, dpr));
    p.setPen(kit::colour::yellow());
    p.setFont(kit::font::text(10, 500));
    p.drawText(strip.adjusted(22, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(q(m.deviceStripText), Qt::ElideRight, int(strip.width() - 28)));
  }
  if (m.showRing) {
    // Ends 6 short of the picture's right edge: at width 200 it spans 139 to 194.
    const QRectF box(pic.right() - 6 - 55, 6, 55, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::veil50());
    p.drawRoundedRect(box, 6, 6);
    const QRectF ring(box.center().x() - 20, box.top() + 6, 40, 40);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kit::colour::ringTrack(), 5));
    // Inset by half the pen's width, so the 5-wide stroke stays within the 40 square.
    p.drawEllipse(ring.adjusted(2.5, 2.5, -2.5, -2.5));
    p.setPen(QPen(m.ringRejected ? kit::colour::red() : kit::colour::purple(), 5, Qt::SolidLine, Qt::RoundCap));
    // Starts at twelve o'clock and runs clockwise, in sixteenths of a degree: 0.6 spans -3456,
    // which is 216 degrees.
    if (m.ringFraction > 0)
      p.drawArc(ring.adjusted(2.5, 2.5, -2.5, -2.5), 90 * 16, -int(std::lround(m.ringFraction * 360 * 16)));
    p.setPen(kit::colour::white());
    p.setFont(kit::font::text(13, 700));
    p.drawText(ring, Qt::AlignCenter, q(m.ringCentre));
    p.setFont(kit::font::text(10, 500));
    p.drawText(QRectF(box.left(), ring.bottom() + 2, box.width(), 16), Qt::AlignCenter, q(m.ringLabel));
  }
  if (m.showActive) {
    const QRectF bar(0, pic.bottom() - kActiveHeight, pic.width(), kActiveHeight);
    p.fillRect(bar, kit::colour::green());
    p.setPen(kit::colour::white());
    p.setFont(kit::font::text(11, 600));
    p.drawText(bar, Qt::AlignCenter, tr("Active"));
  }
  if (m.showRewards) {
    // In the picture's corner, above the "Active" label when it shows: the shade would dim it.
    const qreal bottom = shown.bottom();
    const QRectF bg(pic.right() - 100, bottom - 100, 100, 100);
    p.drawImage(bg, assetImage("assets/images/rewards_background.png", {100, 100}));
    const QRectF block(pic.right() - 60, bottom - 44, 60, 44);
    p.setPen(kit::colour::purple());
    p.setFont(kit::font::text(10, 700));
    p.drawText(QRectF(block.left(), block.top() + 8, block.width() - 6, 14), Qt::AlignRight | Qt::AlignVCenter,
               tr("Rewards"));
    p.setPen(kit::colour::white());
    p.setFont(kit::font::text(13, 700));
    // Ends at the same right edge as "Rewards" above, 6 inside the picture, but starts 20 further
    // left to give a longer amount room.
    p.drawText(QRectF(block.left() - 20, block.top() + 22, block.width() + 14, 18), Qt::AlignRight | Qt::AlignVCenter,
               q(m.rewardsAmount));
  }
  // Chips from the top left.
  qreal x = 6;
  // Below the device strip, 22 high, plus the usual margin of 6.
  const qreal chipTop = m.showDeviceStrip ? 28 : 6;
  p.setFont(kit::font::text(12, 700));
  // Draws at x and moves x on by the chip's width plus 6, so a hidden "New" chip leaves no gap. It
  // measures with the painter's current font, which must be set beforehand.
  auto chip = [&](const QString& label, const QColor& fill) {
    const qreal w = p.fontMetrics().horizontalAdvance(label) + 12;
    const QRectF r(x, chipTop, w, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 4, 4);
    p.setPen(kit::colour::white());
    p.drawText(r, Qt::AlignCenter, label);
    x += w + 6;
  };
  if (m.showNewChip) chip(tr("New"), kit::colour::pink());
  if (m.showDurationChip) chip(q(m.durationText), kit::colour::durationChip());
  p.restore();

  // Title, tags and the bottom line.
  qreal y = pic.bottom() + kTitleGap;
  p.setPen(kit::colour::white());
  p.setFont(kit::font::text(15, 700));
  p.drawText(QRectF(0, y, width(), kTitleHeight), Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(q(m.title), Qt::ElideRight, width()));
  y += kTitleHeight;
  if (m.showTags) {
    y += kTagGap;
    qreal tx = 0;
    const QFont tagFont = kit::font::text(10, 600);
    p.setFont(tagFont);
    for (const auto& tag : m.tags) {
      if (tag.empty()) {
        tx += 4;
        continue;
      }
      const qreal w = p.fontMetrics().horizontalAdvance(q(tag)) + 2 * kit::size::tagPadding;
      const QRectF r(tx, y, w, kit::size::tagHeight);
      p.setPen(Qt::NoPen);
      p.setBrush(kit::colour::tagFill());
      p.drawRoundedRect(r, kit::size::tagRadius, kit::size::tagRadius);
      p.setPen(kit::colour::paleLilac());
      p.drawText(r, Qt::AlignCenter, q(tag));
      tx += w + 4;
    }
    y += kit::size::tagHeight;
  }
  y += kBottomGap;
  const QRectF bottom(0, y, width(), kBottomHeight);
  if (m.bottom == RequestCardModel::Bottom::startDate) {
    p.setFont(kit::font::text(12));
    p.setPen(kit::colour::grey());
    const QString label = tr("Start Date");
    p.drawText(bottom, Qt::AlignVCenter | Qt::AlignLeft, label);
    // Measured before the font changes below, since the label was drawn in the lighter one.
    const qreal lx = p.fontMetrics().horizontalAdvance(label) + 4;
    p.setFont(kit::font::text(12, 500));
    p.setPen(m.bottomColour);
    p.drawText(bottom.adjusted(lx, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, q(m.bottomText));
  } else {
    p.setFont(kit::font::text(12, m.bottom == RequestCardModel::Bottom::retries ? 600 : 400));
    p.setPen(m.bottomColour);
    p.drawText(bottom, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(q(m.bottomText), Qt::ElideRight, width()));
  }
  // Drawn last and outside the clip, so neither the picture nor its rounded edge cuts into the
  // ring.
  if (hasFocus()) paintFocusRing(p, pic, 8);
}
