// No text from the service may hold the GUI thread for more than 100 ms. Builds the playtest
// instructions view from hostile texts — 1 MB and 4 MB of words as rich text and as plain text,
// one 1 MB word, 1 MB of small tables, tables nested 25 deep, lists and spans nested thousands
// deep — lays it out at a screen's width and paints it, and reports the time of each: that is the
// stall the window would see.
// Then opens the whole 1 MB text in its viewer, as "Show all instructions" does, and lays out
// request cards whose playtest titles are 150 KB long, read from the service's JSON.
// BM_DetailsPageStall opens the playtest details page on a shown window and hands it the
// service's answer for a request with such instructions, from the answer's bytes (converted,
// parsed on a worker thread as the REST client does, read into the model, stated twice as the
// session controller does) to the page laid
// out and painted; "stall_ms" is the longest the window waited, against text=-1, the page with
// ordinary instructions.
//
//   build/bench/instructions_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QtConcurrent/QtConcurrentRun>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/common/bloc.h"
#include "app/common/connectivity_banner.h"
#include "app/common/display_components.h"
#include "app/common/request_card.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/utils/json_read.h"
#include "app/utils/rich_text.h"
#include "bench/gui_stall.h"

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string hostile(int which) {
  switch (which) {
    case 0:
      return "<p>" + repeat("word ", 200000) + "</p>";  // 1 MB of words
    case 1:
      return repeat("word ", 200000);  // 1 MB of plain words
    case 2:
      return "<p>t</p>" + repeat("<table><tr><td>", 25) + "deep" + repeat("</td></tr></table>", 25);
    case 3:
      return "<p>l</p>" + repeat("<ul><li>", 5000) + "deep";
    case 4:
      return "<p>" + repeat("<span style=\"font-size:90px\">", 20000) + "deep</p>";
    case 5:
      return "<p>" + std::string(1000000, 'w') + "</p>";  // one 1 MB word
    case 6:
      return std::string(1000000, 'w');  // one 1 MB word, plain
    case 7:
      return "<p>t</p>" + repeat("<table><tr><td>x</td></tr></table>", 1000000 / 34);  // 1 MB of small tables
    case 8:
      return "<p>" + repeat("word ", 800000) + "</p>";  // 4 MB of words
    default:
      return repeat("word ", 800000);  // 4 MB of plain words
  }
}

// Build, lay out at 900 pixels and paint once: what the GUI thread does when the page opens.
void BM_InstructionsStall(benchmark::State& state) {
  // Held as the page's model holds it, so that no copy of it is counted.
  const std::optional<SharedText> text = hostile(static_cast<int>(state.range(0)));
  QImage target(900, 1200, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    std::unique_ptr<QWidget> view(instructionWidget(text));
    view->resize(900, 400);
    view->resize(900, view->sizeHint().height());
    QPainter painter(&target);
    view->render(&painter);
  }
  state.counters["bytes"] = static_cast<double>(text->str().size());
}
BENCHMARK(BM_InstructionsStall)
    // 0: 1 MB rich, 1: 1 MB plain, 2: nested tables, 3: nested lists, 4: nested spans, 5: a 1 MB
    // word, 6: a 1 MB word as plain text, 7: 1 MB of small tables, 8: 4 MB rich, 9: 4 MB plain
    ->ArgName("text")
    ->DenseRange(0, 9)
    ->Unit(benchmark::kMillisecond);

// The whole 1 MB text in the viewer behind "Show all instructions": set, laid out, painted.
void BM_WholeTextViewer(benchmark::State& state) {
  const QString whole = rich_text::plainText(QString::fromStdString(hostile(0)));
  QImage target(720, 560, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPlainTextEdit view;
    view.resize(720, 560);
    view.setPlainText(rich_text::inShortLines(whole));
    QPainter painter(&target);
    view.render(&painter);
  }
}
BENCHMARK(BM_WholeTextViewer)->Unit(benchmark::kMillisecond);

