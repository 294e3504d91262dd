// The node list grouped by country over generated subscriptions of 1,000 to 50,000 nodes: the whole
// command body (YAML parse and grouping) and the country guess alone.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "events/country_grouping.h"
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

}  // namespace
