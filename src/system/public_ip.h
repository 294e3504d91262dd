// The machine's public address and its country, as public IP-echo services see it: directly (cached for
// 300 seconds) and through the core's mixed port on 127.0.0.1 (never cached).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"
#include "utils/yaml.h"

namespace tv::system {

struct PublicIpRecord {
  std::string ip;
  std::optional<std::string> country;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::string> isp;

  bool operator==(const PublicIpRecord&) const = default;
};

// {"ip","country","countryCode","city","isp"}; absent fields are null.
nlohmann::ordered_json write_public_ip_record(const PublicIpRecord& record);

// Reads one echo-service body by the rule its shape calls for; none when no rule accepts it.
std::optional<PublicIpRecord> parse_ip_echo_response(std::string_view body);
// The generic rule over a parsed value.
std::optional<PublicIpRecord> read_ip_echo_object(const nlohmann::json& value);

// The Chinese name of a known code; otherwise the upper-cased code itself.
std::string country_display_name(std::string_view code);

// A port from a YAML number or a decimal text ("+" allowed, nothing else); none otherwise.
std::optional<std::uint16_t> yaml_port_value(const yaml::Node& value);

// The six echo services, S1 to S6, in the deployment profile; tests point them at loopback.
using IpEchoServices = std::array<std::string, 6>;
IpEchoServices ip_echo_services();
void set_ip_echo_services(const IpEchoServices& services);

// The waits of the lookups; tests shorten them.
struct PublicIpTimings {
  std::chrono::milliseconds request_limit{5000};  // per request, whole exchange
  std::chrono::milliseconds retry_pause{3000};    // between two races without a result
  int real_ip_rounds = 3;                         // races of get_real_ip before it gives up
  int proxy_ip_rounds = 3;                        // races of get_proxy_ip before it gives up
};
PublicIpTimings public_ip_timings();
void set_public_ip_timings(const PublicIpTimings& timings);

// The mixed port get_proxy_ip goes through: the settings' port, replaced by the core configuration's
// "mixed-port" or "port" when the file in the application directory has a usable one.
std::uint16_t proxy_lookup_port();

// The commands. Failure texts: "无法获取真实 IP" (no service answered), "无法获取代理 IP".
Result<PublicIpRecord> get_real_ip();
Result<PublicIpRecord> get_proxy_ip();

// Test hooks for the process-wide cache of get_real_ip.
void reset_real_ip_cache_for_tests();
void age_real_ip_cache_for_tests(std::chrono::seconds by);

}  // namespace tv::system
