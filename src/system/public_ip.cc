/*
 * Finds the public address by racing several IP-echo services, once without a proxy and once
 * through the local proxy port, and adds a country from the GeoIP lookup. Each reply is turned
 * into a record by a rule picked from its shape, and rounds repeat until one yields a record or
 * the configured count runs out. The service list and waits sit behind one mutex and are copied at
 * the start of a lookup; the result of the direct lookup is cached behind another.
 */
#include "system/public_ip.h"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "app/logging.h"
#include "app/paths.h"
#include "config/settings_manager.h"
#include "events/text_case.h"
#include "remote/race_fetch.h"
#include "system/geoip.h"
#include "tv_profile.h"
#include "state/subscription_file.h"
#include "utils/files.h"

namespace tv::system {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kTarget = "tessavorn::commands::system";
constexpr std::chrono::seconds kRealIpCacheLifetime{300};

// The constructor below fills the services by index from this list, so a profile of another length
// has to stop the build.
static_assert(profile::ip_echo_urls.size() == 6, "the profile lists the six IP-echo services S1 to S6");

struct Knobs {
  std::mutex mutex;
  IpEchoServices services;
  PublicIpTimings timings;
  Knobs() {
    for (std::size_t i = 0; i < services.size(); ++i) services[i] = std::string(profile::ip_echo_urls[i]);
  }
};

// Built on first use, which the language makes thread-safe, so callers need no set-up call.
Knobs& knobs() {
  static Knobs k;
  return k;
}

struct CachedIp {
  PublicIpRecord record;
  // Steady clock, so a change of the system time neither extends nor cuts short the entry's life.
  std::chrono::steady_clock::time_point stored;
};

// Guards the cache entry below: lookups read it under a shared lock, and storing, resetting or
// ageing it takes the exclusive one.
std::shared_mutex cache_mutex;
std::optional<CachedIp> real_ip_cache;

// A member's value when it is a text; absent otherwise.
std::optional<std::string> text_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> parse_json(std::string_view text) {
  // The last argument turns exceptions off; malformed text comes back as a discarded value, which
  // becomes an empty result here.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<PublicIpRecord> marker_rule(std::string_view body) {
  const auto open = body.find('{');
  const auto close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto value = parse_json(body.substr(open, close - open + 1));
  if (!value || !value->is_object()) return std::nullopt;
  auto ip = text_member(*value, "ip");
  if (!ip) return std::nullopt;
  return PublicIpRecord{std::move(*ip), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

std::string optional_form(const std::optional<std::string>& value) {
  return value ? "Some(\"" + *value + "\")" : "None";
}

// Replaces the country the echo service gave, code and name together, so the two always agree.
// When the lookup knows no code, the service's own values stay.
void country_step(PublicIpRecord& record, const char* prefix) {
  auto code = geoip_country_code(record.ip);
  if (!code) return;
  record.country_code = *code;
  record.country = country_display_name(*code);
  TV_LOG_DEBUG(kTarget, std::string(prefix) + " GeoIP lookup: " + record.ip + " -> " + *code);
}

std::optional<PublicIpRecord> race(const api::HttpClient& client, const std::vector<std::string>& urls,
                                   const PublicIpTimings& timings) {
  // Judges a reply by its content: a body that no parsing rule can read, such as an HTML page,
  // yields no record.
  api::Validator<PublicIpRecord> accept = [](const std::string& body) { return parse_ip_echo_response(body); };
  return api::race_fetch_value<PublicIpRecord>(client, urls, std::move(accept), timings.request_limit);
}

std::optional<std::uint16_t> port_in_config(const fs::path& file) {
  auto text = read_file(file, state::kMaxConfigBytes);
  if (!text) return std::nullopt;
  auto document = yaml::parse_document(*text);
  if (!document || !document->is_mapping()) return std::nullopt;
  // "mixed-port" goes first, but an unusable value does not end the search: 70000 there and 7890
  // under "port" gives 7890.
  for (const char* key : {"mixed-port", "port"}) {
    if (const yaml::Node* value = document->find(key)) {
      if (auto port = yaml_port_value(*value)) return port;
    }
  }
  return std::nullopt;
}

const std::vector<std::pair<std::string_view, std::string_view>>& display_names() {
  static const std::vector<std::pair<std::string_view, std::string_view>> names{
      {"CN", "中国"},     {"HK", "香港"},   {"TW", "台湾"},     {"MO", "澳门"},         {"US", "美国"},
      {"JP", "日本"},     {"KR", "韩国"},   {"SG", "新加坡"},   {"GB", "英国"},         {"DE", "德国"},
      {"FR", "法国"},     {"NL", "荷兰"},   {"RU", "俄罗斯"},   {"CA", "加拿大"},       {"AU", "澳大利亚"},
      {"IN", "印度"},     {"BR", "巴西"},   {"IT", "意大利"},   {"ES", "西班牙"},       {"CH", "瑞士"},
      {"SE", "瑞典"},     {"NO", "挪威"},   {"FI", "芬兰"},     {"DK", "丹麦"},         {"PL", "波兰"},
      {"AT", "奥地利"},   {"BE", "比利时"}, {"IE", "爱尔兰"},   {"PT", "葡萄牙"},       {"CZ", "捷克"},
      {"GR", "希腊"},     {"TR", "土耳其"}, {"UA", "乌克兰"},   {"PH", "菲律宾"},       {"TH", "泰国"},
      {"VN", "越南"},     {"MY", "马来西亚"}, {"ID", "印度尼西亚"}, {"NZ", "新西兰"},   {"ZA", "南非"},
      {"AE", "阿联酋"},   {"IL", "以色列"}, {"MX", "墨西哥"},   {"AR", "阿根廷"},
  };
  return names;
}

}  // namespace

nlohmann::ordered_json write_public_ip_record(const PublicIpRecord& r) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ip"] = r.ip;
  out["country"] = opt(r.country);
  out["countryCode"] = opt(r.country_code);
  out["city"] = opt(r.city);
  out["isp"] = opt(r.isp);
  return out;
}

std::optional<PublicIpRecord> read_ip_echo_object(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto ip = text_member(value, "ip");
  if (!ip) return std::nullopt;
  std::optional<std::string> isp;
  // The nested "isp" wins; the top-level one is read only when the nested one is missing or not a
  // text.
  if (const auto connection = value.find("connection"); connection != value.end() && connection->is_object()) {
    isp = text_member(*connection, "isp");
  }
  if (!isp) isp = text_member(value, "isp");
  return PublicIpRecord{std::move(*ip), text_member(value, "country"), text_member(value, "country_code"),
                        text_member(value, "city"), std::move(isp)};
}

// The tests run in order and the first matching shape decides alone. A body with "query" whose
// value is not a text is refused, even if it also has a usable "ip".
std::optional<PublicIpRecord> parse_ip_echo_response(std::string_view body) {
  // Tested before parsing, since such a body may hold JSON inside other text and would fail as a
  // whole.
  if (body.find("QZOutputJson") != std::string_view::npos) return marker_rule(body);
  auto value = parse_json(body);
  if (!value || !value->is_object() || value->empty()) return std::nullopt;
  const json& object = *value;
  if (object.contains("query")) {
    auto ip = text_member(object, "query");
    if (!ip) return std::nullopt;
    return PublicIpRecord{std::move(*ip), text_member(object, "country"), text_member(object, "countryCode"),
                          text_member(object, "city"), text_member(object, "isp")};
  }
  if (object.contains("connection")) return read_ip_echo_object(object);
  if (object.contains("org")) {
    auto ip = text_member(object, "ip");
    if (!ip) return std::nullopt;
    // In this shape "country" fills both the code and the name; country_step later replaces both
    // if it finds a code.
    return PublicIpRecord{std::move(*ip), text_member(object, "country"), text_member(object, "country"),
                          text_member(object, "city"), text_member(object, "org")};
  }
  return read_ip_echo_object(object);
}

// Case does not matter: "jp" gives 日本. A code outside the table, such as "xx", comes back as "XX".
std::string country_display_name(std::string_view code) {
  std::string upper = events::to_upper(code);
  if (upper.size() == 2) {
    for (const auto& [known, name] : display_names()) {
      if (known == upper) return std::string(name);
    }
  }
  return upper;
}

std::optional<std::uint16_t> yaml_port_value(const yaml::Node& value) {
  if (value.kind() == yaml::NodeKind::Int) {
    if (value.negative() || value.magnitude() > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value.magnitude());
  }
  if (value.kind() != yaml::NodeKind::String) return std::nullopt;
  std::string_view digits = value.text();
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
  // The plus sign is not counted, but leading zeros are: "+08080" gives 8080, while "008080" is
  // refused.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// Returns a copy made under the lock, so a lookup already running keeps its list when a setter
// replaces it.
IpEchoServices ip_echo_services() {
  std::lock_guard lock(knobs().mutex);
  return knobs().services;
}

void set_ip_echo_services(const IpEchoServices& services) {
  std::lock_guard lock(knobs().mutex);
  knobs().services = services;
}

PublicIpTimings public_ip_timings() {
  std::lock_guard lock(knobs().mutex);
  return knobs().timings;
}

void set_public_ip_timings(const PublicIpTimings& timings) {
  std::lock_guard lock(knobs().mutex);
  knobs().timings = timings;
}

std::uint16_t proxy_lookup_port() {
  auto settings = config::load_settings();
  std::uint16_t port = settings ? settings->proxy.mixed_port : config::default_user_settings().proxy.mixed_port;
  auto dir = app::app_data_dir();
  if (!dir) return port;
  fs::path file = *dir / "runtime.yaml";
  std::error_code ec;
  // The first file that exists is the only one read. If runtime.yaml is there without a usable
  // port, sub.yaml is not tried and the settings' port is returned.
  if (!fs::exists(file, ec)) {
    file = *dir / "sub.yaml";
    if (!fs::exists(file, ec)) file = *dir / "mihomo" / "config.yaml";
  }
  return port_in_config(file).value_or(port);
}

// Answers from the cache while the entry is younger than its lifetime, else races the services. No
// lock is held during the network work, so callers arriving together may each run a lookup, and
// the last to finish sets the entry. A failure stores nothing, so the next call tries again.
Result<PublicIpRecord> get_real_ip() {
  {
    std::shared_lock lock(cache_mutex);
    if (real_ip_cache && std::chrono::steady_clock::now() - real_ip_cache->stored < kRealIpCacheLifetime) {
      TV_LOG_DEBUG(kTarget, "[get_real_ip] Returning cached IP: " + real_ip_cache->record.ip);
      return real_ip_cache->record;
    }
  }
  const auto timings = public_ip_timings();
  const auto s = ip_echo_services();
  api::HttpClient::Settings settings;
  settings.proxy_mode = ProxyMode::None;
  const api::HttpClient client(settings);
  std::optional<PublicIpRecord> found;
  for (int round = 1; round <= timings.real_ip_rounds && !found; ++round) {
    found = race(client, {s[0], s[1], s[2], s[3], s[4]}, timings);
    // Pauses only between rounds: with the default three rounds and 3000 ms, a complete failure
    // waits twice, 6 seconds on top of the requests.
    if (!found && round < timings.real_ip_rounds) std::this_thread::sleep_for(timings.retry_pause);
  }
  if (!found) return fail("无法获取真实 IP");
  // Has to come before the store below, so that cached answers carry the country too.
  country_step(*found, "[get_real_ip]");
  {
    std::unique_lock lock(cache_mutex);
    real_ip_cache = CachedIp{*found, std::chrono::steady_clock::now()};
  }
  TV_LOG_INFO(kTarget, "[get_real_ip] Got real IP: " + found->ip + ", country: " + optional_form(found->country_code));
  return *found;
}

// Reads the port anew on each call and caches nothing, so a changed port or exit address shows in
// the next answer.
Result<PublicIpRecord> get_proxy_ip() {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_lookup_port());
  TV_LOG_INFO(kTarget, "[get_proxy_ip] Using proxy: " + proxy);
  const auto timings = public_ip_timings();
  const auto s = ip_echo_services();
  api::HttpClient::Settings settings;
  settings.proxy_mode = ProxyMode::Explicit;
  settings.proxy_url = proxy;
  const api::HttpClient client(settings);
  std::optional<PublicIpRecord> found;
  for (int attempt = 1; attempt <= timings.proxy_ip_rounds; ++attempt) {
    TV_LOG_DEBUG(kTarget, "[get_proxy_ip] Attempt " + std::to_string(attempt));
    found = race(client, {s[1], s[5], s[3], s[4]}, timings);
    if (found) break;
    std::this_thread::sleep_for(timings.retry_pause);
  }
  if (!found) return fail("无法获取代理 IP");
  country_step(*found, "[get_proxy_ip]");
  TV_LOG_INFO(kTarget, "[get_proxy_ip] Got IP: " + found->ip + ", country: " + optional_form(found->country_code));
  return *found;
}

void reset_real_ip_cache_for_tests() {
  std::unique_lock lock(cache_mutex);
  real_ip_cache.reset();
}

// Moves the stored time back instead of waiting. The age test is a strict "less than", so ageing
// by the full 300 seconds already makes the next lookup miss.
void age_real_ip_cache_for_tests(std::chrono::seconds by) {
  std::unique_lock lock(cache_mutex);
  if (real_ip_cache) real_ip_cache->stored -= by;
}

}  // namespace tv::system
