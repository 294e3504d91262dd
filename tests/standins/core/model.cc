/*
 * Turns a parsed configuration into a profile of proxies, groups, rules and general settings, and
 * answers questions about it. Profile::from_config builds and checks the whole profile and throws
 * on the first error, so a bad configuration never reaches Model::replace. The model's public
 * methods lock mu_ and work on that one profile, while the helpers proxy_to_json and chain_to
 * expect the lock to be held already. A group points to its current member by name; delay tests,
 * histories and routes follow those names from group to group until they reach a node.
 */
#include "model.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace standin {
namespace {

using nlohmann::json;

constexpr size_t kHistoryLength = 10;
// Stands in for the delay of a proxy without a scripted one, both when a group picks its first
// member and in a delay test.
constexpr long long kDefaultDelayMs = 20;
// Groups may name each other or themselves, so walks through them stop after this many steps
// instead of looping forever.
constexpr int kMaxChain = 8;

// Maps the configuration's spelling to the one the controller reports. A type that has no entry
// here makes the load fail.
const std::map<std::string, std::string>& proxy_types() {
  static const std::map<std::string, std::string> m{
      {"ss", "Shadowsocks"},   {"ssr", "ShadowsocksR"}, {"vmess", "Vmess"},       {"vless", "Vless"},
      {"trojan", "Trojan"},    {"hysteria", "Hysteria"}, {"hysteria2", "Hysteria2"}, {"tuic", "Tuic"},
      {"wireguard", "WireGuard"}, {"socks5", "Socks5"}, {"http", "Http"},         {"snell", "Snell"},
      {"ssh", "Ssh"},          {"direct", "Direct"},    {"reject", "Reject"}};
  return m;
}

const std::map<std::string, std::string>& group_types() {
  static const std::map<std::string, std::string> m{{"select", "Selector"},
                                                    {"url-test", "URLTest"},
                                                    {"fallback", "Fallback"},
                                                    {"load-balance", "LoadBalance"},
                                                    {"relay", "Relay"}};
  return m;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A value of the wrong type counts as missing: a proxy whose name is the number 123 ends up as
// "proxy without a name".
std::string text_or(const json& obj, const char* key, const std::string& fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// x-test-delay-ms: a number of milliseconds, or "error" (kept as -1) for a test that fails outright.
std::optional<long long> scripted_delay(const json& entry) {
  auto it = entry.find("x-test-delay-ms");
  if (it == entry.end() || it->is_null()) return std::nullopt;
  // Any negative number counts as a failing test later on, just as -1 does. A fraction such as
  // 12.5 is not an integer and ends in the throw below.
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_string() && it->get<std::string>() == "error") return -1;
  throw std::runtime_error("x-test-delay-ms must be a number or \"error\"");
}

Proxy node_from(const json& entry) {
  if (!entry.is_object()) throw std::runtime_error("proxy entry is not a mapping");
  Proxy p;
  p.name = text_or(entry, "name", "");
  if (p.name.empty()) throw std::runtime_error("proxy without a name");
  std::string type = lower(text_or(entry, "type", ""));
  auto t = proxy_types().find(type);
  if (t == proxy_types().end()) throw std::runtime_error("unsupported proxy type: " + type);
  p.type = t->second;
  p.udp = bool_or(entry, "udp", false);
  p.xudp = bool_or(entry, "xudp", false);
  p.tfo = bool_or(entry, "tfo", false);
  p.scripted_delay = scripted_delay(entry);
  if (auto h = entry.find("x-test-history"); h != entry.end() && h->is_array()) {
    // All seeded entries carry the time of loading; only their order tells older from newer.
    for (const json& d : *h) p.history.push_back({now_rfc3339(), d.get<long long>()});
  }
  return p;
}

Proxy group_from(const json& entry) {
  if (!entry.is_object()) throw std::runtime_error("proxy group entry is not a mapping");
  Proxy g;
  g.is_group = true;
  g.name = text_or(entry, "name", "");
  if (g.name.empty()) throw std::runtime_error("proxy group without a name");
  std::string type = lower(text_or(entry, "type", ""));
  auto t = group_types().find(type);
  if (t == group_types().end()) throw std::runtime_error("unsupported group type: " + type);
  g.type = t->second;
  if (auto m = entry.find("proxies"); m != entry.end() && m->is_array()) {
    for (const json& n : *m) g.all.push_back(n.get<std::string>());
  }
  // Later code takes all.front() of a group without a check, so an empty group must not get
  // through.
  if (g.all.empty()) throw std::runtime_error("proxy group " + g.name + " has no proxies");
  // hidden and icon stay unset when the configuration doesn't give them, and the group's JSON then
  // leaves them out.
  if (auto h = entry.find("hidden"); h != entry.end() && h->is_boolean()) g.hidden = h->get<bool>();
  if (auto i = entry.find("icon"); i != entry.end() && i->is_string()) g.icon = i->get<std::string>();
  return g;
}

// url-test starts on the fastest scripted member, fallback on the first that works, select on the first.
void choose_initial(Proxy& g, const std::map<std::string, Proxy>& proxies) {
  if (g.type == "Selector" || g.type == "Fallback") g.now = g.all.front();
  if (g.type == "Fallback") {
    for (const auto& m : g.all) {
      auto it = proxies.find(m);
      // A member without a scripted delay counts as 20 ms and so as working; a group as member is
      // judged the same way.
      if (it != proxies.end() && it->second.scripted_delay.value_or(kDefaultDelayMs) >= 0) {
        g.now = m;
        break;
      }
    }
  }
  if (g.type == "URLTest") {
    long long best = -1;
    for (const auto& m : g.all) {
      auto it = proxies.find(m);
      long long d = it == proxies.end() ? kDefaultDelayMs : it->second.scripted_delay.value_or(kDefaultDelayMs);
      // With delays 50, error and none, the third member wins with the default 20. The strict
      // comparison keeps the earlier member on a tie.
      if (d >= 0 && (best < 0 || d < best)) best = d, g.now = m;
    }
    // Reached without a choice only when every member is scripted to fail.
    if (!g.now) g.now = g.all.front();
  }
}

// The settings the controller shows. Every key is filled in, with 0 for a port that is missing or
// not an integer, because Model::patch accepts only keys that exist here and compares types with
// them.
json general_from(const json& c) {
  json tun = c.contains("tun") && c["tun"].is_object() ? c["tun"] : json::object();
  if (!tun.contains("enable")) tun["enable"] = false;
  auto port = [&](const char* key) { return c.contains(key) && c[key].is_number_integer() ? c[key] : json(0); };
  return {{"port", port("port")},
          {"socks-port", port("socks-port")},
          {"redir-port", port("redir-port")},
          {"tproxy-port", port("tproxy-port")},
          {"mixed-port", port("mixed-port")},
          {"allow-lan", bool_or(c, "allow-lan", false)},
          {"bind-address", text_or(c, "bind-address", "*")},
          {"mode", lower(text_or(c, "mode", "rule"))},
          {"log-level", text_or(c, "log-level", "info")},
          {"ipv6", bool_or(c, "ipv6", false)},
          {"tun", tun}};
}

Rule parse_rule(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(line.substr(start, comma - start));
  }
  parts.push_back(line.substr(start));
  if (parts.size() == 2 && parts[0] == "MATCH") return {"MATCH", "", parts[1]};
  if (parts.size() < 3) throw std::runtime_error("rule is malformed: " + line);
  return {parts[0], parts[1], parts[2]};
}

bool in_cidr(const std::string& ip, const std::string& cidr) {
  auto slash = cidr.find('/');
  in_addr a{}, net{};
  if (slash == std::string::npos || inet_pton(AF_INET, ip.c_str(), &a) != 1 ||
      inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &net) != 1) {
    return false;
  }
  int bits = std::atoi(cidr.c_str() + slash + 1);
  uint32_t mask = bits <= 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
  return (ntohl(a.s_addr) & mask) == (ntohl(net.s_addr) & mask);
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool matches(const Rule& r, const std::string& host, const std::string& ip, int port) {
  if (r.type == "MATCH") return true;
  if (r.type == "DOMAIN") return !host.empty() && host == r.payload;
  // The added dot keeps "notexample.com" from matching "example.com".
  if (r.type == "DOMAIN-SUFFIX") return !host.empty() && (host == r.payload || ends_with(host, "." + r.payload));
  if (r.type == "DOMAIN-KEYWORD") return !host.empty() && host.find(r.payload) != std::string::npos;
  if (r.type == "IP-CIDR") return in_cidr(ip, r.payload);
  if (r.type == "DST-PORT") return r.payload == std::to_string(port);
  // Other types, such as GEOIP or RULE-SET, are listed by the controller but don't match here, so
  // routing moves on to the next rule.
  return false;
}

}  // namespace

