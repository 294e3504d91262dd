/*
 * Turns subscription text into one ProxyFields per list entry. read_proxy_fields tries the two
 * fast readers first; a nullopt from either is no error but passes the text on, and the tree
 * reader at the end alone reports failures. take_proxy_field types a raw scalar and fields_of
 * reads a parsed node. They share the port code, so a port comes out the same on either road.
 */
#include "events/proxy_fields.h"

#include <algorithm>

#include "utils/yaml.h"

namespace tv::events {

namespace {

// Whether a plain scalar may read as something else than a text: the words and first characters of every
// null, bool and number form.
bool may_not_be_text(std::string_view s) {
  // A plain scalar with nothing in it is null in YAML, so it has to go through the resolver.
  if (s.empty()) return true;
  const char c = s[0];
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '~') return true;
  // Five letters is the length of "false", the longest such word. So "trojan" skips the resolver
  // by its length and "ss" by its first letter, while "tuic" is resolved and comes back as a text.
  return s.size() <= 5 && (c == 'n' || c == 'N' || c == 't' || c == 'T' || c == 'f' || c == 'F');
}

std::optional<std::string> text_of(const yaml::Node* node) {
  if (node == nullptr || !node->is_string()) return std::nullopt;
  return node->text();
}

std::uint16_t port_of_number(const yaml::Node& node) {
  if (node.kind() != yaml::NodeKind::Int || node.negative()) return 0;
  // Keeps the low 16 bits, as the digit loop in port_of_text does: 70000 gives 4464 on both paths.
  return static_cast<std::uint16_t>(node.magnitude() & 0xFFFF);
}

// A port written as a number, or as a text ('8443', !!str 8443) that would read as one unquoted; panels
// write both.
std::uint16_t port_of_text(std::string_view text) {
  // Nearly every port is a short run of digits; other forms (hex, octal, signs) take the full resolver.
  if (!text.empty() && text.size() <= 5 && text[0] != '0' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most five digits get here, so the value stays within 99999 and cannot overflow before the
    // mask.
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    return static_cast<std::uint16_t>(value & 0xFFFF);
  }
  // A text that resolves to anything but an integer, such as "abc", ends as port 0 through the
  // kind check.
  return port_of_number(yaml::resolve_plain(std::string(text)));
}

std::uint16_t port_of(const yaml::Node* node) {
  if (node == nullptr) return 0;
  return node->is_string() ? port_of_text(node->text()) : port_of_number(*node);
}

ProxyFields fields_of(const yaml::Node& proxy) {
  ProxyFields out;
  if (!proxy.is_mapping()) return out;
  out.name = text_of(proxy.find("name"));
  out.type = text_of(proxy.find("type"));
  out.server = text_of(proxy.find("server"));
  out.port = port_of(proxy.find("port"));
  return out;
}

}  // namespace

ProxyField proxy_field_named(std::string_view key) {
  if (key == "name") return ProxyField::Name;
  if (key == "type") return ProxyField::Type;
  if (key == "server") return ProxyField::Server;
  if (key == "port") return ProxyField::Port;
  return ProxyField::None;
}

void take_proxy_field(ProxyFields& proxy, ProxyField field, bool plain, std::string_view text) {
  if (field == ProxyField::None) return;
  if (field == ProxyField::Port) {
    proxy.port = port_of_text(text);
    return;
  }
  // Only plain scalars can be typed as something else; quoted ones are texts whatever they hold. A
  // plain value that resolves to a non-text leaves the slot untouched, so it stays nullopt in a
  // fresh entry.
  if (plain && may_not_be_text(text) && yaml::resolve_plain(std::string(text)).kind() != yaml::NodeKind::String) {
    return;
  }
  // None and Port have returned above, so what is left after Name and Type is Server.
  auto& slot = field == ProxyField::Name ? proxy.name : field == ProxyField::Type ? proxy.type : proxy.server;
  slot = std::string(text);
}

Result<std::vector<ProxyFields>> read_proxy_tree(std::string_view text) {
  auto documents = yaml::parse_stream(text);
  if (!documents) return fail("解析订阅失败: " + documents.error().message);
  if (documents->size() > 1) {
    return fail(std::string("解析订阅失败: deserializing from YAML containing more than one document is not supported"));
  }
  const yaml::Node* proxies = nullptr;
  if (!documents->empty() && documents->front().is_mapping()) proxies = documents->front().find("proxies");
  if (proxies == nullptr || !proxies->is_sequence()) return fail(std::string("订阅中没有节点"));
  std::vector<ProxyFields> out;
  out.reserve(proxies->items().size());
  // An entry that is not a mapping still adds a blank ProxyFields, so the result keeps the length
  // and order of the list.
  for (const auto& proxy : proxies->items()) out.push_back(fields_of(proxy));
  return out;
}

Result<std::vector<ProxyFields>> read_proxy_fields(std::string_view text) {
  if (auto lines = read_flow_proxy_lines(text)) return std::move(*lines);
  if (auto scanned = scan_proxy_events(text)) return std::move(*scanned);
  return read_proxy_tree(text);
}

}  // namespace tv::events
