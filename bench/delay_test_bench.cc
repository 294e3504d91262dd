// A group delay test of stand-in nodes whose delays are spread evenly from 10 ms to 2 s: the wall time
// against the slowest node (target: within 1.3x), for 500 nodes and for 60. The stand-in core has workers and
// a listen queue for every test of the group at once, so only the client's side is measured. And the test of
// every node of a large list: the client's own processor time per result, which a window scrolling meanwhile
// shares the machine with.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "events/delay_tests.h"
#include "standin_core.h"

namespace {

constexpr int kFastestMs = 10;
constexpr int kSlowestMs = 2000;

std::string config(int nodes) {
  std::string text = "mode: rule\nproxies:\n";
  std::string members;
  for (int i = 0; i < nodes; ++i) {
    const int delay = kFastestMs + (kSlowestMs - kFastestMs) * i / (nodes - 1);
    text += "  - {name: n" + std::to_string(i) + ", type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x, "
            "x-test-delay-ms: " + std::to_string(delay) + "}\n";
    members += (i ? ", n" : "n") + std::to_string(i);
  }
  return text + "proxy-groups:\n  - {name: All, type: select, proxies: [" + members + "]}\n";
}

void BM_GroupDelayTest(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  tv::bench::StandinCore core(config(nodes));
  const tv::core::CoreApi api(core.base_url(), std::nullopt);
  double worst_ratio = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto report = tv::events::test_all_delay(api, std::string("All"), "http://127.0.0.1/generate_204", 5000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!report.ok()) return state.SkipWithError(report.error().c_str());
    worst_ratio = std::max(worst_ratio, seconds * 1000 / kSlowestMs);
    state.counters["answered"] = report->success_count;
  }
  state.counters["wall_to_slowest"] = worst_ratio;
}
BENCHMARK(BM_GroupDelayTest)->Arg(500)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// User and system time of this whole process (the test runs on a thread of its own), in microseconds.
double process_cpu_us() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

void BM_AllNodesDelayTestCpu(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  std::string text = "mode: rule\nproxies:\n";
  for (int i = 0; i < nodes; ++i) {
    text += "  - {name: \"node " + std::to_string(i) + "\", type: ss, server: 127.0.0.1, port: 1, cipher: x, "
            "password: x, x-test-delay-ms: " + std::to_string(20 + i % 200) + "}\n";
  }
  tv::bench::StandinCore core(text);
  const tv::core::CoreApi api(core.base_url(), std::nullopt);
  double cpu_us = 0;
  std::size_t results = 0;
  for (auto _ : state) {
    const double before = process_cpu_us();
    auto report = tv::events::test_all_delay(api, std::nullopt, "http://127.0.0.1/generate_204", 5000);
    cpu_us += process_cpu_us() - before;
    if (!report.ok()) return state.SkipWithError(report.error().c_str());
    results += report->results.size();
    state.counters["answered"] = report->success_count;
  }
  state.counters["client_cpu_us_per_result"] = results ? cpu_us / double(results) : 0;
}
BENCHMARK(BM_AllNodesDelayTestCpu)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
