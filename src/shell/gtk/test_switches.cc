#include "shell/gtk/test_switches.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/remote_config_runtime.h"

namespace tv::shell::gtk {

namespace {

constexpr const char* kOssLinkVariable = "TESSAVORN_TEST_OSS_LINK";

bool is_loopback_http(std::string_view link) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://[::1]:"}) {
    if (link.starts_with(prefix) && link.size() > prefix.size()) return true;
  }
  return false;
}

}  // namespace

void apply_test_switches(bool automation) {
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
