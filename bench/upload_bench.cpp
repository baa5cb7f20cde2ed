// Uploads one file (VORLA_UPLOAD_FILE) to the S3 peer (VORLA_S3_URL) with the application's cloud
// storage client and reports throughput, this process's peak memory and the longest pause of the
// GUI thread's event loop during the upload. Run one size per process: peak memory is a
// process-wide high-water mark. Driven by bench/upload_bench.sh.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/data/local/key_value_store.h"
#include "app/data/remote/http_client.h"
#include "app/services/cloud/cloud_storage_client.h"
#include "platform/protect/data_protector.h"

namespace {

void BM_Upload(benchmark::State& state) {
  const char* file = std::getenv("VORLA_UPLOAD_FILE");
  const char* peer = std::getenv("VORLA_S3_URL");
  if (!file || !peer) {
    state.SkipWithError("VORLA_UPLOAD_FILE and VORLA_S3_URL are needed");
    return;
  }
  QTemporaryDir dir;
  cloud::CloudStorageConfig config;
  config.region = "us-east-1";
  config.identityPoolId = "us-east-1:bench-" + std::to_string(::getpid());
  config.bucket = "bench";
  config.storageEndpoint = std::string(peer) + "{bucket}";
  config.identityEndpoint = peer;
  cloud::CognitoCredentialsProvider::Options p;
  p.config = config;
  p.store = std::make_shared<local::KeyValueStore>(dir.path().toStdString() + "/store.json");
  p.protector = std::make_shared<protect::DataProtector>(dir.path().toStdString() + "/key");
  p.http = HttpClient::create({});
  cloud::CloudStorageClient::Options o;
  o.config = config;
  o.credentials = std::make_shared<cloud::CognitoCredentialsProvider>(p);
  cloud::CloudStorageClient client(o);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(file));

  double longestGapMs = 0;
  for (auto _ : state) {
    QEventLoop loop;
    bool failed = false;
    auto upload = client.uploadFile(file, "bench/object.mp4");
    [](std::shared_ptr<cloud::CloudUpload> u, QEventLoop& l, bool& f) -> QCoro::Task<> {
      try {
        co_await u->result();
      } catch (...) {
        f = true;
      }
      l.quit();
    }(upload, loop, failed);
    // A 1 ms ticker: the longest time between two ticks is the longest the GUI thread was busy.
    QTimer tick;
    auto last = std::chrono::steady_clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    tick.start(1);
    if (!upload->isFinished()) loop.exec();
    if (failed) state.SkipWithError("the upload failed");
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_mib"] = usage.ru_maxrss / 1024.0;
  state.counters["gui_gap_ms"] = longestGapMs;
  state.counters["mb_per_s"] =
      benchmark::Counter(static_cast<double>(size) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Upload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
