// The page's view of the core's live connections, filters over them, and closing them by id, by host or
// all at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_api.h"
#include "events/proxy_views.h"

namespace tv::events {

// {"id","host","destinationIp","destinationPort","sourceIp","sourcePort","network","connType","rule",
//  "rulePayload","chains","upload","download","uploadSpeed":0,"downloadSpeed":0,"start","processPath","dnsMode"}
nlohmann::ordered_json connection_view_json(const core::Connection& connection);

// {"connections":[views],"uploadTotal","downloadTotal","memory","count"}
Reply get_connections(const core::CoreApi& api);
// {"activeCount","uploadTotal","downloadTotal","memory"}
Reply get_connection_stats(const core::CoreApi& api);
// Views whose rule or rule payload contains `rule` (case-sensitive).
Reply get_connections_by_rule(const core::CoreApi& api, const std::string& rule);
// Views whose host contains `host`, both lower-cased.
Reply get_connections_by_host(const core::CoreApi& api, const std::string& host);
// Views with a chain element that contains `proxy` (case-sensitive).
Reply get_connections_by_proxy(const core::CoreApi& api, const std::string& proxy);

Reply close_connection(const core::CoreApi& api, const std::string& id);
// The number of connections listed before the close.
Reply close_all_connections(const core::CoreApi& api);
// The number of connections whose host matched; each is closed in turn, failures ignored.
Reply close_connections_by_host(const core::CoreApi& api, const std::string& host);

}  // namespace tv::events
