/*
 * Converts the state section between its structs and JSON. The writers build ordered objects
 * member by member, and an empty optional becomes null instead of being left out. In the other
 * direction, the two read functions serve the header's Reader specialisations: each takes a value
 * from the source, converts it and reports a bad one as an error at that source. One name table
 * serves both directions for the modification kinds.
 */
#include "state/state_file.h"

#include <array>
#include <string_view>

#include <unistd.h>

#include "utils/time_format.h"

namespace tv::state {
namespace {

using Ordered = nlohmann::ordered_json;

// Used for writing and reading, so a kind comes back as it went out. Custom is absent because it
// carries its own text. A new kind needs a row here: without one it is written as null, which
// modification_type_from refuses.
constexpr std::array<std::pair<ModificationKind, std::string_view>, 5> kKindNames{{
    {ModificationKind::SystemProxy, "system_proxy"},
    {ModificationKind::RoutingTable, "routing_table"},
    {ModificationKind::TunInterface, "tun_interface"},
    {ModificationKind::DnsSettings, "dns_settings"},
    {ModificationKind::FirewallRules, "firewall_rules"},
}};

// Spelled out by hand, so it has to follow any change to kKindNames.
constexpr std::string_view kKindExpectation =
    "one of `system_proxy`, `routing_table`, `tun_interface`, `dns_settings`, `firewall_rules`, `custom`";

// Both branches are made Ordered because a conditional expression needs one common type.
Ordered time_json(const std::optional<TimePoint>& t) { return t ? Ordered(format_rfc3339_utc(*t)) : Ordered(nullptr); }

Ordered text_json(const std::optional<std::string>& s) { return s ? Ordered(*s) : Ordered(nullptr); }

// DnsSettings becomes the text "dns_settings"; a Custom change named "mtu" becomes
// {"custom":"mtu"}.
Ordered modification_type_json(const ModificationType& type) {
  if (type.kind == ModificationKind::Custom) {
    Ordered custom = Ordered::object();
    custom["custom"] = type.custom;
    return custom;
  }
  for (const auto& [kind, name] : kKindNames) {
    if (kind == type.kind) return Ordered(name);
  }
  return Ordered(nullptr);
}

Result<ModificationType> modification_type_from(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    // The comparison is exact, so "DNS_settings" is an unknown variant.
    for (const auto& [kind, known] : kKindNames) {
      if (known == name) return ModificationType{kind, {}};
    }
    return fail("unknown variant `" + name + "`, expected " + std::string(kKindExpectation));
  }
  // The size test refuses an object with further keys, such as {"custom":"mtu","note":"x"}.
  if (value.is_object() && value.size() == 1 && value.contains("custom") && value["custom"].is_string()) {
    return ModificationType{ModificationKind::Custom, value["custom"].get<std::string>()};
  }
  return fail("invalid modification type, expected " + std::string(kKindExpectation));
}

}  // namespace

TimePoint now_utc() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

StateFileContent new_state_file_content() {
  StateFileContent state;
  // One clock reading fills both members, so they are equal in a new state.
  state.created_at = state.updated_at = now_utc();
  state.pid = static_cast<std::uint32_t>(::getpid());
  return state;
}

Ordered write_modifications(const std::vector<ModificationRecord>& records) {
  Ordered list = Ordered::array();
  for (const auto& r : records) {
    Ordered item = Ordered::object();
    item["modification_type"] = modification_type_json(r.modification_type);
    item["timestamp"] = format_rfc3339_utc(r.timestamp);
    item["original_value"] = text_json(r.original_value);
    item["modified_value"] = r.modified_value;
    item["description"] = text_json(r.description);
    item["restored"] = r.restored;
    item["restored_at"] = time_json(r.restored_at);
    list.push_back(std::move(item));
  }
  return list;
}

Ordered write_metadata_map(const std::map<std::string, std::string>& metadata) {
  Ordered map = Ordered::object();
  // std::map iterates in key order, so equal maps give the same text whatever the order of
  // insertion.
  for (const auto& [key, value] : metadata) map[key] = value;
  return map;
}

Ordered write_state_file(const StateFileContent& state) {
  Ordered out = Ordered::object();
  out["version"] = state.version;
  out["created_at"] = format_rfc3339_utc(state.created_at);
  out["updated_at"] = format_rfc3339_utc(state.updated_at);
  out["pid"] = state.pid ? Ordered(*state.pid) : Ordered(nullptr);
  out["clean_shutdown"] = state.clean_shutdown;
  out["modifications"] = write_modifications(state.modifications);
  out["metadata"] = write_metadata_map(state.metadata);
  return out;
}

Status read_time(json::Source& source, TimePoint& out) {
  std::string text;
  if (auto read = json::read_into(source, text); !read) return read;
  auto parsed = parse_rfc3339(text);
  if (!parsed) return json::custom_error(source, parsed.error());
  // Assigned only after the parse succeeded; a failed read leaves `out` as it was.
  out = *parsed;
  return {};
}

Status read_modification_type(json::Source& source, ModificationType& out) {
  // The value may be a text or an object, so it is taken whole and its form is decided afterwards.
  auto value = json::take_json(source);
  if (!value) return fail(std::move(value).error());
  auto type = modification_type_from(*value);
  if (!type) return json::custom_error(source, type.error());
  out = std::move(type).value();
  return {};
}

}  // namespace tv::state
