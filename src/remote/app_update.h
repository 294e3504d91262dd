// Whether the version published for this platform is newer than the running one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/remote_config_records.h"

namespace tv::api {

// "v1.2.3-beta" -> {1, 2, 3}: one number per dotted part, from its leading digits.
std::vector<std::uint64_t> parse_version(std::string_view text);

// {"hasUpdate":bool,"remoteVersion":string|null}, from the `windows` entry.
nlohmann::ordered_json check_app_update(std::string_view local_version, const VarnothVersion& versions);

}  // namespace tv::api
