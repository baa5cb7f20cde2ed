// The home screen's request card list must scroll at 60 Hz: laying out and painting one card
// should take well under a quarter of a frame (4 ms). Lays out and paints 200 cards of mixed
// kinds offscreen, with their pictures already decoded (the decoding itself runs off the GUI
// thread), and reports the time per card.
//
//   build/bench/ui_list_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/common/request_card.h"

namespace {

constexpr int kCards = 200;

PlaytestItem sample(int i) {
  PlaytestItem it;
  it.request = PlaytestRequestDetail{};
  it.request->id = i;
  it.request->requestType =
      i % 5 == 0 ? RequestType::both : (i % 7 == 0 ? RequestType::screener : RequestType::playtest);
  it.request->sessionType = i % 3 == 0 ? SessionType::longitudinal : SessionType::singleSession;
  it.request->availabilityStatus =
      i % 4 == 0 ? PlaytestAvailabilityStatus::upcoming : PlaytestAvailabilityStatus::active;
  it.request->game = PlaytestGame{};
  it.request->game->name = "Harbor Lights: A Long Voyage " + std::to_string(i);
  it.request->duration = 1800 + i * 30;
  it.request->startTime = 1709596800 + i * 86400;
  it.request->playtestDays = 5;
  it.request->daysCompleted = i % 6;
  if (i % 2 == 0) {
    it.request->incentivePerTester = 1500;
    it.request->incentiveCurrency = "$";
  }
  it.response = PlaytestResponse{};
  if (i % 9 == 0) {
    it.response->canPlayOnDevice = false;
    it.response->devicePlayingOn = "DESKTOP-7F3K";
  }
  return it;
}

void paintAll(const std::vector<RequestCard*>& cards, QImage& target) {
  for (RequestCard* card : cards) {
    QPainter p(&target);
    card->render(&p);
  }
  benchmark::DoNotOptimize(target.constBits());
}

// Shown as the time per card (goal: at most 4 ms).
void reportPerCard(benchmark::State& state) {
  state.counters["per_card"] = benchmark::Counter(double(state.iterations()) * kCards,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Builds the list (layout: the card models and sizes) and paints every card once.
void BM_RequestCardList(benchmark::State& state) {
  std::vector<PlaytestItem> items;
  for (int i = 0; i < kCards; ++i) items.push_back(sample(i));
  QImage target(250, 260, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QWidget list;
    std::vector<RequestCard*> cards;
    for (const auto& item : items) cards.push_back(new RequestCard(item, {}, 1, 250, 150, &list));
    paintAll(cards, target);
  }
  reportPerCard(state);
  state.counters["cards"] = kCards;
}
BENCHMARK(BM_RequestCardList)->Unit(benchmark::kMillisecond);

// Painting only, the cost of each frame while the list scrolls.
void BM_RequestCardRepaint(benchmark::State& state) {
  QWidget list;
  std::vector<RequestCard*> cards;
  for (int i = 0; i < kCards; ++i) cards.push_back(new RequestCard(sample(i), {}, 1, 250, 150, &list));
  QImage target(250, 260, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    paintAll(cards, target);
  }
  reportPerCard(state);
}
BENCHMARK(BM_RequestCardRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
