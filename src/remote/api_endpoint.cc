/*
 * Chooses the panel address and publishes it with its API path in a lock-guarded slot. init_oss
 * tries the stored choice first, then fetches the configuration and tries the custom domain, then
 * the listed domains. A fresh choice leaves through selected, which stores it for a later run and
 * fills the slot; a reused one fills the slot alone. The domain mask is process state kept
 * elsewhere, so these paths also arm or clear it to match the choice.
 */
#include "remote/api_endpoint.h"

#include <mutex>
#include <shared_mutex>

#include "app/logging.h"
#include "remote/domain_mask.h"
#include "remote/panel_urls.h"
#include "remote/race_fetch.h"
#include "remote/remote_config_runtime.h"
#include "state/app_data.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::remote_config";

struct Slot {
  std::shared_mutex mutex;
  std::optional<ApiEndpoint> endpoint;
};

Slot& slot() {
  static Slot s;
  return s;
}

// A refusal is only logged, so the reuse that calls this still goes ahead with the stored choice.
void arm_mask(const CustDomain& cust) {
  if (auto armed = enable_domain_mask(cust, cust.domain, url_host_with_port(cust.domain)); !armed) {
    TV_LOG_WARN(kTarget, "Failed to set domain mask config: " + armed.error().display());
  }
}

// A failed write does not fail the selection: the endpoint is still set for this process.
void store_best_api(const std::string& best_api) {
  if (auto stored = state::app_data_set("best_api", best_api); !stored) {
    TV_LOG_WARN(kTarget, "Failed to cache best_api: " + stored.error().display());
  }
}

// The stored choice while the configuration cached with it is at most 300 s old.
std::optional<OssInit> reuse_previous_choice() {
  auto best_api = state::app_data_get("best_api");
  auto stored_time = state::app_data_get("oss_cache_time");
  if (!best_api || !stored_time) return std::nullopt;
  auto age = oss_cache_age(*stored_time, *oss_runtime().clock);
  // An age equal to the limit still counts as fresh. Without an age or with an empty choice,
  // init_oss goes on to a full selection.
  if (!age || *age > kOssCacheSeconds || best_api->empty()) return std::nullopt;
  auto config = load_cached_oss_config();
  if (!config) return std::nullopt;

  const auto& cust = config->cust_domain;
  // The mask lives only in memory, so a reused choice has to set it up again when it is the custom
  // domain. Both sides are trimmed because try_custom_domain stores the domain without its
  // trailing slashes.
  if (cust && cust->status && trim_trailing_slashes(cust->domain) == trim_trailing_slashes(*best_api)) {
    arm_mask(*cust);
  } else {
    clear_domain_mask();
  }
  set_api_endpoint(*best_api, config->api_path);
  TV_LOG_INFO(kTarget, "Using cached best_api: " + mask_url(*best_api));
  // Copied first: the braces below are evaluated left to right, so the path would be read from a
  // configuration already moved away.
  std::string api_path = config->api_path;
  return OssInit{std::move(*config), std::move(*best_api), std::move(api_path), std::nullopt};
}

OssInit selected(OssConfig config, std::string best_api, V2bConfig v2b, std::string_view how) {
  store_best_api(best_api);
  set_api_endpoint(best_api, config.api_path);
  TV_LOG_INFO(kTarget, std::string("Selected best_api") + std::string(how) + ": " + mask_url(best_api));
  std::string api_path = config.api_path;
  return OssInit{std::move(config), std::move(best_api), std::move(api_path), std::move(v2b)};
}

