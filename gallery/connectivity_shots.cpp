/*
 * Builds pictures of the connectivity banner and the network issue dialog without touching the
 * real network. Each banner shot wires a fixed connection report, an immediate probe and a
 * hand-moved clock into an InternetBanner around a sample page, then advances the clock by one
 * period so that the probe result is in place. The dialog shots lay out the same sample page and
 * return the open dialog as the overlay.
 */
#include <QVBoxLayout>

#include "app/common/connectivity_banner.h"
#include "app/common/dialog_helper.h"
#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

// A fixed connection report and a probe that answers at once with a fixed result.
class StillSource : public ConnectivitySource {
 public:
  explicit StillSource(ConnectionKinds kinds, QObject* parent) : ConnectivitySource(parent), kinds_(std::move(kinds)) {}
  ConnectionKinds current() const override { return kinds_; }

 private:
  ConnectionKinds kinds_;
};

class FixedProbe : public ConnectivityProbe {
 public:
  explicit FixedProbe(ProbeResult r) : result_(r) {}
  // Calls `done` before returning, so the result needs no turn of the event loop.
  void start(std::function<void(ProbeResult)> done) override { done(result_); }

 private:
  ProbeResult result_;
};

QWidget* shell() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(48, 32, 48, 32);
  column->addWidget(new VorlaHeaderWidget);
  column->addWidget(emptyStateForRequest(nullptr, "No playtests yet. New ones will show up here."), 1);
  return content;
}

QWidget* bannerShot(QWidget* page, ConnectionKinds kinds, ProbeResult result) {
  // Static, so it outlives this call; later banner shots go on from the time it has reached.
  static ManualClock clock;  // the gallery moves it to the first probe
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // `page` is the source's parent and deletes it, as the banner takes it by reference.
  auto* banner = new InternetBanner(shell(), *new StillSource(std::move(kinds), page),
                                    std::make_unique<FixedProbe>(result), clock, page);
  layout->addWidget(banner);
  clock.advance(InternetBannerController::kPeriod);
  return nullptr;
}

}  // namespace

void addConnectivityShots(Shots& shots) {
  shots.push_back({"banner_offline", [](QWidget* p) { return bannerShot(p, {ConnectionKind::none}, {}); }});
  shots.push_back({"banner_slow", [](QWidget* p) {
                     // Twice kSlowAfter puts the answer clearly past the slow limit, whatever that
                     // limit is set to.
                     return bannerShot(p, {ConnectionKind::wifi}, {204, InternetBannerController::kSlowAfter * 2});
                   }});
  for (bool mobile : {true, false}) {
    shots.push_back({mobile ? "dialog_network_issue_mobile" : "dialog_network_issue_upload_error",
                     [mobile](QWidget* p) -> QWidget* {
                       auto* column = new QVBoxLayout(p);
                       column->setContentsMargins(0, 0, 0, 0);
                       column->addWidget(shell());
                       NetworkIssueDialog::show(p, mobile, NetworkIssueDialog::Analytics{});
                       // The dialog is fetched through current() and returned so that it is drawn
                       // over the page.
                       return NetworkIssueDialog::current();
                     }});
  }
}

}  // namespace gallery
