#include "config/runtime_config.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "app/logging.h"
#include "app/paths.h"
#include "config/core_config.h"
#include "config/core_config_files.h"
#include "config/core_config_secret.h"
#include "config/settings_manager.h"
#include "state/subscription_file.h"
#include "utils/files.h"
#include "utils/utf8.h"
#include "utils/yaml.h"
#include "utils/yaml_emitter.h"
#include "utils/yaml_flow_lines.h"

namespace tv::config {
namespace {

constexpr std::string_view kLogTarget = "tessavorn::config::runtime";
constexpr std::uint16_t kDefaultMixedPort = 7890;
constexpr const char* kLoopback = "127.0.0.1";
// A piece of the text that could not be handed on: the caller knows why.
constexpr std::string_view kWriteFailed = "runtime.yaml could not be written";

using yaml::Node;

// Outside YAML may nest only so deep and may copy anchors only in proportion to its own size, so a
// "billion laughs" document fails fast with bounded memory.
yaml::Limits subscription_limits(std::size_t text_size) {
  yaml::Limits limits;
  limits.max_depth = 128;
  limits.max_alias_nodes = 100'000 + text_size / 16;
  return limits;
}

Node tun_block(const TunSettings& tun) {
  Node block = Node::mapping();
  block.insert("enable", Node::boolean(true));
  block.insert("stack", Node::string(tun.stack));
  block.insert("auto-route", Node::boolean(tun.auto_route));
  block.insert("strict-route", Node::boolean(tun.strict_route));
  block.insert("auto-detect-interface", Node::boolean(tun.auto_detect_interface));
  block.insert("dns-hijack", string_list(tun.dns_hijack));
  block.insert("mtu", Node::unsigned_integer(tun.mtu));
  return block;
}

// The DNS listener keeps its port; it is open to the local network only when the user allowed it. A running
// core's listener (`kept`) stays where it is.
Node dns_block(bool ipv6, bool allow_lan, const CoreListeners* keep) {
  Node block = Node::mapping();
  block.insert("enable", Node::boolean(true));
  std::string listen = allow_lan ? dns_defaults::kListen : dns_defaults::kLoopbackListen;
  if (keep != nullptr && keep->dns_listen) listen = *keep->dns_listen;
  block.insert("listen", Node::string(std::move(listen)));
  block.insert("ipv6", Node::boolean(ipv6));
  block.insert("enhanced-mode", Node::string("fake-ip"));
  block.insert("fake-ip-range", Node::string(dns_defaults::kFakeIpRange));
  block.insert("default-nameserver", string_list(dns_defaults::default_nameservers()));
  block.insert("nameserver", string_list(dns_defaults::nameservers()));
  block.insert("fallback", string_list(dns_defaults::fallbacks()));
  block.insert("fake-ip-filter", string_list(dns_defaults::fake_ip_filter()));
  block.insert("proxy-server-nameserver", string_list(dns_defaults::proxy_server_nameservers()));
  Node filter = Node::mapping();
  filter.insert("geoip", Node::boolean(true));
  filter.insert("geoip-code", Node::string("CN"));
  filter.insert("ipcidr", string_list({"240.0.0.0/4"}));
  filter.insert("domain", string_list(dns_defaults::fallback_domains()));
  block.insert("fallback-filter", std::move(filter));
  return block;
}

void clean_mixin(Node& doc) {
  Node* mixin = doc.find("mixin");
  if (mixin == nullptr || !mixin->is_mapping() || !mixin->tag().empty()) return;
  if (mixin->remove("dns")) TV_LOG_INFO(kLogTarget, "Removed mixin.dns from runtime config");
  if (mixin->entries().empty()) doc.remove("mixin");
}

bool contains_any(const std::string& rule, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::string& needle) { return rule.find(needle) != std::string::npos; });
}

