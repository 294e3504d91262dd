/*
 * Works out which ports a core configuration would listen on, with address, protocols and place in
 * the text. read_listeners streams the YAML through a ListenerReader, whose take() sorts the root
 * entries into its members. finish() gives the proxy ports their address only at the end, because
 * allow-lan and bind-address may follow the ports in the text. Malformed listeners are left out
 * without an error. core_listeners then reduces the result to ports, secret and DNS address.
 */
#include "config/core_listeners.h"

#include <algorithm>

namespace tv::config {

namespace {

using yaml::Node;

constexpr const char* kAnyAddress = "0.0.0.0";
constexpr const char* kLoopback = "127.0.0.1";
constexpr platform::PortUse kTcp{true, false};
constexpr platform::PortUse kTcpAndUdp{true, true};

// The proxy listeners that also take UDP (SOCKS relays it); the HTTP port and the redirectors do not.
platform::PortUse proxy_port_use(std::string_view key) {
  return key == "mixed-port" || key == "socks-port" ? kTcpAndUdp : kTcp;
}

std::optional<ListenerEntry> address_entry(std::string key, const Node& value, platform::PortUse use) {
  if (!value.is_string()) return std::nullopt;
  auto parts = split_listen_address(value.text());
  if (!parts) return std::nullopt;
  return ListenerEntry{std::move(key), parts->first.empty() ? kAnyAddress : parts->first, parts->second, use,
                       value.mark(), value.text()};
}

// Null and blank text count as no secret; a scalar that is not a string, such as 12345, does count
// and is used by its text.
bool has_secret(const Node& secret) {
  return secret.is_scalar() && !secret.is_null() &&
         secret.text().find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// Collects the listeners while the configuration is read; the big lists pass without being kept.
class ListenerReader final : public yaml::EntrySink {
 public:
  bool entry(Node key, Node value) override {
    if (key.is_scalar()) take(key.text(), value);
    return true;
  }
  // The three lists named here go item by item to item(), which drops each one.
  bool wants_items(const Node& key) override {
    return key.is_string() && (key.text() == "proxies" || key.text() == "proxy-groups" || key.text() == "rules");
  }
  bool list_begin(const Node&) override { return true; }
  bool item(Node) override { return true; }
  bool list_end() override { return true; }

  // read_listeners also calls this directly for a document parsed whole, so both ways of reading
  // follow the same rules.
  void take(const std::string& key, const Node& value) {
    if (key == "mixed-port" || is_proxy_port_key(key)) {
      auto port = listen_port(value);
      if (!port) return;
      ListenerEntry entry{key, "", *port, proxy_port_use(key), value.mark(), value.text()};
      if (key == "mixed-port") {
        mixed_ = std::move(entry);
      } else {
        proxy_ports_.push_back(std::move(entry));
      }
    } else if (key == "allow-lan") {
      // Only a YAML boolean true counts; "true" in quotes is a string and leaves LAN access off.
      allow_lan_ = value.kind() == yaml::NodeKind::Bool && value.as_bool();
    } else if (key == "bind-address") {
      if (value.is_string()) bind_address_ = value.text();
    } else if (key == "external-controller" || key == "external-controller-tls") {
      if (key == "external-controller") {
        // The controller port and the listener entry are judged separately: a bare "9090" sets
        // controller_port but adds no entry below, because split_listen_address requires a colon.
        out_.controller_port = value.is_string() ? controller_port_of(value.text()) : kDefaultControllerPort;
      }
      if (auto entry = address_entry(key, value, kTcp)) out_.others.push_back(std::move(*entry));
    } else if (key == "secret") {
      out_.secret = has_secret(value) ? value.text() : std::string();
    } else if (key == "dns" && value.is_mapping()) {
      dns(value);
    } else if (key == "listeners" && value.is_sequence()) {
      for (std::size_t i = 0; i < value.items().size(); ++i) listener(i, value.items()[i]);
    } else if (key == "tunnels" && value.is_sequence()) {
      for (std::size_t i = 0; i < value.items().size(); ++i) tunnel(i, value.items()[i]);
    }
  }

  ConfigListeners finish() {
    // The proxy ports listen where the LAN setting says: every address (or the bind address), else loopback.
    std::string address = kLoopback;
    // bind-address matters only while LAN access is on: empty or "*" means every address, and
    // other text is used as written.
    if (allow_lan_) address = bind_address_.empty() || bind_address_ == "*" ? kAnyAddress : bind_address_;
    if (mixed_) {
      mixed_->address = address;
      out_.mixed = std::move(*mixed_);
    }
    for (auto& entry : proxy_ports_) {
      entry.address = address;
      // The proxy ports join the list only now, so they come after the controller, listener and
      // tunnel entries wherever they stood in the file.
      out_.others.push_back(std::move(entry));
    }
    return std::move(out_);
  }

 private:
  // A missing enable key counts as off, so the block then adds no DNS listener.
  void dns(const Node& block) {
    const Node* enable = block.find("enable");
    if (enable == nullptr || enable->kind() != yaml::NodeKind::Bool || !enable->as_bool()) return;
    const Node* listen = block.find("listen");
    if (listen != nullptr) out_.dns = address_entry("dns.listen", *listen, kTcpAndUdp);
  }

  // The index is the position in the file's list, and skipped entries count too: after a malformed
  // first entry the next one is still listeners[1].
  void listener(std::size_t index, const Node& entry) {
    if (!entry.is_mapping()) return;
    const Node* port = entry.find("port");
    if (port == nullptr || !listen_port(*port)) return;
    const Node* listen = entry.find("listen");
    const std::string address = listen != nullptr && listen->is_string() && !listen->text().empty() ? listen->text()
                                                                                                    : kAnyAddress;
    const Node* type = entry.find("type");
    const bool udp = type != nullptr && type->is_string() &&
                     (type->text() == "socks" || type->text() == "mixed" || type->text() == "tunnel");
    out_.others.push_back({"listeners[" + std::to_string(index) + "]", address, *listen_port(*port),
                           udp ? kTcpAndUdp : kTcp, port->mark(), port->text()});
  }

  // "tcp,127.0.0.1:6553,target[,proxy]" or {network: [tcp, udp], address: ..., target: ...}.
  void tunnel(std::size_t index, const Node& entry) {
    const std::string key = "tunnels[" + std::to_string(index) + "]";
    if (entry.is_string()) {
      const std::string& text = entry.text();
      const auto first = text.find(',');
      if (first == std::string::npos) return;
      const std::string network = text.substr(0, first);
      // A substring search lets one field name both protocols: "tcp/udp" sets both flags.
      const platform::PortUse use{network.find("tcp") != std::string::npos, network.find("udp") != std::string::npos};
      if (!use.tcp && !use.udp) return;
      const auto second = std::min(text.find(',', first + 1), text.size());
      auto parts = split_listen_address(std::string_view(text).substr(first + 1, second - first - 1));
      if (!parts) return;
      out_.others.push_back({key, parts->first.empty() ? kAnyAddress : parts->first, parts->second, use, entry.mark(),
                             text});
      return;
    }
    if (!entry.is_mapping()) return;
    const Node* address = entry.find("address");
    const Node* network = entry.find("network");
    if (address == nullptr) return;
    // Without a network key the tunnel counts as TCP only; with one, both flags start false and
    // the list items set them.
    platform::PortUse use{network == nullptr, false};
    if (network != nullptr && network->is_sequence()) {
      for (const Node& n : network->items()) {
        use.tcp = use.tcp || (n.is_string() && n.text() == "tcp");
        use.udp = use.udp || (n.is_string() && n.text() == "udp");
      }
    }
    if (!use.tcp && !use.udp) return;
    if (auto found = address_entry(key, *address, use)) out_.others.push_back(std::move(*found));
  }

  ConfigListeners out_;
  std::optional<ListenerEntry> mixed_;
  std::vector<ListenerEntry> proxy_ports_;
  bool allow_lan_ = false;
  std::string bind_address_;
};

}  // namespace

// Takes a YAML integer from 1 to 65535; a quoted "7890" is a string and gives nullopt. The range
// is tested before the cast, which would turn 65536 into 0.
std::optional<std::uint16_t> listen_port(const Node& value) {
  if (value.kind() != yaml::NodeKind::Int || value.negative()) return std::nullopt;
  if (value.magnitude() == 0 || value.magnitude() > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value.magnitude());
}

// mixed-port is not in this set, since take() keeps it in a member of its own. core_listeners
// relies on the same test to pick the proxy ports out of the other listeners.
bool is_proxy_port_key(std::string_view key) {
  return key == "port" || key == "socks-port" || key == "redir-port" || key == "tproxy-port";
}

// More lenient than split_listen_address: a text without a colon is read as the port itself, a
// leading plus is dropped, and unreadable text gives the default port.
std::uint16_t controller_port_of(std::string_view address) {
  const auto colon = address.rfind(':');
  std::string_view port = colon == std::string_view::npos ? address : address.substr(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  // At most five digits get past this test, so std::stoul cannot overflow; 99999 passes here and
  // is caught by the range check below.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultControllerPort;
  }
  const unsigned long value = std::stoul(std::string(port));
  return value > 65535 ? kDefaultControllerPort : static_cast<std::uint16_t>(value);
}

std::optional<std::pair<std::string, std::uint16_t>> split_listen_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const unsigned long port = std::stoul(std::string(digits));
  if (port == 0 || port > 65535) return std::nullopt;
  std::string host(text.substr(0, colon));
  // Brackets around an IPv6 host are removed: "[::1]:9090" gives the host "::1" and port 9090.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::make_pair(std::move(host), static_cast<std::uint16_t>(port));
}

ConfigListeners read_listeners(std::string_view text) {
  ListenerReader reader;
  auto streamed = yaml::stream_document(text, reader);
  // An error and a false value both lead to the second way, and whatever the first reader had
  // collected is dropped.
  if (streamed && *streamed) return reader.finish();
  // A root the streamed reader does not take (tagged, anchored, with merge keys): read whole.
  ListenerReader whole;
  auto doc = yaml::parse_document(text);
  if (doc && doc->is_mapping()) {
    for (const auto& [key, value] : doc->entries()) {
      if (key.is_scalar()) whole.take(key.text(), value);
    }
  }
  // If the text does not parse or its root is not a mapping, this is the result of an untouched
  // reader, with no listeners.
  return whole.finish();
}

CoreListeners core_listeners(const ConfigListeners& listeners) {
  CoreListeners out;
  if (listeners.mixed) out.mixed_port = listeners.mixed->port;
  for (const auto& entry : listeners.others) {
    if (is_proxy_port_key(entry.key)) out.proxy_ports.emplace_back(entry.key, entry.port);
  }
  out.controller_port = listeners.controller_port;
  out.secret = listeners.secret;
  // This passes on the address as the file spells it, not the split host and port.
  if (listeners.dns) out.dns_listen = listeners.dns->written;
  return out;
}

}  // namespace tv::config