std::string now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  // UTC with the milliseconds padded to three digits: 7 ms is written as .007.
  std::snprintf(out, sizeof out, "%s.%03lldZ", buf, static_cast<long long>(ms));
  return out;
}

std::string controller_rule_type(const std::string& file_type) {
  static const std::map<std::string, std::string> m{
      {"DOMAIN", "Domain"},       {"DOMAIN-SUFFIX", "DomainSuffix"}, {"DOMAIN-KEYWORD", "DomainKeyword"},
      {"GEOIP", "GeoIP"},         {"GEOSITE", "GeoSite"},            {"IP-CIDR", "IPCIDR"},
      {"IP-CIDR6", "IPCIDR"},     {"SRC-IP-CIDR", "SrcIPCIDR"},      {"DST-PORT", "DstPort"},
      {"SRC-PORT", "SrcPort"},    {"PROCESS-NAME", "ProcessName"},   {"RULE-SET", "RuleSet"},
      {"MATCH", "Match"}};
  auto it = m.find(file_type);
  // An unknown type is passed through as written rather than turned down.
  return it == m.end() ? file_type : it->second;
}

Profile Profile::from_config(const json& config) {
  if (!config.is_object()) throw std::runtime_error("configuration is not a mapping");
  Profile p;
  p.general = general_from(config);
  // The built-in outbounds every configuration has.
  for (const auto& [name, type] : std::initializer_list<std::pair<const char*, const char*>>{
           {"DIRECT", "Direct"}, {"REJECT", "Reject"}, {"REJECT-DROP", "RejectDrop"}, {"COMPATIBLE", "Compatible"},
           {"PASS", "Pass"}}) {
    // Entered before the configuration's own proxies, so a node or group named DIRECT fails as a
    // duplicate.
    Proxy builtin;
    builtin.name = name;
    builtin.type = type;
    builtin.udp = true;
    p.proxies[name] = builtin;
  }
  std::vector<std::string> global{"DIRECT", "REJECT"};
  std::vector<Proxy> groups;
  if (auto g = config.find("proxy-groups"); g != config.end() && g->is_array()) {
    // Groups are parsed ahead of the nodes so that GLOBAL lists them first, but they join the map
    // after the nodes.
    for (const json& entry : *g) groups.push_back(group_from(entry));
  }
  for (const auto& g : groups) global.push_back(g.name);
  if (auto list = config.find("proxies"); list != config.end() && list->is_array()) {
    for (const json& entry : *list) {
      Proxy node = node_from(entry);
      if (p.proxies.count(node.name)) throw std::runtime_error("duplicate proxy name: " + node.name);
      global.push_back(node.name);
      p.proxies[node.name] = std::move(node);
    }
  }
  for (auto& g : groups) {
    if (p.proxies.count(g.name)) throw std::runtime_error("duplicate proxy name: " + g.name);
    p.proxies[g.name] = g;
  }
  // A second pass, because a group may name one that stands later in the list; members can be
  // looked up only once all groups are in the map.
  for (auto& g : groups) {
    for (const auto& m : g.all) {
      if (!p.proxies.count(m)) throw std::runtime_error("proxy group " + g.name + ": '" + m + "' not found");
    }
    // Works on the copy in the map, the one that is kept, not on the local list.
    choose_initial(p.proxies[g.name], p.proxies);
  }
  Proxy global_group;
  global_group.name = "GLOBAL";
  global_group.type = "Selector";
  global_group.is_group = true;
  // The order is DIRECT, REJECT, the groups, then the nodes, so GLOBAL starts on DIRECT.
  global_group.all = global;
  global_group.now = global.front();
  p.proxies["GLOBAL"] = global_group;
  if (auto r = config.find("rules"); r != config.end() && r->is_array()) {
    for (const json& line : *r) {
      // Entries that aren't text are skipped, while a malformed text fails the whole load.
      if (line.is_string()) p.rules.push_back(parse_rule(line.get<std::string>()));
    }
  }
  if (auto c = config.find("x-test-connections"); c != config.end() && c->is_array()) {
    p.scripted_connections = *c;
  }
  return p;
}

