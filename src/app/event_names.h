// The event names the page subscribes to, as get_event_names answers them.
#pragma once

#include <nlohmann/json.hpp>

namespace tv::app {

// {"connectionChange":"connection-change","coreStatusChange":..,"errorOccurred":..,"logMessage":..,
//  "trafficUpdate":..}, keys in ascending order.
const nlohmann::json& event_names();

}  // namespace tv::app
