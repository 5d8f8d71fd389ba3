// The caller's cost of one written log line, against an asynchronous file logger of a well-known
// library writing the same line content. "Burst" keeps every run under the queue limit (what a
// caller pays normally); "Sustained" runs long enough that the writer's speed sets the pace.
#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "logging/uKvLogging.h"

namespace {

constexpr int kQueueLimit = 100000;
constexpr int kBurstPerThread = 20000;  // 4 threads stay below the queue limit
const std::string kMsg = "Processed batch of customers: 250 records sent, 0 failed";
const std::string kArea = "Velmora.Sync.FlushBatch";

std::string gDir;
std::shared_ptr<spdlog::logger> gSpd;

void Setup() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-logbench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  gDir = tmpl + "/";
  LogFolder = gDir;
  LogQueueLimit = kQueueLimit;
  SetDefaultLogLevel(1);
  StartDefaultLogger("Bench");

  spdlog::init_thread_pool(kQueueLimit, 1);
  gSpd = spdlog::basic_logger_mt<spdlog::async_factory>("ref", gDir + "spdlog.log");
  gSpd->set_pattern("%Y-%m-%d %H:%M:%S.%e | %v");
}

void Teardown() {
  EndDefaultLogger();
  gSpd.reset();
  spdlog::shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gDir, ec);
}

void DrainOwn() { DefaultLogger()->WaitUntilDrained(); }

void DrainSpd() {
  while (spdlog::thread_pool()->queue_size() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_VelmoraLog(benchmark::State& state) {
  if (state.thread_index() == 0) DrainOwn();
  for (auto _ : state) Log(1, kMsg, ltInfo, kArea);
}

void BM_SpdlogAsync(benchmark::State& state) {
  if (state.thread_index() == 0) DrainSpd();
  // The same line content: tag, area cut and padded to 50, message.
  for (auto _ : state) gSpd->info("{}|{:<50.50}| {}", ltInfo, kArea, kMsg);
}

}  // namespace

BENCHMARK(BM_VelmoraLog)->Name("Burst/Velmora")->Threads(1)->Threads(4)->Iterations(kBurstPerThread)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_SpdlogAsync)->Name("Burst/spdlog")->Threads(1)->Threads(4)->Iterations(kBurstPerThread)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_VelmoraLog)->Name("Sustained/Velmora")->Threads(1)->Threads(4)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(BM_SpdlogAsync)->Name("Sustained/spdlog")->Threads(1)->Threads(4)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Setup();
  benchmark::RunSpecifiedBenchmarks();
  Teardown();
  benchmark::Shutdown();
  return 0;
}