void Model::replace(Profile profile) {
  std::lock_guard lock(mu_);
  for (auto& [name, proxy] : profile.proxies) {
    auto old = p_.proxies.find(name);
    // A proxy that keeps its name keeps its measured delays across a reload, unless the new
    // configuration seeds a history. The selected member is not carried over: it comes from the
    // new profile.
    if (old != p_.proxies.end() && proxy.history.empty()) proxy.history = old->second.history;
  }
  p_ = std::move(profile);
}

json Model::configs() const {
  std::lock_guard lock(mu_);
  return p_.general;
}

// Returns an error text, or an empty one on success. Changes are made on a copy, so a bad value
// leaves all settings as they were, even when good keys came before it. Keys that general_from()
// doesn't produce are ignored.
std::string Model::patch(const json& body) {
  if (!body.is_object()) return "Body invalid";
  std::lock_guard lock(mu_);
  json next = p_.general;
  for (const auto& [key, value] : body.items()) {
    if (key == "mode") {
      std::string mode = value.is_string() ? lower(value.get<std::string>()) : "";
      if (mode != "rule" && mode != "global" && mode != "direct") return "Body invalid";
      next["mode"] = mode;
    } else if (key == "tun") {
      if (!value.is_object()) return "Body invalid";
      // Merges into the block: keys the body doesn't name keep their values.
      next["tun"].update(value);
    } else if (next.contains(key)) {
      // "allow-lan": "yes" is a string where a boolean is kept, so it is turned down.
      if (std::string(next[key].type_name()) != value.type_name()) return "Body invalid";
      next[key] = value;
    }
  }
  p_.general = std::move(next);
  return "";
}

