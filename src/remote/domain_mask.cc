/*
 * Holds one process-wide masking record behind a reader-writer lock and answers name lookups from
 * it. enable_domain_mask replaces the record and clear_domain_mask removes it; domain_mask_resolve
 * turns a lookup of the target host into one of the ip_domain host. The addresses found are cached
 * inside the record, so replacing it also drops them. Names outside the mask go to the system
 * resolver, as does the target when ip_domain yields no address.
 */
#include "remote/domain_mask.h"

#include <mutex>
#include <shared_mutex>

#include <arpa/inet.h>

#include "app/logging.h"
#include "remote/panel_urls.h"
#include "remote/remote_config_runtime.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::utils::domain_mask";
constexpr auto kAddressLifetime = std::chrono::seconds(300);

struct Slot {
  std::shared_mutex mutex;
  std::optional<DomainMaskConfig> config;
};

Slot& slot() {
  static Slot s;
  return s;
}

// The caller holds the slot's lock. An age of exactly 300 s is still fresh, while an empty address
// list is not, whatever its age.
bool fresh(const DomainMaskConfig& c, SteadyTime now) {
  return c.resolved_at && now - *c.resolved_at <= kAddressLifetime && !c.resolved_addrs.empty();
}

// The port, letter case and trailing dots do not matter: "Panel.:443" matches a target host
// "panel".
bool targets(const DomainMaskConfig& c, std::string_view name) {
  auto colon = name.find(':');
  return normalise_host(name.substr(0, colon)) == normalise_host(host_of(c.target_domain));
}

Result<std::vector<std::string>> system_lookup(std::string_view name) {
  return oss_runtime().resolve(std::string(name));
}

}  // namespace

Result<std::vector<std::string>> lookup_host(std::string_view host) {
  std::string bare(host);
  // inet_pton takes no brackets, so "[::1]" is tested and returned as "::1".
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1) {
    return std::vector<std::string>{bare};
  }
  return oss_runtime().resolve(bare);
}

std::string host_of(std::string_view text) {
  if (auto url = parse_absolute_url(text); url && !url->host.empty()) return url->host;
  return std::string(text.substr(0, text.find(':')));
}

std::string normalise_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<void, app::AppError> enable_domain_mask(const CustDomain& cust, std::string target_domain,
                                               std::optional<std::string> host_override) {
  // A switched-off domain removes the mask and counts as success, before its fields are checked.
  if (!cust.status) {
    TV_LOG_INFO(kTarget, "[DomainMask] Disabling domain masking");
    std::unique_lock lock(slot().mutex);
    slot().config.reset();
    return {};
  }
  // The refusals here and below return before the lock is taken, so an earlier record stays in
  // force until a caller clears it.
  if (trim_white_space(cust.domain).empty() || trim_white_space(cust.ip_domain).empty()) {
    return fail(app::AppError::config_invalid("Invalid cust_domain: empty domain/ip_domain"));
  }
  auto target = parse_absolute_url(target_domain);
  if (!target || (target->scheme != "http" && target->scheme != "https") || target->host.empty()) {
    return fail(app::AppError::config_invalid("Invalid target_domain: must be http/https"));
  }
  if (host_override) {
    host_override = std::string(trim_white_space(*host_override));
    // A blank override is the same as none.
    if (host_override->empty()) host_override.reset();
  }
  TV_LOG_INFO(kTarget, "[DomainMask] Enabling domain masking: target_domain=" + target_domain +
                           ", ip_domain=" + cust.ip_domain + ", not_safe=" + (cust.open_not_safe ? "true" : "false") +
                           ", host_override=" + host_override.value_or("-"));
  // The record starts without addresses or a resolve time, so the next lookup of the target
  // resolves ip_domain anew, even if the values are unchanged.
  DomainMaskConfig config{cust.ip_domain, cust.domain, cust.status, cust.open_not_safe, std::move(target_domain),
                          {}, std::move(host_override), std::nullopt};
  std::unique_lock lock(slot().mutex);
  slot().config = std::move(config);
  return {};
}

void clear_domain_mask() {
  TV_LOG_INFO(kTarget, "[DomainMask] Clearing domain masking config");
  std::unique_lock lock(slot().mutex);
  slot().config.reset();
}

std::optional<DomainMaskConfig> domain_mask_snapshot() {
  std::shared_lock lock(slot().mutex);
  return slot().config;
}

Result<std::vector<std::string>> domain_mask_resolve(std::string_view name) {
  const Clock& clock = *oss_runtime().clock;
  {
    std::shared_lock lock(slot().mutex);
    const auto& c = slot().config;
    if (!c || !c->enabled || !targets(*c, name)) {
      // Unlocked before the system lookup, so a slow resolver does not hold up a change of the
      // mask.
      lock.unlock();
      return system_lookup(name);
    }
    if (fresh(*c, clock.steady_now())) {
      TV_LOG_DEBUG(kTarget, "[DomainMask] Using cached IPs for " + normalise_host(name.substr(0, name.find(':'))) +
                                ": " + std::to_string(c->resolved_addrs.size()) + " addrs");
      return c->resolved_addrs;
    }
  }
  // A shared lock cannot be upgraded, so it was released above. Another thread may have cleared
  // the record or filled its cache in between, which is why its presence and freshness are checked
  // again.
  std::unique_lock lock(slot().mutex);
  auto& c = slot().config;
  if (!c || !c->enabled) {
    lock.unlock();
    return system_lookup(name);
  }
  if (fresh(*c, clock.steady_now())) return c->resolved_addrs;
  std::string ip_host = host_of(c->ip_domain);
  TV_LOG_DEBUG(kTarget, "[DomainMask] Resolving ip_domain: " + ip_host);
  // Held across the lookup, so concurrent resolutions of the target share this one.
  auto found = lookup_host(ip_host);
  // A failure is not cached: the resolve time stays as it was, and the next lookup of the target
  // tries ip_domain again.
  if (!found) {
    TV_LOG_WARN(kTarget, "[DomainMask] Failed to resolve ip_domain " + ip_host + ": " + found.error() +
                             ", fallback to system DNS");
    lock.unlock();
    return system_lookup(name);
  }
  if (found->empty()) {
    TV_LOG_WARN(kTarget, "[DomainMask] ip_domain resolved to 0 addrs, fallback to system DNS");
    lock.unlock();
    return system_lookup(name);
  }
  TV_LOG_INFO(kTarget, "[DomainMask] Resolved ip_domain " + ip_host + " to " + std::to_string(found->size()) + " addrs");
  c->resolved_addrs = *found;
  // Read after the lookup, so the 300 s run from the arrival of the answer, not from the request.
  c->resolved_at = clock.steady_now();
  return std::move(found).value();
}

}  // namespace tv::api
