#include "app/event_names.h"

namespace tv::app {

const nlohmann::json& event_names() {
  // nlohmann::json keeps object keys sorted, which is the order the page expects.
  static const nlohmann::json names = {
      {"trafficUpdate", "traffic-update"},     {"coreStatusChange", "core-status-change"},
      {"connectionChange", "connection-change"}, {"errorOccurred", "error-occurred"},
      {"logMessage", "log-message"},
  };
  return names;
}

}  // namespace tv::app