// Needs mu_ held by the caller. A group shows the history of the node it currently leads to, while
// its name, type and flags stay its own.
json Model::proxy_to_json(const Proxy& p) const {
  const Proxy* measured = &p;
  for (int i = 0; i < kMaxChain && measured->is_group; ++i) {
    auto it = p_.proxies.find(measured->now.value_or(measured->all.front()));
    if (it == p_.proxies.end()) break;
    measured = &it->second;
  }
  json history = json::array();
  for (const auto& h : measured->history) history.push_back({{"time", h.time}, {"delay", h.delay}});
  json out{{"name", p.name},
           {"type", p.type},
           {"udp", p.udp},
           {"xudp", p.xudp},
           {"tfo", p.tfo},
           {"history", history},
           {"alive", !history.empty() && history.back()["delay"].get<long long>() > 0}};
  if (p.is_group) out["all"] = p.all;
  if (p.now) out["now"] = *p.now;
  if (p.hidden) out["hidden"] = *p.hidden;
  if (p.icon) out["icon"] = *p.icon;
  return out;
}

json Model::proxies_json() const {
  std::lock_guard lock(mu_);
  json map = json::object();
  for (const auto& [name, proxy] : p_.proxies) map[name] = proxy_to_json(proxy);
  return {{"proxies", map}};
}

std::optional<json> Model::proxy_json(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = p_.proxies.find(name);
  if (it == p_.proxies.end()) return std::nullopt;
  return proxy_to_json(it->second);
}

// Returns an error text, or an empty one on success. not_found is set on every path, which lets
// the caller tell an unknown group from a refused choice.
std::string Model::select(const std::string& group, const std::string& member, bool& not_found) {
  std::lock_guard lock(mu_);
  auto it = p_.proxies.find(group);
  not_found = it == p_.proxies.end();
  if (not_found) return "resource not found";
  Proxy& g = it->second;
  // Members of the other group types can't be chosen by hand.
  if (g.type != "Selector") return "Must be a Selector";
  if (std::find(g.all.begin(), g.all.end(), member) == g.all.end()) {
    return "Selector update error: proxy not exist";
  }
  g.now = member;
  return "";
}

