// The records the proxy core's controller answers with, read leniently (unknown keys skipped, a key given
// twice fails), and the per-proxy view the proxy commands hand to the page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_value.h"

namespace tv::core {

// The answer to GET /version. CoreApi::health_check takes a reply that decodes as this record as
// the sign of a live controller, so making another member mandatory would turn more cores away.
struct VersionResponse {
  std::string version;
  std::optional<bool> premium;
  std::optional<bool> meta;
};

// Each member is optional, so a reply that names only some settings still decodes. Keep an absent
// value apart from 0 or false when using one.
struct ConfigResponse {
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> socks_port;
  std::optional<std::uint16_t> redir_port;
  std::optional<std::uint16_t> tproxy_port;
  std::optional<std::uint16_t> mixed_port;
  std::optional<bool> allow_lan;
  std::optional<std::string> bind_address;
  std::optional<std::string> mode;
  std::optional<std::string> log_level;
  std::optional<bool> ipv6;
};

// One delay measurement. make_proxy_view treats the last entry of a history as the current state
// and reads a delay of 0 as not alive.
struct DelayHistory {
  std::string time;
  std::uint32_t delay = 0;
};

// Serves both single proxies and groups, and both the one-proxy reply and the entries of
// ProxiesResponse. The flags stay optional here; make_proxy_view turns absent ones into false and
// does not carry over `all` and `now`.
struct ProxyInfo {
  std::string name;
  std::string type;
  std::optional<bool> udp;
  std::optional<bool> xudp;
  std::optional<bool> tfo;
  std::vector<DelayHistory> history;
  std::optional<std::vector<std::string>> all;
  std::optional<std::string> now;
  std::optional<bool> hidden;
  std::optional<std::string> icon;
};

// Proxies and groups by name (name order; a name given twice keeps the later value).
struct ProxiesResponse {
  std::map<std::string, ProxyInfo> proxies;
};

struct DelayResponse {
  std::uint32_t delay = 0;
};

// The ports are text here, unlike the numeric ones in ConfigResponse, so convert them before
// comparing the two.
struct ConnectionMetadata {
  std::string network;
  std::string type;
  std::string source_ip;
  std::string destination_ip;
  std::string source_port;
  std::string destination_port;
  std::string host;
  std::string dns_mode;
  std::optional<std::string> process_path;
  std::optional<std::string> process;
  std::optional<std::string> special_proxy;
};

// The upload and download counts belong to this one connection; the totals stand beside the list
// in ConnectionsResponse.
struct Connection {
  std::string id;
  ConnectionMetadata metadata;
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
  std::string start;
  std::vector<std::string> chains;
  std::string rule;
  std::string rule_payload;
};

struct ConnectionsResponse {
  std::uint64_t download_total = 0;
  std::uint64_t upload_total = 0;
  std::optional<std::vector<Connection>> connections;  // absent differs from empty; count absent as 0
  std::optional<std::uint64_t> memory;
};

// A /connections reply without its records: each record is still read and checked, so a reply fails here
// exactly when (and as) ConnectionsResponse fails, but none is kept.
struct ConnectionsSummary {
  std::uint64_t download_total = 0;
  std::uint64_t upload_total = 0;
  std::optional<json::Counted<Connection>> connections;  // count absent as 0
  std::optional<std::uint64_t> memory;

