// The panel's guest configuration (V2bConfig): its lenient record, the request that fetches it, and the
// validator that judges a benchmark reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "remote/panel_http.h"
#include "utils/result.h"

namespace tv::api {

struct V2bConfig {
  std::optional<std::string> tos_url;
  std::int64_t is_email_verify = 0;
  std::int64_t is_invite_force = 0;
  std::vector<std::string> email_whitelist_suffix;
  std::int64_t is_recaptcha = 0;
  std::optional<std::string> recaptcha_site_key;
  std::optional<std::string> app_description;
  std::optional<std::string> app_url;
  std::optional<std::string> logo;

  bool operator==(const V2bConfig&) const = default;
};

// The panel's public guest-configuration endpoint, joined after the API path.
std::string guest_config_path();

// "<base without trailing slashes>/<api_path><guest path>"
std::string guest_config_url(std::string_view base, std::string_view api_path);

// Reads a parsed JSON object; text fields are strict, flags lenient.
Result<V2bConfig> read_v2b_config(const nlohmann::json& value);
// A reply body that is an object whose "data" reads as V2bConfig; nothing otherwise.
std::optional<V2bConfig> parse_v2b_reply(const std::string& body);
// GET of the guest configuration within the panel time limit. E4003 for transport, status and JSON
// failures, E5001 for a reply that does not read as V2bConfig.
Result<V2bConfig, app::AppError> fetch_v2b_config(const HttpClient& client, std::string_view base,
                                                  std::string_view api_path);

}  // namespace tv::api