// Follows a group to its current node and tells what a test of that node should give. The node's
// own name is returned with the result, so that it can be recorded where proxy_to_json() reads it.
DelayScript Model::delay_script(const std::string& name, const std::map<std::string, long long>& overrides) const {
  std::lock_guard lock(mu_);
  auto it = p_.proxies.find(name);
  if (it == p_.proxies.end()) return {};
  const Proxy* node = &it->second;
  for (int i = 0; i < kMaxChain && node->is_group; ++i) {
    auto next = p_.proxies.find(node->now.value_or(node->all.front()));
    if (next == p_.proxies.end()) return {DelayScript::kError, 0, node->name};
    node = &next->second;
  }
  auto o = overrides.find(node->name);
  // Overrides are looked up by the final node's name, not the group's. A node scripted with 50 and
  // overridden with 120 gives 120; a negative override gives an error.
  long long ms = o != overrides.end() ? o->second : node->scripted_delay.value_or(kDefaultDelayMs);
  const bool builtin = node->type == "Reject" || node->type == "RejectDrop" || node->type == "Compatible" ||
                       node->type == "Pass";
  if (builtin || ms < 0) return {DelayScript::kError, 0, node->name};
  return {DelayScript::kDelay, ms, node->name};
}

void Model::record_delay(const std::string& node, long long delay) {
  std::lock_guard lock(mu_);
  auto it = p_.proxies.find(node);
  // A reload may have removed the node in the meantime; the result is then dropped.
  if (it == p_.proxies.end()) return;
  auto& h = it->second.history;
  h.push_back({now_rfc3339(), delay});
  // The eleventh entry pushes out the oldest.
  if (h.size() > kHistoryLength) h.erase(h.begin());
}

std::string Model::rules_text() const {
  std::lock_guard lock(mu_);
  std::string out = "{\"rules\":[";
  // About 80 bytes per rule are set aside, so a long list seldom makes the text grow; a longer
  // rule is still fine.
  out.reserve(out.size() + p_.rules.size() * 80);
  // A text that needs no escape goes in as it is; any other through the library's writer.
  const auto quoted = [&out](const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; });
    if (!plain) {
      // The replace handler swaps invalid UTF-8 for a replacement character, where the default
      // would throw.
      out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
      return;
    }
    out += '"';
    out += text;
    out += '"';
  };
  for (std::size_t i = 0; i < p_.rules.size(); ++i) {
    const auto& r = p_.rules[i];
    out += i > 0 ? ",{\"type\":" : "{\"type\":";
    quoted(controller_rule_type(r.type));
    out += ",\"payload\":";
    quoted(r.payload);
    out += ",\"proxy\":";
    quoted(r.target);
    out += r.type == "RULE-SET" || r.type == "GEOIP" ? ",\"size\":0}" : ",\"size\":-1}";
  }
  return out + "]}";
}

// Needs mu_ held by the caller. Each step is put in front, so the final outbound comes first and
// the target last: target "A" on group "B", which is on node "n", gives n, B, A. A name that isn't
// in the map ends the chain.
std::vector<std::string> Model::chain_to(const std::string& target) const {
  std::vector<std::string> chain{target};
  auto it = p_.proxies.find(target);
  for (int i = 0; i < kMaxChain && it != p_.proxies.end() && it->second.is_group; ++i) {
    std::string next = it->second.now.value_or(it->second.all.front());
    chain.insert(chain.begin(), next);
    it = p_.proxies.find(next);
  }
  return chain;
}

// The mode decides first: direct and global skip the rules. In rule mode the first match wins, and
// without a match the connection goes out through DIRECT.
Route Model::route(const std::string& host, const std::string& ip, int port) const {
  std::lock_guard lock(mu_);
  std::string mode = p_.general["mode"].get<std::string>();
  if (mode == "direct") return {"Direct", "", {"DIRECT"}, false};
  if (mode == "global") return {"Global", "", chain_to("GLOBAL"), false};
  for (const auto& r : p_.rules) {
    if (!matches(r, host, ip, port)) continue;
    Route route{controller_rule_type(r.type), r.payload, chain_to(r.target), false};
    // Looks at the end of the chain, so a rule whose group currently points to REJECT is rejected
    // too.
    route.rejected = route.chains.front() == "REJECT" || route.chains.front() == "REJECT-DROP";
    return route;
  }
  return {"Match", "", {"DIRECT"}, false};
}

json Model::scripted_connections() const {
  std::lock_guard lock(mu_);
  return p_.scripted_connections;
}

}  // namespace standin
