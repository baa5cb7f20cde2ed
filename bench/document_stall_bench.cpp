// A document may not hold the GUI thread for more than 100 ms nor grow the application's memory
// with what it inflates to. Shows hostile PDF files in the document viewer of the PDF module
// (as the NDA page does), on a shown window, with the viewer's own limits, from the bytes to the
// first page drawn or the document told as too large:
//   kind=0  three ordinary pages
//   kind=1  4 000 pages (under the page bound; the first pages drawn)
//   kind=2  100 000 pages (a 25 MB file; past the page bound)
//   kind=3  one page whose content inflates to 2 GiB (a 2 MB file; past the memory bound)
// "stall_ms" is the longest the window waited, "gui_cpu_ms" the GUI thread's CPU time,
// "rss_growth_mb" what the application's own memory grew by, "outcome" the page count given or
// -2 (too large).
//
//   build/bench/document_stall_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "bench/gui_stall.h"
#include "platform/pdf/pdf_view.h"
#include "tests/hostile_pdf.h"

namespace {

QByteArray document(int kind) {
  switch (kind) {
    case 0:
      return testing_support::manyPagePdf(3);
    case 1:
      return testing_support::manyPagePdf(4000);
    case 2:
      return testing_support::manyPagePdf(100000);
    default:
      return testing_support::inflatingPdf(2048);
  }
}

void BM_DocumentStall(benchmark::State& state) {
  const QByteArray bytes = document(int(state.range(0)));
  double worst = 0, cpu = 0, growth = 0;
  int outcome = 0;
  for (auto _ : state) {
    // Twice: with the stall meter, whose 1 ms timer costs the thread CPU of its own, and without
    // it for the GUI thread's CPU time.
    for (const bool metered : {true, false}) {
      QWidget window;
      window.resize(900, 800);
      auto* column = new QVBoxLayout(&window);
      std::string error;
      platform::pdf::PdfView* view = platform::pdf::createPdfView(&window, &error);
      if (!view) {
        state.SkipWithError(error.c_str());
        return;
      }
      column->addWidget(view->widget());
      window.show();
      gui_stall::spinQuiet(200, 2000);
      bool loaded = false, drawn = false;
      outcome = 0;
      view->setLoadedHandler([&](int result) {
        outcome = result;
        loaded = true;
      });
      view->setPageRenderedHandler([&] { drawn = true; });
      const int64_t before = testing_support::residentBytes();
      const double cpuBefore = gui_stall::threadCpuMs();
      gui_stall::StallMeter meter;
      if (metered) meter.start();
      view->load(bytes);
      QEventLoop wait;
      QTimer poll;
      const auto ended = [&] { return (loaded && outcome < 0) || drawn; };
      QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (ended()) wait.quit();
      });
      poll.start(metered ? 1 : 50);
      QTimer giveUp;
      giveUp.setSingleShot(true);
      QObject::connect(&giveUp, &QTimer::timeout, &wait, &QEventLoop::quit);
      giveUp.start(60000);
      if (!ended()) wait.exec();
      if (metered) {
        worst = meter.stop();
        growth = double(testing_support::residentBytes() - before) / (1 << 20);
      } else {
        cpu = gui_stall::threadCpuMs() - cpuBefore;
      }
      if (!ended()) state.SkipWithError("the document neither showed nor failed within 60 s");
      view->clear();
    }
  }
  state.counters["stall_ms"] = worst;
  state.counters["gui_cpu_ms"] = cpu;
  state.counters["rss_growth_mb"] = growth;
  state.counters["outcome"] = outcome;
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DocumentStall)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
