// A private home, a manual clock, short limits and clean remote-configuration state for one test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "remote/api_endpoint.h"
#include "remote/domain_mask.h"
#include "remote/remote_config_runtime.h"
#include "state/app_data.h"
#include "state/app_env.h"
#include "utils/clock.h"

namespace tv::test {

class OssTestEnv : public AppEnv {
 public:
  explicit OssTestEnv(std::vector<std::string> links = {}) : clock(SysTime(std::chrono::hours(24 * 20000))) {
    use_links(std::move(links));
    // The store is process-wide: forget what an earlier test left in it.
    for (const char* key : {"oss_config", "oss_cache_time", "best_api"}) (void)state::app_data_set(key, "");
    api::clear_domain_mask();
    api::reset_api_endpoint_for_tests();
  }
  ~OssTestEnv() {
    api::clear_domain_mask();
    api::reset_oss_runtime();
  }

  // The storage links the remote configuration is raced over.
  void use_links(std::vector<std::string> links) {
    runtime.links = [links] { return Result<std::vector<std::string>, app::AppError>(links); };
    apply();
  }
  void apply() {
    runtime.clock = &clock;
    api::set_oss_runtime(runtime);
  }

  ManualClock clock;
  api::OssRuntime runtime{.link_limit = std::chrono::milliseconds(1500),
                          .panel_limit = std::chrono::milliseconds(1500),
                          .config_client_timeout = std::chrono::milliseconds(5000)};
};

}  // namespace tv::test
