// runtime.yaml generation for generated subscriptions of 1,000 / 10,000 / 50,000 nodes, against libyaml alone
// parsing and re-emitting the same text. The second argument picks the shape: 0 the plain generator output,
// 1 the shape real panels serve. Peak memory: run one case per process (--benchmark_filter) and read
// peak_rss_mb.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_memory.h"
#include "config/runtime_config.h"
#include "libyaml_baseline.h"
#include "utils/files.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path d = fs::path(tmp ? tmp : "/tmp") / ("tv-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path subscription_path(int nodes, bool panel) {
  return bench_dir() / ("sub" + std::to_string(nodes) + (panel ? "-panel" : "") + ".yaml");
}

// The subscription file with `nodes` nodes, made once by the generator script next to this file; its size.
// The text is not kept, so the process holds only what the measured code holds.
std::size_t subscription(int nodes, bool panel) {
  static std::map<std::pair<int, bool>, std::size_t> made;
  auto found = made.find({nodes, panel});
  if (found != made.end()) return found->second;
  const fs::path script = fs::path(TV_BENCH_SOURCE_DIR) / "gen_subscription.py";
  const fs::path out = subscription_path(nodes, panel);
  const std::string command = "python3 '" + script.string() + "' " + std::to_string(nodes) + " '" + out.string() +
                              "' " + (panel ? "panel" : "plain");
  if (std::system(command.c_str()) != 0) std::abort();
  return made.emplace(std::pair{nodes, panel}, fs::file_size(out)).first->second;
}

void report(benchmark::State& state, std::size_t bytes, double start_mb) {
  tv::bench::report_memory(state, bytes, start_mb);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Read sub.yaml, build runtime.yaml, write it atomically: what generate_runtime_config does per run.
void BM_RuntimeConfigGeneration(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const bool panel = state.range(1) != 0;
  const std::size_t size = subscription(nodes, panel);
  const fs::path in = subscription_path(nodes, panel);
  const double start_mb = tv::bench::reset_peak_mb();
  const fs::path out = bench_dir() / "runtime.yaml";
  tv::config::CustomRules rules{{"DOMAIN,intranet.corp,DIRECT"}, {"DOMAIN-KEYWORD,tracker,REJECT"}, {"site1."}};
  const tv::config::UserSettings settings = tv::config::default_user_settings();
  for (auto _ : state) {
    auto sub = tv::read_file(in);
    auto runtime = tv::config::build_runtime_config(*sub, settings, rules, "bench-secret");
    if (!runtime.ok()) state.SkipWithError(runtime.error().c_str());
    if (!tv::write_file_atomic(out, *runtime, 0600).ok()) state.SkipWithError("write failed");
  }
  report(state, size, start_mb);
}

// The same from the whole tree at once: how runtime.yaml was built before it went entry by entry.
void BM_RuntimeConfigGenerationWholeTree(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const bool panel = state.range(1) != 0;
  const std::size_t size = subscription(nodes, panel);
  const fs::path in = subscription_path(nodes, panel);
  const fs::path out = bench_dir() / "runtime.yaml";
  tv::config::CustomRules rules{{"DOMAIN,intranet.corp,DIRECT"}, {"DOMAIN-KEYWORD,tracker,REJECT"}, {"site1."}};
  const tv::config::UserSettings settings = tv::config::default_user_settings();
  const double start_mb = tv::bench::reset_peak_mb();
  for (auto _ : state) {
    auto sub = tv::read_file(in);
    auto runtime = tv::config::build_runtime_config_from_tree(*sub, settings, rules, "bench-secret");
    if (!runtime.ok()) state.SkipWithError(runtime.error().c_str());
    if (!tv::write_file_atomic(out, *runtime, 0600).ok()) state.SkipWithError("write failed");
  }
  report(state, size, start_mb);
}

// libyaml alone: every event of the document parsed and handed straight to its emitter.
void BM_LibyamlParseEmitBaseline(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const bool panel = state.range(1) != 0;
  const std::size_t size = subscription(nodes, panel);
  const fs::path in = subscription_path(nodes, panel);
  const double start_mb = tv::bench::reset_peak_mb();
  for (auto _ : state) {
    const std::string out = tv::bench::libyaml_parse_emit(tv::read_file(in).value());
    benchmark::DoNotOptimize(out.data());
  }
  report(state, size, start_mb);
}

BENCHMARK(BM_RuntimeConfigGeneration)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeConfigGenerationWholeTree)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyamlParseEmitBaseline)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
