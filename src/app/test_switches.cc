/*
 * Reads switches from the environment anew on each call and keeps no copy.
 */
#include "app/test_switches.h"

#include <cstdlib>

#include "platform/system_proxy.h"

namespace tv::app {

std::optional<std::string> test_switch(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Only exactly "1" counts; "true" or "yes" leaves automation off.
bool automation_switch() { return test_switch(kAutomationVariable) == "1"; }

std::optional<std::string> proxy_store_switch() { return test_switch(platform::kProxyStoreVariable); }

}  // namespace tv::app
