#include "shell/loopback_switches.h"

#include <cstdio>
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

// An IP lookup is answered by a loopback echo service instead of the public ones.
void apply_ip_echo_switch(bool automation) {
  auto echo = app::test_switch(app::kTestIpEchoVariable);
  if (!echo) return;
  if (!automation || !is_loopback_http(*echo)) {
    std::fprintf(stderr, "%s ignored: honoured only for loopback links with automation on\n",
                 app::kTestIpEchoVariable);
    return;
  }
  system::IpEchoServices services;
  services.fill(*echo);
  system::set_ip_echo_services(services);
}

void apply_oss_link_switch(bool automation) {
  auto link = app::test_switch(app::kTestOssLinkVariable);
  if (!link) return;
  if (!automation || !is_loopback_http(*link)) {
    std::fprintf(stderr, "%s ignored: honoured only for loopback links with automation on\n",
                 app::kTestOssLinkVariable);
    return;
  }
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
