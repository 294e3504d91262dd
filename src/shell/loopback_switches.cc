#include "shell/loopback_switches.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/test_switches.h"
#include "remote/remote_config_runtime.h"
#include "system/public_ip.h"

namespace tv::shell {

namespace {

bool is_loopback_http(std::string_view link) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://[::1]:"}) {
    if (link.starts_with(prefix) && link.size() > prefix.size()) return true;
  }
  return false;
}

// The switch's link, when it is set and may be honoured: a loopback link with automation on. Any other value is
// refused aloud, so that a stray variable never sends the client to an outside address.
std::optional<std::string> honoured_link(const char* variable, bool automation) {
  auto link = app::test_switch(variable);
  if (!link) return std::nullopt;
  if (!automation || !is_loopback_http(*link)) {
    std::fprintf(stderr, "%s ignored: honoured only for loopback links with automation on\n", variable);
    return std::nullopt;
  }
  return link;
}

// An IP lookup is answered by a loopback echo service instead of the public ones.
void apply_ip_echo_switch(bool automation) {
  auto echo = honoured_link(app::kTestIpEchoVariable, automation);
  if (!echo) return;
  system::IpEchoServices services;
  services.fill(*echo);
  system::set_ip_echo_services(services);
}

void apply_oss_link_switch(bool automation) {
  auto link = honoured_link(app::kTestOssLinkVariable, automation);
  if (!link) return;
  api::OssRuntime runtime;
  runtime.links = [value = *link]() -> Result<std::vector<std::string>, app::AppError> {
    return std::vector<std::string>{value};
  };
  api::set_oss_runtime(std::move(runtime));
}

}  // namespace

void apply_loopback_switches(bool automation) {
  apply_ip_echo_switch(automation);
  apply_oss_link_switch(automation);
}

}  // namespace tv::shell
