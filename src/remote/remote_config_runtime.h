// What the remote-configuration and panel-selection code takes from its surroundings: the storage links,
// the clock, the name resolver and the request time limits. Tests swap in loopback links, a manual clock
// and short limits; the program uses the defaults.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::api {

// Addresses of a host name (IP literals, in the resolver's order), or the resolver's error text.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;
using LinkSource = std::function<Result<std::vector<std::string>, app::AppError>()>;

struct OssRuntime {
  LinkSource links;            // default: the built-in link block (decrypt_oss_links)
  const Clock* clock = nullptr;  // default: the system clock
  Resolver resolve;            // default: the system resolver
  std::chrono::milliseconds link_limit{10000};   // per storage link
  std::chrono::milliseconds panel_limit{5000};   // probe, benchmark and guest-configuration requests
  std::chrono::milliseconds config_client_timeout{30000};
};

OssRuntime default_oss_runtime();
// A copy of the runtime in force.
OssRuntime oss_runtime();
// Replaces it for the rest of the process (tests, the test driver); unset members keep their defaults.
void set_oss_runtime(OssRuntime runtime);
void reset_oss_runtime();

// The operating system's resolver (getaddrinfo); failure text "<gai message> (os error N)".
Result<std::vector<std::string>> system_resolve(const std::string& host);

}  // namespace tv::api
