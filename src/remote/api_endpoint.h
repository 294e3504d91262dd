// The chosen panel API base and path (ApiEndpoint), and init_oss, the selection run that fills it: the
// stored choice while the cached remote configuration is fresh, else the custom domain, else a benchmark.
#pragma once

#include <optional>
#include <string>

#include "app/errors.h"
#include "remote/guest_config.h"
#include "remote/panel_http.h"
#include "remote/remote_config.h"
#include "remote/remote_config_records.h"
#include "utils/result.h"

namespace tv::api {

struct ApiEndpoint {
  std::string best_api;
  std::string api_path;

  bool operator==(const ApiEndpoint&) const = default;
};

// None until the first successful init_oss.
std::optional<ApiEndpoint> get_api_endpoint();
void set_api_endpoint(std::string best_api, std::string api_path);
void reset_api_endpoint_for_tests();

struct OssInit {
  OssConfig config;
  std::string best_api;
  std::string api_path;
  std::optional<V2bConfig> v2b;  // none when the stored choice was reused
};

AppResult<OssInit> init_oss(const HttpClient& config_client);

}  // namespace tv::api
