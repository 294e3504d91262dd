// The stand-in core's running configuration: general settings, proxies, groups and rules, as the
// controller reports and changes them.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct DelayRecord {
  std::string time;
  long long delay = 0;
};

// One proxy or group, as listed under /proxies.
struct Proxy {
  std::string name;
  std::string type;  // the controller's spelling: Shadowsocks, Selector, URLTest, ...
  bool udp = false, xudp = false, tfo = false;
  std::optional<long long> scripted_delay;  // from x-test-delay-ms; negative = the test errors
  std::vector<DelayRecord> history;
  bool is_group = false;
  std::vector<std::string> all;
  std::optional<std::string> now;
  std::optional<bool> hidden;
  std::optional<std::string> icon;
};

struct Rule {
  std::string type;  // as written in the file: DOMAIN-SUFFIX, MATCH, ...
  std::string payload;
  std::string target;
};

// Where the rules send one connection.
struct Route {
  std::string rule;  // controller spelling: DomainSuffix, Match, ...
  std::string payload;
  std::vector<std::string> chains;  // innermost node first, the rule's target last
  bool rejected = false;
};

// What a delay test of one proxy should answer.
struct DelayScript {
  enum Kind { kNotFound, kError, kDelay } kind = kNotFound;
  long long ms = 0;
  std::string node;  // the node actually measured (a group measures its current member)
};

// A configuration file read into the parts the stand-in uses. Throws std::runtime_error when it is unusable.
struct Profile {
  nlohmann::json general;  // the keys GET /configs reports
  std::map<std::string, Proxy> proxies;
  std::vector<Rule> rules;
  nlohmann::json scripted_connections = nlohmann::json::array();
  static Profile from_config(const nlohmann::json& config);
};

std::string controller_rule_type(const std::string& file_type);
std::string now_rfc3339();

class Model {
 public:
  explicit Model(Profile profile) : p_(std::move(profile)) {}

  // Keeps the history of delay tests across a reload, as a core does for proxies it keeps.
  void replace(Profile profile);
  nlohmann::json configs() const;
  // Applies a PATCH /configs body; returns an error text or "".
  std::string patch(const nlohmann::json& body);
  nlohmann::json proxies_json() const;
  std::optional<nlohmann::json> proxy_json(const std::string& name) const;
  // Selects `member` in a Selector group; returns an error text or "" (not_found set when no such group).
  std::string select(const std::string& group, const std::string& member, bool& not_found);
  DelayScript delay_script(const std::string& name, const std::map<std::string, long long>& overrides) const;
  void record_delay(const std::string& node, long long delay);
  // The /rules reply as JSON text, written out directly: a configuration of tens of thousands of rules is
  // answered in a few ms, as a real core answers it, not in the hundreds of ms a tree of values takes.
  std::string rules_text() const;
  Route route(const std::string& host, const std::string& ip, int port) const;
  nlohmann::json scripted_connections() const;

 private:
  nlohmann::json proxy_to_json(const Proxy& p) const;
  std::vector<std::string> chain_to(const std::string& target) const;

  mutable std::mutex mu_;
  Profile p_;
};

}  // namespace standin
