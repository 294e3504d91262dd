// Domain masking: the process-wide override that sends requests for the custom panel domain to the
// addresses of another host, with its 300-second address cache and the resolver hook masked clients use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "remote/remote_config_records.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::api {

struct DomainMaskConfig {
  std::string ip_domain;
  std::string domain;
  bool enabled = false;
  bool not_safe = false;
  std::string target_domain;
  std::vector<std::string> resolved_addrs;  // IP literals, resolver order
  std::optional<std::string> host_override;
  std::optional<SteadyTime> resolved_at;
};

// The host of an absolute URL (lower case), else the text up to its first colon.
std::string host_of(std::string_view text);
// Trailing dots removed, ASCII lower case.
std::string normalise_host(std::string_view host);

Result<void, app::AppError> enable_domain_mask(const CustDomain& cust, std::string target_domain,
                                               std::optional<std::string> host_override);
void clear_domain_mask();
// A copy of the stored record, if any.
std::optional<DomainMaskConfig> domain_mask_snapshot();

// The addresses of a host: an IP literal (IPv6 with or without brackets) as it is, else the resolver's.
Result<std::vector<std::string>> lookup_host(std::string_view host);

// The resolver hook of masked clients: the target host answers with the (cached) addresses of ip_domain,
// every other name with the system lookup.
Result<std::vector<std::string>> domain_mask_resolve(std::string_view name);

}  // namespace tv::api
