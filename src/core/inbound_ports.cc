#include "core/inbound_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "app/logging.h"
#include "core/core_manager.h"
#include "platform/port_owner.h"
#include "service/pipe_client.h"
#include "utils/files.h"
#include "utils/yaml.h"

namespace tv::core {

namespace {

namespace fs = std::filesystem;
using yaml::Node;

constexpr const char* kTarget = "tessavorn::core::ports";
constexpr const char* kAnyAddress = "0.0.0.0";
constexpr const char* kLoopback = "127.0.0.1";

std::optional<std::uint16_t> port_number(const Node& value) {
  if (value.kind() != yaml::NodeKind::Int || value.negative()) return std::nullopt;
  if (value.magnitude() == 0 || value.magnitude() > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value.magnitude());
}

// "host:port" (an IPv6 host in brackets); an empty host is every address.
std::optional<InboundPort> address_port(std::string key, std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  const unsigned long port = std::stoul(std::string(digits));
  if (port == 0 || port > 65535) return std::nullopt;
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return InboundPort{std::move(key), host.empty() ? kAnyAddress : host, static_cast<std::uint16_t>(port)};
}

bool is_proxy_port_key(std::string_view key) {
  return key == "port" || key == "socks-port" || key == "redir-port" || key == "tproxy-port";
}

// Collects the listeners while the configuration is read; the big lists pass without being kept.
class PortReader final : public yaml::EntrySink {
 public:
  bool entry(Node key, Node value) override {
    if (!key.is_scalar()) return true;
    take(key.text(), value);
    return true;
  }
  bool wants_items(const Node& key) override {
    return key.is_string() && (key.text() == "proxies" || key.text() == "proxy-groups" || key.text() == "rules");
  }
  bool list_begin(const Node&) override { return true; }
  bool item(Node) override { return true; }
  bool list_end() override { return true; }

  void take(const std::string& key, const Node& value) {
    if (key == "mixed-port" || is_proxy_port_key(key)) {
      auto port = port_number(value);
      if (!port) return;
      if (key == "mixed-port") {
        mixed_ = *port;
        line_ = value.mark().line;
        column_ = value.mark().column;
      } else {
        proxy_ports_.emplace_back(key, *port);
      }
    } else if (key == "allow-lan") {
      allow_lan_ = value.kind() == yaml::NodeKind::Bool && value.as_bool();
    } else if (key == "bind-address") {
      if (value.is_string()) bind_address_ = value.text();
    } else if (key == "external-controller" || key == "external-controller-tls") {
      if (!value.is_string()) return;
      if (auto port = address_port(key, value.text())) out_.others.push_back(*port);
    } else if (key == "listeners" && value.is_sequence()) {
      for (std::size_t i = 0; i < value.items().size(); ++i) listener(i, value.items()[i]);
    } else if (key == "tunnels" && value.is_sequence()) {
      for (std::size_t i = 0; i < value.items().size(); ++i) tunnel(i, value.items()[i]);
    }
  }

  InboundPorts finish() {
    // The proxy ports listen where the LAN setting says: every address (or the bind address), else loopback.
    std::string address = kLoopback;
    if (allow_lan_) address = bind_address_.empty() || bind_address_ == "*" ? kAnyAddress : bind_address_;
    if (mixed_) {
      out_.mixed = InboundPort{"mixed-port", address, *mixed_};
      out_.mixed_line = line_;
      out_.mixed_column = column_;
    }
    for (const auto& [key, port] : proxy_ports_) out_.others.push_back({key, address, port});
    return std::move(out_);
  }

 private:
  void listener(std::size_t index, const Node& entry) {
    if (!entry.is_mapping()) return;
    const Node* port = entry.find("port");
    if (port == nullptr || !port_number(*port)) return;
    const Node* listen = entry.find("listen");
    const std::string address = listen != nullptr && listen->is_string() && !listen->text().empty() ? listen->text()
                                                                                                    : kAnyAddress;
    out_.others.push_back({"listeners[" + std::to_string(index) + "]", address, *port_number(*port)});
  }

  // "tcp,127.0.0.1:6553,target[,proxy]" or {network: [tcp], address: ..., target: ...}; UDP-only ones bind no TCP port.
  void tunnel(std::size_t index, const Node& entry) {
    const std::string key = "tunnels[" + std::to_string(index) + "]";
    if (entry.is_string()) {
      const std::string& text = entry.text();
      const auto first = text.find(',');
      if (first == std::string::npos || text.substr(0, first).find("tcp") == std::string::npos) return;
      const auto second = std::min(text.find(',', first + 1), text.size());
      if (auto port = address_port(key, std::string_view(text).substr(first + 1, second - first - 1))) {
        out_.others.push_back(*port);
      }
      return;
    }
    if (!entry.is_mapping()) return;
    const Node* address = entry.find("address");
    const Node* network = entry.find("network");
    if (address == nullptr || !address->is_string()) return;
    bool tcp = network == nullptr;
    if (network != nullptr && network->is_sequence()) {
      for (const Node& n : network->items()) tcp = tcp || (n.is_string() && n.text() == "tcp");
    }
    if (!tcp) return;
    if (auto port = address_port(key, address->text())) out_.others.push_back(*port);
  }