  // Spares callers the optional: a reply with no list and one with an empty list both give 0.
  std::uint64_t count() const { return connections ? connections->count : 0; }
};

// `size` is signed and optional, so a negative number from the core can be held as well as none at
// all.
struct Rule {
  std::string type;
  std::string payload;
  std::string proxy;
  std::optional<std::int32_t> size;
};

struct RulesResponse {
  std::vector<Rule> rules;
};

// Filled by position in fetch_traffic_totals, upload first, while the connection replies list
// download first. Swapping these two members would swap the numbers without a compile error.
struct TrafficTotals {
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
};

// The per-proxy record the proxy commands hand to the page.
struct ProxyView {
  std::string name;
  std::string type;
  // Empty only when the history is; a last delay of 0 still gives a latency of 0, with `alive`
  // false.
  std::optional<std::int32_t> latency;  // the last history delay
  bool alive = false;                   // last history delay > 0
  std::vector<DelayHistory> history;
  bool udp = false;
  bool xudp = false;
  bool tfo = false;
  bool hidden = false;
  std::optional<std::string> icon;
};

// How each record is read (json::read_text<ProxyInfo>(body) and the like).
inline auto json_record(json::RecordTag<VersionResponse>) {
  using json::field;
  // The tag argument picks the overload at compile time, and argument-dependent lookup finds it
  // through the record's own namespace. A new record type therefore needs its json_record beside
  // it in tv::core.
  return json::record<VersionResponse>("VersionResponse", field("version", &VersionResponse::version),
                                       field("premium", &VersionResponse::premium),
                                       field("meta", &VersionResponse::meta));
}

inline auto json_record(json::RecordTag<ConfigResponse>) {
  using json::field;
  using C = ConfigResponse;
  // The controller spells these keys with hyphens, so each is paired with its member by hand:
  // "socks-port" fills socks_port.
  return json::record<C>("ConfigResponse", field("port", &C::port), field("socks-port", &C::socks_port),
                         field("redir-port", &C::redir_port), field("tproxy-port", &C::tproxy_port),
                         field("mixed-port", &C::mixed_port), field("allow-lan", &C::allow_lan),
                         field("bind-address", &C::bind_address), field("mode", &C::mode),
                         field("log-level", &C::log_level), field("ipv6", &C::ipv6));
}

inline auto json_record(json::RecordTag<DelayHistory>) {
  using json::field;
  return json::record<DelayHistory>("DelayHistory", field("time", &DelayHistory::time),
                                    field("delay", &DelayHistory::delay));
}

inline auto json_record(json::RecordTag<ProxyInfo>) {
  using json::field;
  using P = ProxyInfo;
  // `name`, `type` and `history` are neither optional nor marked or_default, so an entry lacking
  // one of them fails, and with it the whole reply that holds it.
  return json::record<P>("ProxyInfo", field("name", &P::name), field("type", &P::type), field("udp", &P::udp),
                         field("xudp", &P::xudp), field("tfo", &P::tfo), field("history", &P::history),
                         field("all", &P::all), field("now", &P::now), field("hidden", &P::hidden),
                         field("icon", &P::icon));
}

inline auto json_record(json::RecordTag<ProxiesResponse>) {
  // The map's values are read through the ProxyInfo overload above, so a change to that record
  // changes this reply too.
  return json::record<ProxiesResponse>("ProxiesResponse", json::field("proxies", &ProxiesResponse::proxies));
}

inline auto json_record(json::RecordTag<DelayResponse>) {
  return json::record<DelayResponse>("DelayResponse", json::field("delay", &DelayResponse::delay));
}

inline auto json_record(json::RecordTag<ConnectionMetadata>) {
  using json::field;
  using M = ConnectionMetadata;
  // Key case matters: it is "sourceIP", not "sourceIp". or_default leaves `host` and `dnsMode` as
  // empty strings when the core omits them, so absent and empty look alike to callers, unlike the
  // three optional process and proxy members.
  return json::record<M>("ConnectionMetadata", field("network", &M::network), field("type", &M::type),
                         field("sourceIP", &M::source_ip), field("destinationIP", &M::destination_ip),
                         field("sourcePort", &M::source_port), field("destinationPort", &M::destination_port),
                         field("host", &M::host).or_default(), field("dnsMode", &M::dns_mode).or_default(),
                         field("processPath", &M::process_path), field("process", &M::process),
                         field("specialProxy", &M::special_proxy));
}

inline auto json_record(json::RecordTag<Connection>) {
  using json::field;
  using C = Connection;
  // Only "rulePayload" may be missing, and then reads as an empty string. `metadata` goes through
  // its own overload, so a fault in it fails the connection.
  return json::record<C>("Connection", field("id", &C::id), field("metadata", &C::metadata),
                         field("upload", &C::upload), field("download", &C::download), field("start", &C::start),
                         field("chains", &C::chains), field("rule", &C::rule),
                         field("rulePayload", &C::rule_payload).or_default());
}

// The full reply and its summary read the same keys under the same name, so their failures read the same.
template <class R>
auto connections_record() {
  using json::field;
  // R needs members with these four names. The type of R::connections alone decides whether the
  // records are kept or just counted, so a key added here must be added to both structs.
  return json::record<R>("ConnectionsResponse", field("downloadTotal", &R::download_total),
                         field("uploadTotal", &R::upload_total), field("connections", &R::connections),
                         field("memory", &R::memory));
}

inline auto json_record(json::RecordTag<ConnectionsResponse>) { return connections_record<ConnectionsResponse>(); }

inline auto json_record(json::RecordTag<ConnectionsSummary>) { return connections_record<ConnectionsSummary>(); }

inline auto json_record(json::RecordTag<Rule>) {
  using json::field;
  // These keys describe the strict way of reading rules; fetch_rules first tries read_plain_rules,
  // which yields the same Rule values without this table.
  return json::record<Rule>("Rule", field("type", &Rule::type), field("payload", &Rule::payload),
                            field("proxy", &Rule::proxy), field("size", &Rule::size));
}

inline auto json_record(json::RecordTag<RulesResponse>) {
  // The list sits under a "rules" key, hence the wrapper; fetch_rules moves the vector out and
  // drops it.
  return json::record<RulesResponse>("RulesResponse", json::field("rules", &RulesResponse::rules));
}

// Flattens the optional flags and takes latency and `alive` from the newest history entry; it
// cannot fail on a sparse record.
ProxyView make_proxy_view(const ProxyInfo& info);
// {"name","type","server":null,"port":null,"latency","alive","history":[{"time","delay"}],"udp","xudp",
//  "tfo","hidden","icon"}, every key present.
nlohmann::ordered_json proxy_view_json(const ProxyView& view);

}  // namespace tv::core
