// The node list grouped by country over generated subscriptions of 1,000 to 50,000 nodes: the whole
// command body (YAML parse and grouping) and the country guess alone; and the command body over the shape
// real panels serve (bench/gen_subscription.py ... panel), with libyaml's own event pass over the same text.
// Peak memory: run one case per process (--benchmark_filter) and read peak_rss_mb.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <yaml.h>

#include "bench_memory.h"
#include "events/country_grouping.h"
#include "utils/files.h"
#include "utils/yaml.h"

namespace {

// Names written the ways providers write them; every seventh matches nothing.
std::string node_name(int i) {
  static const char* const kForms[] = {"香港 %d | IPLC", "🇯🇵 Tokyo %d", "US-%d", "Singapore %d 专线", "台湾 %d",
                                       "Los Angeles %d", "Node %d"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, kForms[i % 7], i);
  return buffer;
}

std::string subscription(int nodes) {
  std::string text = "mixed-port: 7890\nmode: rule\nproxies:\n";
  for (int i = 0; i < nodes; ++i) {
    text += "  - {name: '" + node_name(i) + "', type: " + (i % 3 == 0 ? "ss" : i % 3 == 1 ? "vmess" : "trojan") +
            ", server: node" + std::to_string(i) + ".example.net, port: " + std::to_string(10000 + i % 50000) +
            ", cipher: aes-128-gcm, password: pw, udp: true}\n";
  }
  return text + "rules:\n  - MATCH,DIRECT\n";
}

void BM_GroupNodesByCountry(benchmark::State& state) {
  const auto text = subscription(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = tv::events::group_nodes_by_country(text);
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupNodesByCountry)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The YAML parse alone, which the command body includes.
void BM_ParseSubscription(benchmark::State& state) {
  const auto text = subscription(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tv::yaml::parse_stream(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseSubscription)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_DetectCountry(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i) names.push_back(node_name(i));
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(tv::events::detect_country(name));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DetectCountry)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The panel-shaped subscription with `nodes` nodes, made once by the generator script next to this file.
const std::string& panel_subscription(int nodes) {
  static std::map<int, std::string> cache;
  if (auto found = cache.find(nodes); found != cache.end()) return found->second;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path out = std::filesystem::path(tmp ? tmp : "/tmp") /
                                    ("tv-bench-panel-" + std::to_string(::getpid()) + "-" + std::to_string(nodes) + ".yaml");
  const std::filesystem::path script = std::filesystem::path(TV_BENCH_SOURCE_DIR) / "gen_subscription.py";
  const std::string command = "python3 '" + script.string() + "' " + std::to_string(nodes) + " '" + out.string() + "' panel";
  if (std::system(command.c_str()) != 0) std::abort();
  std::string text = tv::read_file(out).value();
  std::filesystem::remove(out);
  return cache.emplace(nodes, std::move(text)).first->second;
}

void BM_GroupNodesPanelShape(benchmark::State& state) {
  const std::string& text = panel_subscription(static_cast<int>(state.range(0)));
  const double start_mb = tv::bench::reset_peak_mb();
  for (auto _ : state) {
    auto reply = tv::events::group_nodes_by_country(text);
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  tv::bench::report_memory(state, text.size(), start_mb);
}
BENCHMARK(BM_GroupNodesPanelShape)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The same through the whole-tree reader (an alias in front of the list sends the text there): how the
// node list was read before the quick pass.
void BM_GroupNodesPanelShapeWholeTree(benchmark::State& state) {
  const std::string text = "zz: &zz 1\nzz-use: *zz\n" + panel_subscription(static_cast<int>(state.range(0)));
  const double start_mb = tv::bench::reset_peak_mb();
  for (auto _ : state) {
    auto reply = tv::events::group_nodes_by_country(text);
    if (!reply.ok()) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  tv::bench::report_memory(state, text.size(), start_mb);
}
BENCHMARK(BM_GroupNodesPanelShapeWholeTree)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// libyaml's own event pass over the whole text: the yardstick for reading the proxies.
void BM_LibyamlEventPassPanelShape(benchmark::State& state) {
  const std::string& text = panel_subscription(static_cast<int>(state.range(0)));
  const double start_mb = tv::bench::reset_peak_mb();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (bool done = false; !done;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError("parse failed");
        break;
      }
      done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  }
  tv::bench::report_memory(state, text.size(), start_mb);
}
BENCHMARK(BM_LibyamlEventPassPanelShape)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
