// A group delay test of 500 stand-in nodes whose delays are spread evenly from 10 ms to 2 s: the wall time
// against the slowest node (target: within 1.3x).
#include <string>

#include <benchmark/benchmark.h>

#include "events/delay_tests.h"
#include "standin_core.h"

namespace {

constexpr int kNodes = 500;
constexpr int kFastestMs = 10;
constexpr int kSlowestMs = 2000;

std::string config() {
  std::string text = "mode: rule\nproxies:\n";
  std::string members;
  for (int i = 0; i < kNodes; ++i) {
    const int delay = kFastestMs + (kSlowestMs - kFastestMs) * i / (kNodes - 1);
    text += "  - {name: n" + std::to_string(i) + ", type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x, "
            "x-test-delay-ms: " + std::to_string(delay) + "}\n";
    members += (i ? ", n" : "n") + std::to_string(i);
  }
  return text + "proxy-groups:\n  - {name: All, type: select, proxies: [" + members + "]}\n";
}

void BM_GroupDelayTest(benchmark::State& state) {
  tv::bench::StandinCore core(config());
  const tv::core::CoreApi api(core.base_url(), std::nullopt);
  for (auto _ : state) {
    auto report = tv::events::test_all_delay(api, std::string("All"), "http://127.0.0.1/generate_204", 5000);
    if (!report.ok() || report->success_count != kNodes) state.SkipWithError("not every node answered");
  }
}
BENCHMARK(BM_GroupDelayTest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
