#include "commands/proxy_commands.h"

#include <cstdint>
#include <string>

#include "app/dispatcher.h"
#include "app/logging.h"
#include "core/core_manager.h"
#include "events/connection_views.h"
#include "events/country_grouping.h"
#include "events/delay_tests.h"
#include "events/proxy_views.h"
#include "utils/duration.h"

namespace tv::commands {

namespace {

using app::Call;
using app::Reply;

constexpr const char* kTarget = "tessavorn::commands::proxy";
constexpr const char* kDelayTestCut = "Delay test cut short: the core was stopped or restarted during the test";

// Each call works on its own copy of the controller client, taken as it starts.
core::CoreApi api() { return core::core_manager().api_client(); }

std::string text_arg(const Call& call, const char* key) { return call.args.required<std::string>(key); }

void register_proxies(app::Dispatcher& d) {
  d.add("get_proxies", [](Call&) { return events::get_proxies(api()); });
  d.add("get_proxy", [](Call& call) {
    const auto name = text_arg(call, "name");
    return events::get_proxy(api(), name);
  });
  d.add("get_proxy_groups", [](Call&) { return events::get_proxy_groups(api()); });
  d.add("get_group_proxies", [](Call& call) {
    const auto group = text_arg(call, "group");
    return events::get_group_proxies(api(), group);
  });
  d.add("select_proxy", [](Call& call) {
    const auto group = text_arg(call, "group");
    const auto proxy = text_arg(call, "proxy");
    return events::select_proxy(api(), group, proxy);
  });
  d.add("get_nodes_grouped_by_country", [](Call&) { return events::get_nodes_grouped_by_country(); });
}

// The caller's time limit of one probe, in milliseconds, no longer than any caller may wait.
std::uint32_t delay_timeout(const Call& call) {
  const auto timeout = call.args.optional<std::uint32_t>("timeout").value_or(events::kDefaultDelayTimeoutMs);
  return static_cast<std::uint32_t>(bounded_ms(timeout, kLongestWait).count());
}

// Whether a test begun on core run `run` was cut short. A core stopped, replaced or ended meanwhile (in either
// mode) fails every test it did not answer: that is no measurement. A core that dies fails its tests at once,
// before anyone has seen it end: failures are no measurement unless the core still answers after them.
bool cut_short(std::uint64_t run, bool failures) {
  const bool gone = run != 0 && (!core::core_manager().still_running(run) || (failures && !api().health_check()));
  if (gone) TV_LOG_WARN(kTarget, std::string(kDelayTestCut));
  return gone;
}

void register_delay_tests(app::Dispatcher& d) {
  d.add("test_delay", [](Call& call) -> Reply {
    const auto name = text_arg(call, "name");
    const auto url = call.args.optional<std::string>("url").value_or(events::kDefaultProbeUrl);
    const auto timeout = delay_timeout(call);
    const auto run = core::core_manager().run_number();
    const auto result = events::measure_delay(api(), name, url, timeout);
    if (cut_short(run, result.delay <= 0)) return fail(std::string(kDelayTestCut));
    return events::delay_result_json(result);
  });
  d.add("test_all_delay", [](Call& call) -> Reply {
    const auto group = call.args.optional<std::string>("group");
    const auto url = call.args.optional<std::string>("url").value_or(events::kDefaultProbeUrl);
    const auto timeout = delay_timeout(call);
    const auto run = core::core_manager().run_number();
    auto report = events::test_all_delay(api(), group, url, timeout);
    // A test that failed whole (its request refused or cut off) is failures too.
    if (cut_short(run, !report || report->failed_count > 0)) return fail(std::string(kDelayTestCut));
    if (!report) return fail(std::move(report).error());
    return events::delay_report_json(*report);
  });
}

void register_connections(app::Dispatcher& d) {
  d.add("get_connections", [](Call&) { return events::get_connections(api()); });
  d.add("get_connection_stats", [](Call&) { return events::get_connection_stats(api()); });
  d.add("get_connections_by_rule", [](Call& call) {
    const auto rule = text_arg(call, "rule");
    return events::get_connections_by_rule(api(), rule);
  });
  d.add("get_connections_by_host", [](Call& call) {
    const auto host = text_arg(call, "host");
    return events::get_connections_by_host(api(), host);
  });
  d.add("get_connections_by_proxy", [](Call& call) {
    const auto proxy = text_arg(call, "proxy");
    return events::get_connections_by_proxy(api(), proxy);
  });
  d.add("close_connection", [](Call& call) {
    const auto id = text_arg(call, "id");
    return events::close_connection(api(), id);
  });
  d.add("close_all_connections", [](Call&) { return events::close_all_connections(api()); });
  d.add("close_connections_by_host", [](Call& call) {
    const auto host = text_arg(call, "host");
    return events::close_connections_by_host(api(), host);
  });
}

}  // namespace

void register_proxy_commands(app::Dispatcher& dispatcher) {
  register_proxies(dispatcher);
  register_delay_tests(dispatcher);
  register_connections(dispatcher);
}

}  // namespace tv::commands
