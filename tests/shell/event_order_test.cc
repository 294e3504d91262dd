// Events reach the page as text whose members keep their record's key order.
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "events/core_status.h"
#include "events/notification_emitter.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"
#include "panel/cache_codecs.h"
#include "panel/user.h"
#include "shell/headless_host.h"
#include "support/private_env.h"
#include "utils/clock.h"

namespace tv::shell {
namespace {

// The lines the host printed, with every "timestamp" number replaced by 0.
std::vector<std::string> lines_of(const std::string& out) {
  // Only the digits are replaced, so the member's name and its place in the line are still
  // compared.
  static const std::regex stamp(R"("timestamp":[0-9]+)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, stamp, R"("timestamp":0)"));
  return lines;
}

TEST(EventOrder, EveryEventKeepsItsRecordKeyOrder) {
  test::PrivateEnv env;
  std::ostringstream out;
  auto host = std::make_shared<HeadlessHost>(out);
  // The handle is shared by the whole process, so it is cleared before use and again at the end,
  // to keep this host from leaking into other tests.
  app::reset_global_app_handle_for_tests();
  app::set_global_app_handle(host);

  // The fifth number, 9, fills the timestamp and is blanked to 0 like the clock-made ones.
  host->emit(events::kTrafficUpdate, events::traffic_event_json({5, 6, 7, 8, 9}));
  events::emit_core_status(*host, false);
  host->emit(events::kConnectionChange, events::connection_change_json(3, 1, 2));
  const ManualClock clock;
  events::NotificationEmitter notifications(clock);
  // The emitter gets its host from start and not from its constructor; it is stopped before the
  // output is compared.
  notifications.start(host);
  notifications.emit_log(log::Level::Warn, "careful");
  notifications.stop();
  // Just two fields are set, so the expected line also shows that unset members are written out as
  // null, 0, false or "" and not left out.
  api::User user;
  user.email = "a@b.c";
  user.plan_name = "Pro";
  host->emit("user_info_updated", api::user_to_value(user));
  api::OrderedJson data;
  // Added against alphabetical order on purpose: a tree that sorts its keys would print alpha
  // first and fail.
  data["zeta"] = 1;
  data["alpha"] = 2;
  // Takes no host argument, unlike the calls above, so it depends on the global handle set at the
  // start.
  api::emit_cache_updated(api::CacheKey::of(api::CacheKeyKind::Plans), data);
  app::reset_global_app_handle_for_tests();

  // Adjacent literals join, so these are six lines, one per event. Comparing the whole list also
  // pins the order of the events and rules out extra ones.
  const std::vector<std::string> expected = {
      R"({"event":"traffic-update","payload":{"upload_speed":5,"download_speed":6,"upload_total":7,)"
      R"("download_total":8,"timestamp":0}})",
      R"({"event":"core-status-change","payload":{"coreRunning":false,"connected":false,"currentNode":null,)"
      R"("latency":null,"mode":"rule","timestamp":0}})",
      R"({"event":"connection-change","payload":{"active_count":3,"upload_total":1,"download_total":2}})",
      R"({"event":"log-message","payload":{"level":"warn","message":"careful","timestamp":0}})",
      R"({"event":"user_info_updated","payload":{"email":"a@b.c","transfer_enable":0,"upload_traffic":0,)"
      R"("download_traffic":0,"expired_at":null,"plan_id":null,"balance":null,"commission_balance":null,)"
      R"("uuid":"","banned":false,"subscribe_token":null,"subscribe_url":null,"reset_day":null,)"
      R"("plan_name":"Pro"}})",
      R"({"event":"cache_updated","payload":{"key":"plans","data":{"zeta":1,"alpha":2}}})",
  };
  EXPECT_EQ(lines_of(out.str()), expected);
}

}  // namespace
}  // namespace tv::shell