  InboundPorts out_;
  std::optional<std::uint16_t> mixed_;
  std::size_t line_ = 0, column_ = 0;
  std::vector<std::pair<std::string, std::uint16_t>> proxy_ports_;
  bool allow_lan_ = false;
  std::string bind_address_;
};

bool used_by_others(const InboundPorts& ports, std::uint16_t port) {
  return std::any_of(ports.others.begin(), ports.others.end(), [&](const InboundPort& p) { return p.port == port; });
}

std::string taken_text(const InboundPort& port) {
  return "Port " + std::to_string(port.port) + " (" + port.key + ") is already in use by another program";
}

// The text with the number at line:column (1-based) replaced; nullopt when `old` is not what stands there.
std::optional<std::string> replace_at(std::string text, std::size_t line, std::size_t column, std::string_view old,
                                      std::uint16_t port) {
  if (line == 0 || column == 0) return std::nullopt;
  std::size_t offset = 0;
  for (std::size_t l = 1; l < line; ++l) {
    offset = text.find('\n', offset);
    if (offset == std::string::npos) return std::nullopt;
    ++offset;
  }
  offset += column - 1;
  if (text.compare(offset, old.size(), old) != 0) return std::nullopt;
  text.replace(offset, old.size(), std::to_string(port));
  return text;
}

// The number as the text wrote it ("7890", "+7890", "0x1ED2"...): the token at the mark, up to a blank.
std::string_view token_at(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t offset = 0;
  for (std::size_t l = 1; l < line && offset != std::string_view::npos; ++l) {
    offset = text.find('\n', offset);
    if (offset != std::string_view::npos) ++offset;
  }
  if (offset == std::string_view::npos || column == 0) return {};
  offset += column - 1;
  if (offset >= text.size()) return {};
  const auto end = text.find_first_of(" \t\r\n#,}]", offset);
  return text.substr(offset, (end == std::string_view::npos ? text.size() : end) - offset);
}

}  // namespace

InboundPorts inbound_ports(std::string_view config) {
  PortReader reader;
  auto streamed = yaml::stream_document(config, reader);
  if (streamed && *streamed) return reader.finish();
  auto doc = yaml::parse_document(config);
  PortReader whole;
  if (doc && doc->is_mapping()) {
    for (const auto& [key, value] : doc->entries()) {
      if (key.is_scalar()) whole.take(key.text(), value);
    }
  }
  return whole.finish();
}

bool port_free(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    // A name: the widest check, every IPv4 address.
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof *v4;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

Status settle_inbound_ports(const fs::path& config_file) {
  auto text = read_file(config_file);
  if (!text) return {};
  const InboundPorts ports = inbound_ports(*text);
  for (const auto& port : ports.others) {
    if (!port_free(port.address, port.port)) {
      TV_LOG_ERROR(kTarget, taken_text(port));
      return fail(taken_text(port));
    }
  }
  if (!ports.mixed) return {};
  const InboundPort& mixed = *ports.mixed;
  if (!used_by_others(ports, mixed.port) && port_free(mixed.address, mixed.port)) return {};

  TV_LOG_WARN(kTarget, "Port " + std::to_string(mixed.port) + " is occupied, searching for alternative...");
  std::optional<std::uint16_t> moved;
  for (unsigned candidate = mixed.port + 1u; candidate <= 65535 && !moved; ++candidate) {
    const auto port = static_cast<std::uint16_t>(candidate);
    if (!used_by_others(ports, port) && port_free(mixed.address, port)) moved = port;
  }
  const std::string_view written = token_at(*text, ports.mixed_line, ports.mixed_column);
  auto changed = moved ? replace_at(*text, ports.mixed_line, ports.mixed_column, written, *moved) : std::nullopt;
  if (!changed) {
    TV_LOG_ERROR(kTarget, taken_text(mixed));
    return fail(taken_text(mixed));
  }
  if (auto saved = write_file_atomic(config_file, *changed, 0600); !saved) {
    TV_LOG_ERROR(kTarget, "Failed to move the mixed port: " + saved.error().message);
    return fail(taken_text(mixed));
  }
  TV_LOG_INFO(kTarget, "Mixed port changed: " + std::to_string(mixed.port) + " -> " + std::to_string(*moved));
  return {};
}

Result<std::uint16_t> own_mixed_port() {
  CoreManager& manager = core_manager();
  const CoreMode mode = manager.mode();
  if (mode == CoreMode::NotRunning) return fail(std::string("Mihomo core is not running"));
  auto configs = manager.api_client().fetch_configs();
  if (!configs) return fail(configs.error().display());
  const std::uint16_t port = configs->mixed_port.value_or(0);
  if (port == 0) return port;
  std::optional<pid_t> pid = manager.child_pid();
  if (mode == CoreMode::Service) {
    auto status = service::query_status();
    if (status && status->starts_with("Running|")) pid = static_cast<pid_t>(std::atoi(status->c_str() + 8));
  }
  const auto owner = pid ? platform::port_owner(*pid, port) : platform::PortOwner::Unknown;
  if (owner == platform::PortOwner::Process || owner == platform::PortOwner::Unknown) return port;
  // Nothing listening is as bad as another program: the desktop would lose its network.
  const std::string text = "Port " + std::to_string(port) + " is not the Mihomo core's listener";
  TV_LOG_ERROR(kTarget, text);
  return fail(text);
}

}  // namespace tv::core
