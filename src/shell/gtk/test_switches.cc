#include "shell/gtk/test_switches.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote_config_runtime.h"
#include "shell/gtk/page_bridge.h"
#include "system/public_ip.h"

namespace tv::shell::gtk {

namespace {

constexpr const char* kOssLinkVariable = "TESSAVORN_TEST_OSS_LINK";
constexpr const char* kIpEchoVariable = "TESSAVORN_TEST_IP_ECHO";
constexpr const char* kPlatformVariable = "TESSAVORN_TEST_PLATFORM";

bool is_loopback_http(std::string_view link) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://[::1]:"}) {
    if (link.starts_with(prefix) && link.size() > prefix.size()) return true;
  }
  return false;
}

// Automated runs answer the IP lookups from a loopback echo service instead of the public ones.
void apply_ip_echo_switch(bool automation) {
  const char* echo = std::getenv(kIpEchoVariable);
  if (!echo || !*echo) return;
  if (!automation || !is_loopback_http(echo)) {
    std::fprintf(stderr, "%s ignored: honoured only for loopback links with automation on\n", kIpEchoVariable);
    return;
  }
  system::IpEchoServices services;
  services.fill(echo);
  system::set_ip_echo_services(services);
}

void apply_platform_switch(bool automation) {
  const char* name = std::getenv(kPlatformVariable);
  if (!name || !*name) return;
  const std::string_view value(name);
  if (!automation || (value != "android" && value != "ios")) {
    std::fprintf(stderr, "%s ignored: honoured only for android or ios with automation on\n", kPlatformVariable);
    return;
  }
  set_page_platform_name(std::string(value));
}

}  // namespace

void apply_test_switches(bool automation) {
  apply_ip_echo_switch(automation);
  apply_platform_switch(automation);
  const char* link = std::getenv(kOssLinkVariable);
  if (!link || !*link) return;
  if (!automation || !is_loopback_http(link)) {
    std::fprintf(stderr, "%s ignored: honoured only for loopback links with automation on\n", kOssLinkVariable);
    return;
  }
  api::OssRuntime runtime;
  runtime.links = [value = std::string(link)]() -> Result<std::vector<std::string>, app::AppError> {
    return std::vector<std::string>{value};
  };
  api::set_oss_runtime(std::move(runtime));
}

}  // namespace tv::shell::gtk