// The custom domain through the mask: the chosen pair, or none to fall back to the list.
std::optional<OssInit> try_custom_domain(OssConfig& config, const CustDomain& cust) {
  // The mask has to stand before the probe, which is meant to reach the domain through it. Each
  // failure below clears it again, so the fallback to the list starts unmasked.
  if (auto armed = enable_domain_mask(cust, cust.domain, url_host_with_port(cust.domain)); !armed) {
    TV_LOG_WARN(kTarget, "Failed to set domain mask config: " + armed.error().display());
    clear_domain_mask();
    return std::nullopt;
  }
  // A custom domain whose ip_domain cannot be resolved is as unreachable as one whose probe fails.
  auto client = build_panel_client(oss_runtime().panel_limit, panel_user_agent());
  auto v2b = client ? fetch_v2b_config(*client, cust.domain, config.api_path)
                    : Result<V2bConfig, app::AppError>(fail(client.error()));
  if (!v2b) {
    TV_LOG_WARN(kTarget, "cust_domain failed, fallback to normal domains: " + v2b.error().display());
    clear_domain_mask();
    return std::nullopt;
  }
  // The configuration is moved out only here, on success; after a failure the caller still has it
  // whole for select_from_list.
  return selected(std::move(config), trim_trailing_slashes(cust.domain), std::move(*v2b), " (cust_domain)");
}

AppResult<OssInit> select_from_list(OssConfig config) {
  const std::chrono::milliseconds limit = oss_runtime().panel_limit;
  auto client = build_panel_client(limit, panel_user_agent());
  if (!client) return fail(std::move(client).error());
  const auto& domains = config.domain;
  if (domains.empty()) return fail(app::AppError::config_invalid("Empty domain list"));
  // With nothing to compare, the single domain skips the benchmark, and its own fetch error is
  // what the caller gets.
  if (domains.size() == 1) {
    auto v2b = fetch_v2b_config(*client, domains.front(), config.api_path);
    if (!v2b) return fail(std::move(v2b).error());
    // A copy, because the domain list belongs to the configuration that the same call moves away.
    std::string only = domains.front();
    return selected(std::move(config), std::move(only), std::move(*v2b), "");
  }
  std::vector<std::string> probes;
  for (const auto& domain : domains) probes.push_back(guest_config_url(domain, config.api_path));
  auto fastest = benchmark_fetch<V2bConfig>(*client, probes, limit, 3,
                                            [](const std::string& body) { return parse_v2b_reply(body); });
  if (fastest) {
    // The winner is a probe URL with the guest path in it; only its origin serves as the base, or
    // the first domain when no origin can be taken from it.
    std::string best_api = url_origin(fastest->url).value_or(domains.front());
    TV_LOG_INFO(kTarget, "Fastest domain: " + mask_url(best_api) + " (" + std::to_string(fastest->elapsed_ms) + "ms)");
    return selected(std::move(config), std::move(best_api), std::move(fastest->data), "");
  }
  TV_LOG_WARN(kTarget, "All domain tests failed, using first domain");
  // One last direct try at the first domain; if that fails too, the specific error is replaced by
  // the general one.
  auto v2b = fetch_v2b_config(*client, domains.front(), config.api_path);
  if (!v2b) return fail(app::AppError::no_reachable_endpoint());
  std::string first = domains.front();
  return selected(std::move(config), std::move(first), std::move(*v2b), "");
}

}  // namespace

std::optional<ApiEndpoint> get_api_endpoint() {
  std::shared_lock lock(slot().mutex);
  return slot().endpoint;
}

void set_api_endpoint(std::string best_api, std::string api_path) {
  // Base and path are replaced together under the exclusive lock, so a reader cannot pair the base
  // of one choice with the path of another.
  std::unique_lock lock(slot().mutex);
  slot().endpoint = ApiEndpoint{std::move(best_api), std::move(api_path)};
}

void reset_api_endpoint_for_tests() {
  std::unique_lock lock(slot().mutex);
  slot().endpoint.reset();
}

AppResult<OssInit> init_oss(const HttpClient& config_client) {
  if (auto reused = reuse_previous_choice()) return std::move(*reused);
  auto config = fetch_oss_config(config_client);
  if (!config) return fail(std::move(config).error());
  if (config->cust_domain && config->cust_domain->status) {
    // A copy, since try_custom_domain moves the configuration away while it still reads the custom
    // domain.
    CustDomain cust = *config->cust_domain;
    if (auto custom = try_custom_domain(*config, cust)) return std::move(*custom);
  } else {
    // Drops a mask left by an earlier run before the listed domains are tried.
    clear_domain_mask();
  }
  return select_from_list(std::move(*config));
}

}  // namespace tv::api
