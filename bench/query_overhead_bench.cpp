// What the agents query adds to running the CLI: the same trivial CLI run
// bare (spawn and wait, output to /dev/null), through the captured run, and
// through the whole query (location, captured run, decode, process overlay,
// health); plus decode, overlay and health alone on the same report.
//
//   build/bench/query_overhead_bench
//
// BM_QueryOverhead reports the medians (bare_ms, captured_ms, query_ms) and
// what the captured run and the query add to the bare run; the query's part
// beyond decoding is query_added_ms minus BM_DecodeOverlayHealth.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <sstream>

#include "agents_query.h"
#include "agents_report_reader.h"
#include "captured_run.h"
#include "health.h"
#include "live_processes.h"

extern char** environ;

namespace {

const char* const cli = FIXTURE_CLI;
const std::string report_file = std::string(TEST_FIXTURES) + "/green-three-agents.json";

void use_fixture() {
  ::setenv("VANTREL_CLI", cli, 1);
  ::setenv("FIXTURE_REPORT", report_file.c_str(), 1);
}

void bare_spawn_and_wait() {
  static char* argv[] = {const_cast<char*>(cli), const_cast<char*>("agents"),
                         const_cast<char*>("--json"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, cli, &actions, nullptr, argv, environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

double process_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// The three ways are interleaved within each iteration, so that the load of
// a shared machine falls on all of them alike; medians resist the outliers.
void BM_QueryOverhead(benchmark::State& state) {
  use_fixture();
  std::vector<double> bare, captured, query, bare_cpu, query_cpu;
  // Wall time, and this process's own CPU time (threads included, the
  // child's excluded): the latter hardly depends on the machine's load.
  const auto timed = [](auto&& work, std::vector<double>& wall, std::vector<double>& cpu) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_ms();
    work();
    cpu.push_back(process_cpu_ms() - cpu_start);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  };
  std::vector<double> ignored;
  for (auto _ : state) {
    timed(bare_spawn_and_wait, bare, bare_cpu);
    timed([] {
      auto outcome = vantrel::run_captured(cli, {"agents", "--json"});
      benchmark::DoNotOptimize(outcome);
    }, captured, ignored);
    timed([&] {
      auto result = vantrel::query_agents(vantrel::Scope::local);
      if (!result.report) state.SkipWithError("query failed");
      benchmark::DoNotOptimize(result);
    }, query, query_cpu);
  }
  state.counters["bare_ms"] = median_ms(bare);
  state.counters["captured_ms"] = median_ms(captured);
  state.counters["query_ms"] = median_ms(query);
  state.counters["captured_added_ms"] = median_ms(captured) - median_ms(bare);
  state.counters["query_added_ms"] = median_ms(query) - median_ms(bare);
  state.counters["bare_cpu_ms"] = median_ms(bare_cpu);
  state.counters["query_cpu_ms"] = median_ms(query_cpu);
}
BENCHMARK(BM_QueryOverhead)->Unit(benchmark::kMillisecond)->Iterations(150)->UseRealTime();

void BM_DecodeOverlayHealth(benchmark::State& state) {
  std::ifstream in(report_file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string report = text.str();
  for (auto _ : state) {
    auto parsed = vantrel::parse_agents_report(report);
    vantrel::overlay_live_processes(*parsed.report);
    benchmark::DoNotOptimize(vantrel::derive_health(*parsed.report, std::chrono::system_clock::now()));
  }
}
BENCHMARK(BM_DecodeOverlayHealth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