// Twenty request cards whose project and game names are 150 KB of words, read from JSON as the
// playtest list reads them, then built and painted.
void BM_PlaytestTitleStall(benchmark::State& state) {
  std::string title;
  while (title.size() < 150 * 1000) title += "harbour ";
  Json list = Json::array();
  for (int i = 0; i < 20; ++i)
    list.push_back({{"request",
                     {{"id", i},
                      {"project_name", title},
                      {"request_type", i % 2 ? "SCREENER" : "PLAYTEST"},
                      {"availability_status", "ACTIVE"},
                      {"game", {{"id", i}, {"name", title}}}}}});
  QImage target(384, 440, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QWidget host;
    for (const Json& entry : list) {
      auto* card = new RequestCard(PlaytestItem::fromJson(entry), {}, 1, 384, 345, &host);
      QPainter painter(&target);
      card->render(&painter);
    }
  }
}
BENCHMARK(BM_PlaytestTitleStall)->Unit(benchmark::kMillisecond);

// The session controller's states, handed over as they come.
class StateFeed : public Bloc<PlaytestDetailsState> {
 public:
  StateFeed() : Bloc(PlaytestDetailsState{}) {}
  void push(PlaytestDetailsState s) { emitState(std::move(s)); }
};

class Wired : public ConnectivitySource {
 public:
  ConnectionKinds current() const override { return {ConnectionKind::ethernet}; }
};

// The service's answer for request 9 with `instructions` (ordinary ones for text -1).
std::string detailsAnswer(int64_t text) {
  const std::string instructions =
      text < 0 ? "<p>Play the first level and tell us what you think of the controls.</p>" : hostile(int(text));
  const Json answer = {{"success", true},
                       {"data",
                        {{"request",
                          {{"id", 9},
                           {"project_name", "Skyward"},
                           {"request_type", "PLAYTEST"},
                           {"session_type", "SINGLE_SESSION"},
                           {"availability_status", "ACTIVE"},
                           {"is_mock", false},
                           {"playtest_days", 1},
                           {"duration", 600},
                           {"start_time", 1796119000},
                           {"end_time", 1796719000},
                           {"instructions", instructions},
                           {"game", {{"id", 3}, {"name", "Skyward"}}}}},
                         {"response", {{"id", 5531}, {"status", "IN_PROGRESS"}}}}}};
  return answer.dump();
}

void BM_DetailsPageStall(benchmark::State& state) {
  const QByteArray wire = QByteArray::fromStdString(detailsAnswer(state.range(0)));
  ManualClock clock;
  Wired wired;
  details::NetworkTracker tracker(wired);
  double worst = 0, cpu = 0;
  for (auto _ : state) {
    StateFeed feed;
    uploads::Hooks hooks;
    hooks.clock = &clock;
    DetailsPageServices services{feed,
                                 [](int64_t) {},
                                 [](int64_t) {},
                                 [](int64_t) {},
                                 hooks,
                                 tracker,
                                 {},
                                 {},
                                 [] { return int64_t{1796119500}; },
                                 {},
                                 {},
                                 {},
                                 {},
                                 {}};
    PlaytestDetailsPage page("9", "HomePage", services);
    page.resize(1184, 740);
    page.show();
    gui_stall::spinQuiet(200, 10000);  // the page waits for its request

    gui_stall::StallMeter meter;
    const double cpuBefore = gui_stall::threadCpuMs();
    meter.start();
    // As the client reads the answer: its bytes decoded on a worker thread, then on the GUI
    // thread the model and a state with the day's data and one after the day's tasks.
    QFutureWatcher<Json> decoding;
    QObject::connect(&decoding, &QFutureWatcher<Json>::finished, &page, [&] {
      const PlaytestDetailRequestResponse answer = PlaytestDetailRequestResponse::fromJson(decoding.result());
      PlaytestDetailsState s;
      s.result = Result::success;
      s.response = answer.data;
      feed.push(s);
      feed.push(s);
    });
    decoding.setFuture(QtConcurrent::run([&wire] { return json_read::parse(wire.toStdString()); }));
    gui_stall::spinQuiet(300, 20000);
    worst = std::max(worst, meter.stop());
    cpu = gui_stall::threadCpuMs() - cpuBefore;
  }
  state.counters["stall_ms"] = worst;
  state.counters["gui_cpu_ms"] = cpu;
  state.counters["bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_DetailsPageStall)
    // -1: ordinary instructions (the page alone), 5: a 1 MB word, 7: 1 MB of small tables,
    // 8: 4 MB rich, 9: 4 MB plain
    ->ArgName("text")
    ->Args({-1})
    ->Args({5})
    ->Args({7})
    ->Args({8})
    ->Args({9})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