void merge_custom_rules(std::vector<Node>& rules, const CustomRules& custom) {
  if (!custom.delete_.empty() && !rules.empty()) {
    std::erase_if(rules, [&](const Node& rule) { return rule.is_string() && contains_any(rule.text(), custom.delete_); });
  }
  if (!custom.prepend.empty()) {
    std::vector<Node> lines;
    lines.reserve(custom.prepend.size());
    for (const auto& line : custom.prepend) lines.push_back(Node::string(line));
    rules.insert(rules.begin(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  if (!custom.append.empty()) {
    auto match = std::find_if(rules.begin(), rules.end(),
                              [](const Node& rule) { return rule.is_string() && rule.text().starts_with("MATCH,"); });
    std::vector<Node> lines;
    lines.reserve(custom.append.size());
    for (const auto& line : custom.append) lines.push_back(Node::string(line));
    rules.insert(match, std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
}

std::uint16_t port_of_address(std::string_view address) { return controller_port_of(address); }

std::uint16_t doc_controller_port(const Node& doc) {
  const Node* address = doc.is_mapping() ? doc.find("external-controller") : nullptr;
  if (address == nullptr || !address->is_string()) return kDefaultControllerPort;
  return port_of_address(address->text());
}

// The controller port runtime.yaml names: the running core's, else the subscription's.
std::uint16_t kept_controller_port(std::uint16_t given, const CoreListeners* keep) {
  return keep != nullptr ? keep->controller_port : given;
}

// The port a proxy listener key keeps while a core runs; nullopt when the running core has none under it.
std::optional<std::uint16_t> kept_port(std::string_view name, const CoreListeners* keep) {
  if (keep == nullptr) return std::nullopt;
  if (name == "mixed-port") return keep->mixed_port;
  for (const auto& [key, port] : keep->proxy_ports) {
    if (key == name) return port;
  }
  return std::nullopt;
}

// A secret of blanks is none: the controller client trims what it sends.
bool has_secret(const Node* secret) {
  return secret != nullptr && secret->is_scalar() && !secret->is_null() &&
         secret->text().find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// Takes `key` out and keeps the other entries in their order.
void erase_key(Node& doc, std::string_view key) {
  std::erase_if(doc.entries(), [&](const Node::Entry& e) { return e.first.is_scalar() && e.first.text() == key; });
}

std::string loopback_address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The controller listens on loopback only (on the port the client will read back) and always wants a secret.
// Every other way in is closed: the TLS listener moves to loopback too, the socket and pipe forms go.
void secure_controller(Node& doc, std::string_view fallback_secret, const CoreListeners* keep) {
  doc.insert("external-controller",
             Node::string(loopback_address(kept_controller_port(doc_controller_port(doc), keep))));
  if (Node* tls = doc.find("external-controller-tls")) {
    if (tls->is_string() && !tls->text().empty()) {
      *tls = Node::string(loopback_address(port_of_address(tls->text())));
    } else {
      erase_key(doc, "external-controller-tls");
    }
  }
  erase_key(doc, "external-controller-unix");
  erase_key(doc, "external-controller-pipe");
  if (keep != nullptr && !keep->secret.empty()) {
    doc.insert("secret", Node::string(keep->secret));
  } else if (!has_secret(doc.find("secret"))) {
    doc.insert("secret", Node::string(std::string(fallback_secret)));
  }
}

// The proxy port is open to the local network only when the user allowed it.
void apply_lan_access(Node& doc, bool allow_lan) {
  doc.insert("allow-lan", Node::boolean(allow_lan));
  if (!allow_lan) erase_key(doc, "bind-address");
}

// A server address given as a URL ("ss://method:password@host:port"): the same on loopback, or empty.
std::string loopback_url(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto begin = scheme + 3;
  const auto end = std::min(url.find_first_of("/?#", begin), url.size());
  const std::string_view authority = url.substr(begin, end - begin);
  const auto at = authority.rfind('@');
  const std::size_t host = at == std::string_view::npos ? begin : begin + at + 1;
  const std::string address = loopback_listen(url.substr(host, end - host));
  if (address.empty()) return {};
  return std::string(url.substr(0, host)) + address + std::string(url.substr(end));
}

// A tunnel: "network,address,target[,proxy]" or a mapping with `address`; false when it cannot be kept.
bool lock_tunnel(Node& tunnel) {
  if (tunnel.is_mapping()) {
    Node* address = tunnel.find("address");
    if (address == nullptr || !address->is_string()) return address == nullptr;
    const std::string local = loopback_listen(address->text());
    if (local.empty()) return false;
    *address = Node::string(local);
    return true;
  }
  if (!tunnel.is_string()) return true;
  const std::string& text = tunnel.text();
  const auto first = text.find(',');
  if (first == std::string::npos) return false;
  const auto second = std::min(text.find(',', first + 1), text.size());
  const std::string local = loopback_listen(std::string_view(text).substr(first + 1, second - first - 1));
  if (local.empty()) return false;
  tunnel = Node::string(text.substr(0, first + 1) + local + text.substr(second));
  return true;
}

// What reaches runtime.yaml of one top-level entry the subscription brings; false when it is dropped.
// A web page the core would download and serve, the DoH server on the controller, the controller's CORS
// opening and a core setting the system clock never pass; a TUN block stays off while the user's TUN is. With
// LAN access off every inbound listens on loopback (the named listeners, tunnels and the server inbounds) and
// the LAN address lists go.
bool shape_entry(std::string_view name, Node& value, const UserSettings& settings) {
  const bool allow_lan = settings.proxy.allow_lan;
  if (name.starts_with("external-ui") || name == "external-doh-server" || name == "external-controller-cors") {
    return false;
  }
  if (name == "tun" && !settings.tun.enable && value.is_mapping() && value.find("enable") != nullptr) {
    value.insert("enable", Node::boolean(false));
  }
  // A core that runs without the rights of the helper service is never handed a TUN device to open.
  if (name == "listeners" && !settings.tun.enable && value.is_sequence()) {
    std::erase_if(value.items(), [](const Node& listener) {
      const Node* type = listener.is_mapping() ? listener.find("type") : nullptr;
      return type != nullptr && type->is_string() && type->text() == "tun";
    });
  }
  if (name == "ntp" && value.is_mapping()) erase_key(value, "write-to-system");
  if (allow_lan) return true;
  if (name == "lan-allowed-ips") return false;
  if (name == "listeners" && value.is_sequence()) {
    for (Node& listener : value.items()) {
      if (listener.is_mapping()) listener.insert("listen", Node::string(kLoopback));
    }
  } else if (name == "tunnels" && value.is_sequence()) {
    std::erase_if(value.items(), [](Node& tunnel) { return !lock_tunnel(tunnel); });
  } else if (name == "tuic-server" && value.is_mapping()) {
    if (Node* listen = value.find("listen"); listen != nullptr) {
      const std::string local = listen->is_string() ? loopback_listen(listen->text()) : std::string();
      if (local.empty()) return false;
      *listen = Node::string(local);
    }
  } else if (name == "ss-config" || name == "vmess-config") {
    if (!value.is_string() || value.text().empty()) return true;
    const std::string local = loopback_url(value.text());
    if (local.empty()) return false;
    value = Node::string(local);
  }
  return true;
}


// The ports of the ones above, and those the named listeners take, that the fallback mixed port must avoid.
void note_taken_ports(std::string_view name, const Node& value, std::vector<std::uint16_t>& taken) {
  if (is_proxy_port_key(name)) {
    if (auto port = listen_port(value)) taken.push_back(*port);
  } else if (name == "listeners" && value.is_sequence()) {
    for (const Node& listener : value.items()) {
      const Node* port = listener.is_mapping() ? listener.find("port") : nullptr;
      if (port == nullptr) continue;
      if (auto number = listen_port(*port)) taken.push_back(*number);
    }
  }
}

// The mixed port given when the subscription has none that can be used: the user's setting (7890 by
// default), moved up past the ports the file already gives to other listeners and the controller.
std::uint16_t fallback_mixed_port(std::uint16_t wanted, const std::vector<std::uint16_t>& taken) {
  std::uint16_t port = wanted == 0 ? kDefaultMixedPort : wanted;
  while (std::find(taken.begin(), taken.end(), port) != taken.end()) port = port == 65535 ? 1024 : port + 1;
  return port;
}

// The tree form of the above: unusable entries dropped, the running core's ports kept, a missing mixed port
// added last.
void shape_entries(Node& doc, const UserSettings& settings, const CoreListeners* keep) {
  std::vector<std::uint16_t> taken{doc_controller_port(doc)};
  bool has_mixed = false;
  std::erase_if(doc.entries(), [&](Node::Entry& e) {
    if (!e.first.is_scalar()) return false;
    const std::string& name = e.first.text();
    if (name == "mixed-port" || is_proxy_port_key(name)) {
      if (auto port = kept_port(name, keep); port && listen_port(e.second)) e.second = Node::unsigned_integer(*port);
    }
    if (name == "mixed-port") {
      has_mixed = listen_port(e.second).has_value();
      return !has_mixed;
    }
    note_taken_ports(name, e.second, taken);
    return !shape_entry(name, e.second, settings);
  });
  if (!has_mixed) {
    const auto kept = kept_port("mixed-port", keep);
    doc.insert("mixed-port",
               Node::unsigned_integer(kept ? *kept : fallback_mixed_port(settings.proxy.mixed_port, taken)));
  }
}

// A big top-level list of the shape panels serve, read by hand instead of by libyaml: its item lines in the
// subscription, and the line of the `key: []` that stands in for it in the text libyaml reads.
struct HandList {
  std::string key;
  std::string_view lines;
  std::size_t placeholder_line = 0;  // 1-based
};

// The subscription with its hand-read lists taken out (libyaml reads this), and the lists.
struct HandPlan {
  std::string rest;
  std::vector<HandList> lists;
};

std::string_view line_at(std::string_view text, std::size_t at, std::size_t& next) {
  const auto end = text.find('\n', at);
  next = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The item lines of the list whose key line ends at `at`: up to the next top-level key line or the end, nothing
// but blank lines, comments and `- {...}` or `- [...]` items at one indentation, at least one. Only their shape is
// looked at here; their text is read as the list is written. npos when the lines have another shape.
std::size_t hand_list_end(std::string_view text, std::size_t at) {
  std::size_t indent = std::string_view::npos;
  bool any = false;
  for (std::size_t next = at; at < text.size(); at = next) {
    const std::string_view line = line_at(text, at, next);
    const auto first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (first == 0 && yaml::is_plain_key_line(line)) return any ? at : std::string_view::npos;
    if (line[first] != '-' || first + 2 >= line.size() || line[first + 1] != ' ') return std::string_view::npos;
    const auto value = line.find_first_not_of(' ', first + 1);
    if (value == std::string_view::npos || (line[value] != '{' && line[value] != '[')) return std::string_view::npos;
    if (indent == std::string_view::npos) indent = first;
    if (first != indent) return std::string_view::npos;
    any = true;
  }
  return any ? text.size() : std::string_view::npos;
}

// The proxies and group lists where they are one flow collection a line, as panels serve them; nullopt when the
// subscription has none such.
std::optional<HandPlan> plan_hand_lists(std::string_view text) {
  HandPlan plan;
  std::size_t copied = 0;
  std::size_t rest_lines = 0;
  for (std::size_t at = 0, next = 0; at < text.size(); at = next) {
    const std::string_view line = line_at(text, at, next);
    std::string_view key;
    for (std::string_view name : {"proxies", "proxy-groups"}) {
      if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':' &&
          line.find_first_not_of(' ', name.size() + 1) == std::string_view::npos) {
        key = name;
      }
    }
    if (key.empty()) continue;
    const std::size_t end = hand_list_end(text, next);
    if (end == std::string_view::npos) continue;
    const std::string_view before = text.substr(copied, at - copied);
    rest_lines += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    plan.rest.append(before);
    if (!plan.rest.empty() && plan.rest.back() != '\n') return std::nullopt;  // cannot be: a line starts here
    plan.rest.append(key).append(": []\n");
    plan.lists.push_back(HandList{std::string(key), text.substr(next, end - next), ++rest_lines});
    copied = end;
    next = end;
  }
  if (plan.lists.empty()) return std::nullopt;
  plan.rest.append(text.substr(copied));
  return plan;
}

// Where runtime.yaml goes when it is written out as it is made: `put` takes each piece (false when it could not
// be written), `restart` drops every piece taken so far (the whole-tree way then starts over).
struct PieceSink {
  std::function<bool(std::string_view)> put;
  std::function<bool()> restart;
};

// About the size of the pieces handed to a sink: the text made is never held much longer than this.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

// runtime.yaml written entry by entry while the subscription is read, with the edits the whole-tree way makes
// and the same output; the big top-level lists pass one item at a time, so no whole tree is ever held. It
// stops (and the whole-tree way takes over) where the two could differ: a repeated top-level key (an error
// the tree reports) and a mixin left empty (whose removal reorders the top level).
class RuntimeWriter final : public yaml::EntrySink {
 public:
  RuntimeWriter(std::string& out, const UserSettings& settings, const CustomRules& rules,
                std::string_view fallback_secret, const CoreListeners* keep, const PieceSink* sink)
      : out_(out), settings_(settings), rules_(rules), fallback_secret_(fallback_secret), keep_(keep), sink_(sink) {}

  // A piece the sink could not take: the text is incomplete.
  bool failed() const { return failed_; }

  // The lists to read by hand where their stand-ins come by; `took_every_hand_list` then says whether each did,
  // in its place: otherwise (or when a line is not of their form) the text is to be read again libyaml's way.
  void use_hand_lists(const std::vector<HandList>* lists) { hand_lists_ = lists; }
  bool took_every_hand_list() const { return !hand_failed_ && hand_lists_ != nullptr && hand_taken_ == hand_lists_->size(); }

  bool entry(Node key, Node value) override {
    if (!key.is_scalar()) {
      write(std::move(key), std::move(value));
      return !failed_;
    }
    const std::string name = key.text();
    if (!seen_.insert(name).second) return false;
    if (name == "tun" && settings_.tun.enable) {
      value = tun_block(settings_.tun);
    } else if (name == "mixin") {
      if (value.is_mapping() && value.tag().empty()) {
        if (value.remove("dns")) mixin_dns_removed_ = true;
        if (value.entries().empty()) return false;
      }
    } else if (name == "dns") {
      value = full_dns_block();
    } else if (name == "rules") {
      if (value.is_sequence()) merge_custom_rules(value.items(), rules_);
    } else if (name == "external-controller") {
      const std::uint16_t given = value.is_string() ? port_of_address(value.text()) : kDefaultControllerPort;
      value = Node::string(loopback_address(kept_controller_port(given, keep_)));
    } else if (name == "external-controller-tls") {
      if (!value.is_string() || value.text().empty()) return true;
      value = Node::string(loopback_address(port_of_address(value.text())));
    } else if (name == "external-controller-unix" || name == "external-controller-pipe") {
      return true;
    } else if (name == "secret") {
      if (keep_ != nullptr && !keep_->secret.empty()) {
        value = Node::string(keep_->secret);
      } else if (!has_secret(&value)) {
        value = Node::string(std::string(fallback_secret_));
      }
    } else if (name == "allow-lan") {
      value = Node::boolean(settings_.proxy.allow_lan);
    } else if (name == "bind-address") {
      if (!settings_.proxy.allow_lan) return true;
    } else if (name == "mixed-port") {
      mixed_port_kept_ = listen_port(value).has_value();
      if (!mixed_port_kept_) return true;
      if (auto port = kept_port(name, keep_)) value = Node::unsigned_integer(*port);
    } else if (is_proxy_port_key(name)) {
      if (auto port = kept_port(name, keep_); port && listen_port(value)) value = Node::unsigned_integer(*port);
    } else if (!shape_entry(name, value, settings_)) {
      return true;
    }
    note_taken_ports(name, value, taken_ports_);
    if (name == "external-controller") taken_ports_.push_back(port_of_address(value.text()));
    write(std::move(key), std::move(value));
    return !failed_;
  }

  bool wants_items(const Node& key) override {
    return key.is_string() && key.tag().empty() &&
           (key.text() == "proxies" || key.text() == "proxy-groups" || key.text() == "rules");
  }

  bool list_begin(const Node& key) override {
    if (!seen_.insert(key.text()).second) return false;
    if (hand_lists_ != nullptr && hand_taken_ < hand_lists_->size()) {
      const HandList& next = (*hand_lists_)[hand_taken_];
      if (key.mark().line == next.placeholder_line && key.mark().column == 1 && key.text() == next.key) hand_ = &next;
    }
    list_key_ = key.text();
    list_items_ = 0;
    in_rules_ = list_key_ == "rules";
    prepended_ = false;
    appended_ = false;
    return true;
  }

  bool item(Node item) override {
    if (!in_rules_) {
      write_item(item);
      return !failed_;
    }
    prepend();
    if (!rules_.delete_.empty() && item.is_string() && contains_any(item.text(), rules_.delete_)) return !failed_;
    write_rule(item);
    return !failed_;
  }

  bool list_end() override {
    if (hand_ != nullptr && !take_hand_items()) return false;
    if (in_rules_) {
      prepend();
      append();
    }
    if (list_items_ == 0) out_ += list_key_ + ": []\n";
    in_rules_ = false;
    hand_over();
    return !failed_;
  }

  // The entries the subscription lacked, in the order the whole-tree way adds them; then the log lines.
  void finish() {
    if (settings_.tun.enable && !seen_.contains("tun")) write(Node::string("tun"), tun_block(settings_.tun));
    if (!seen_.contains("dns")) write(Node::string("dns"), full_dns_block());
    const std::uint16_t controller = kept_controller_port(kDefaultControllerPort, keep_);
    if (!seen_.contains("external-controller")) {
      write(Node::string("external-controller"), Node::string(loopback_address(controller)));
    }
    if (!seen_.contains("secret")) {
      const bool kept = keep_ != nullptr && !keep_->secret.empty();
      write(Node::string("secret"), Node::string(kept ? keep_->secret : std::string(fallback_secret_)));
    }
    if (!seen_.contains("allow-lan")) write(Node::string("allow-lan"), Node::boolean(settings_.proxy.allow_lan));
    if (!mixed_port_kept_) {
      if (!seen_.contains("external-controller")) taken_ports_.push_back(controller);
      const auto kept = kept_port("mixed-port", keep_);
      write(Node::string("mixed-port"),
            Node::unsigned_integer(kept ? *kept : fallback_mixed_port(settings_.proxy.mixed_port, taken_ports_)));
    }
    if (settings_.tun.enable) TV_LOG_INFO(kLogTarget, "TUN config injected into runtime.yaml");
    if (mixin_dns_removed_) TV_LOG_INFO(kLogTarget, "Removed mixin.dns from runtime config");
    TV_LOG_INFO(kLogTarget, "Applied DNS override to runtime config");
    TV_LOG_INFO(kLogTarget, "Injected proxy-server-nameserver into dns");
  }

 private:
  Node full_dns_block() const {
    Node block = dns_block(settings_.proxy.ipv6, settings_.proxy.allow_lan, keep_);
    block.insert("proxy-server-nameserver", string_list(dns_defaults::proxy_server_nameservers()));
    return block;
  }

  void write(Node key, Node value) {
    yaml::emit_entry_to(out_, std::move(key), std::move(value));
    hand_over();
  }

  void write_item(Node& item) {
    if (list_items_++ == 0) out_ += list_key_ + ":\n";
    yaml::emit_item_to(out_, std::move(item));
    hand_over();
  }

  // The stand-in list's items, from their lines in the subscription.
  bool take_hand_items() {
    const std::string_view lines = hand_->lines;
    hand_ = nullptr;
    for (std::size_t at = 0, next = 0; at < lines.size(); at = next) {
      const std::string_view line = line_at(lines, at, next);
      const auto first = line.find_first_not_of(' ');
      if (first == std::string_view::npos || line[first] == '#') continue;
      auto node = yaml::read_flow_line(line.substr(line.find_first_not_of(' ', first + 1)));
      if (!node) {
        hand_failed_ = true;
        return false;
      }
      if (!item(std::move(*node))) return false;
    }
    ++hand_taken_;
    return true;
  }

  // With a sink, the text made so far goes to it once it is a piece's size.
  void hand_over() {
    if (sink_ == nullptr || failed_ || out_.size() < kPieceBytes) return;
    if (!sink_->put(out_)) failed_ = true;
    out_.clear();
  }

  // The appended rules go before the first MATCH rule, or last when there is none.
  void write_rule(Node& rule) {
    if (!appended_ && rule.is_string() && rule.text().starts_with("MATCH,")) append();
    write_item(rule);
  }

  void prepend() {
    if (prepended_) return;
    prepended_ = true;
    for (const auto& line : rules_.prepend) {
      Node rule = Node::string(line);
      write_rule(rule);
    }
  }

  void append() {
    if (appended_) return;
    appended_ = true;
    for (const auto& line : rules_.append) {
      Node rule = Node::string(line);
      write_item(rule);
    }
  }

  std::string& out_;
  const UserSettings& settings_;
  const CustomRules& rules_;
  std::string_view fallback_secret_;
  const CoreListeners* keep_;
  const PieceSink* sink_;
  bool failed_ = false;
  std::unordered_set<std::string> seen_;
  bool mixin_dns_removed_ = false;
  bool mixed_port_kept_ = false;
  std::vector<std::uint16_t> taken_ports_;
  std::string list_key_;
  std::size_t list_items_ = 0;
  bool in_rules_ = false;
  bool prepended_ = false;
  bool appended_ = false;
  const std::vector<HandList>* hand_lists_ = nullptr;
  const HandList* hand_ = nullptr;
  std::size_t hand_taken_ = 0;
  bool hand_failed_ = false;
};

// The output is about the input's size: held whole, one buffer up front saves growing it step by step.
std::size_t output_reserve(std::string_view subscription) {
  return subscription.size() + subscription.size() / 8 + 4096;
}

// runtime.yaml of `subscription`: whole in the answer, or, with a `sink`, handed to it in pieces (the answer is
// then the last piece, not yet handed over).
Result<std::string> make_runtime_config(std::string_view subscription, const UserSettings& settings,
                                        const CustomRules& rules, std::string_view fallback_secret,
                                        const CoreListeners* keep, const PieceSink* sink) {
  std::string out;
  out.reserve(sink != nullptr ? kPieceBytes + kPieceBytes / 2 : output_reserve(subscription));
  // The lists of the shape panels serve are read by hand, the rest by libyaml; where that does not go through
  // whole, the text is read libyaml's way from its start.
  if (auto plan = plan_hand_lists(subscription)) {
    RuntimeWriter writer(out, settings, rules, fallback_secret, keep, sink);
    writer.use_hand_lists(&plan->lists);
    auto streamed = yaml::stream_document(plan->rest, writer, subscription_limits(subscription.size()));
    if (writer.failed()) return fail(std::string(kWriteFailed));
    if (streamed && *streamed && writer.took_every_hand_list()) {
      writer.finish();
      return out;
    }
    if (sink != nullptr && !sink->restart()) return fail(std::string(kWriteFailed));
    out.clear();
  }
  RuntimeWriter writer(out, settings, rules, fallback_secret, keep, sink);
  auto streamed = yaml::stream_document(subscription, writer, subscription_limits(subscription.size()));
  if (writer.failed()) return fail(std::string(kWriteFailed));
  if (!streamed) return fail("Failed to parse subscription config: " + streamed.error().message);
  if (*streamed) {
    writer.finish();
    return out;
  }
  if (sink != nullptr && !sink->restart()) return fail(std::string(kWriteFailed));
  out = std::string();  // the tree way makes its own
  return build_runtime_config_from_tree(subscription, settings, rules, fallback_secret, keep);
}

}  // namespace

Result<std::string> build_runtime_config(std::string_view subscription, const UserSettings& settings,
                                         const CustomRules& rules, std::string_view fallback_secret,
                                         const CoreListeners* keep) {
  return make_runtime_config(subscription, settings, rules, fallback_secret, keep, nullptr);
}

Result<std::string> build_runtime_config_from_tree(std::string_view subscription, const UserSettings& settings,
                                                   const CustomRules& rules, std::string_view fallback_secret,
                                                   const CoreListeners* keep) {
  auto parsed = yaml::parse_document(subscription, subscription_limits(subscription.size()));
  if (!parsed) return fail("Failed to parse subscription config: " + parsed.error().message);
  Node doc = std::move(parsed).value();

  if (settings.tun.enable) {
    if (doc.is_mapping()) doc.insert("tun", tun_block(settings.tun));
    TV_LOG_INFO(kLogTarget, "TUN config injected into runtime.yaml");
  }
  if (doc.is_mapping()) {
    clean_mixin(doc);
    doc.insert("dns", dns_block(settings.proxy.ipv6, settings.proxy.allow_lan, keep));
    TV_LOG_INFO(kLogTarget, "Applied DNS override to runtime config");
    doc.find("dns")->insert("proxy-server-nameserver", string_list(dns_defaults::proxy_server_nameservers()));
    TV_LOG_INFO(kLogTarget, "Injected proxy-server-nameserver into dns");
    if (Node* list = doc.find("rules"); list != nullptr && list->is_sequence()) merge_custom_rules(list->items(), rules);
    secure_controller(doc, fallback_secret, keep);
    apply_lan_access(doc, settings.proxy.allow_lan);
    shape_entries(doc, settings, keep);
  }
  std::string out;
  out.reserve(output_reserve(subscription));
  yaml::emit_to(out, doc);
  return out;
}

Result<std::filesystem::path> generate_runtime_config(const RuntimeOptions& options) {
  auto dir = app::app_data_dir();
  if (!dir) return fail(dir.error().display());
  const auto subscription_path = *dir / "sub.yaml";
  const auto runtime_path = *dir / "runtime.yaml";
  remove_stale_temporaries_once(runtime_path);
  if (!entry_exists(subscription_path)) return fail(std::string(kSubscriptionNotFound));

  auto subscription = state::read_subscription_file(subscription_path);
  if (!subscription) return fail("Failed to read subscription config: " + subscription.error().text());
  if (!*subscription) return fail(std::string(kSubscriptionNotFound));

  auto loaded = load_settings();
  UserSettings settings = loaded ? *loaded : default_user_settings();
  // The block follows the core it is written for, never the stored wish alone.
  settings.tun.enable = options.tun;
  const CoreListeners* keep = options.keep ? &*options.keep : nullptr;
  auto rules = options.rules ? Result<CustomRules>(*options.rules) : load_custom_rules();
  const CustomRules custom = rules ? *rules : CustomRules{};
  const std::string secret = install_controller_secret();
  // Written to the temporary file as it is made, so the text never stands whole beside the subscription's.
  std::optional<std::string> failure;
  std::optional<FileError> write_error;
  auto written = write_file_atomic_with(runtime_path, 0600, [&](int fd) -> Result<void, FileError> {
    const PieceSink sink{
        [&](std::string_view piece) {
          auto put = write_all_to(fd, piece);
          if (!put) write_error = std::move(put).error();
          return !write_error;
        },
        [&] {
          if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) return true;
          write_error = file_error(errno);
          return false;
        }};
    auto rest = make_runtime_config(**subscription, settings, custom, secret, keep, &sink);
    if (!rest && write_error) return fail(*write_error);
    if (!rest) {
      failure = std::move(rest).error();
      return fail(file_error(ECANCELED));
    }
    return write_all_to(fd, *rest);
  });
  if (failure) return fail(std::move(*failure));
  if (!written) return fail("Failed to write runtime config: " + written.error().message);
  TV_LOG_INFO(kLogTarget, "Runtime config generated with " + std::to_string(custom.prepend.size()) + " prepend, " +
                              std::to_string(custom.append.size()) + " append, " +
                              std::to_string(custom.delete_.size()) + " delete rules");
  return runtime_path;
}

std::uint16_t controller_port_from_config(const std::filesystem::path& config_file) {
  return controller_endpoint(config_file).port;
}

ControllerEndpoint controller_endpoint(const std::filesystem::path& config_file) {
  auto text = read_file(config_file, state::kMaxConfigBytes);
  if (!text || !utf8::is_valid(*text)) return {};
  const ConfigListeners listeners = read_listeners(*text);
  return ControllerEndpoint{listeners.controller_port, listeners.secret};
}

}  // namespace tv::config
