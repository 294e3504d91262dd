#include "panel/traffic_log.h"

#include <array>
#include <utility>

namespace tv::api {
namespace {

constexpr std::array<KeyAlias, 1> kAliases = {KeyAlias{"log_at", "record_at"}};

constexpr std::array<std::pair<std::string_view, TrafficLogField>, 11> kKeys = {{
    {"id", TrafficLogField::Id},
    {"user_id", TrafficLogField::UserId},
    {"u", TrafficLogField::U},
    {"d", TrafficLogField::D},
    {"node_id", TrafficLogField::NodeId},
    {"rate", TrafficLogField::Rate},
    {"server_rate", TrafficLogField::ServerRate},
    {"record_at", TrafficLogField::RecordAt},
    {"log_at", TrafficLogField::RecordAt},
    {"created_at", TrafficLogField::CreatedAt},
    {"updated_at", TrafficLogField::UpdatedAt},
}};

// An object or an array of values in field order.
Status read_one(json::Source& source, TrafficLog& out) {
  AliasSource aliased(source, kAliases);
  return json::read_into(aliased, out);
}

Status read_all(json::Source& source, std::vector<TrafficLog>& out) { return read_list<TrafficLog>(source, out, read_one); }

}  // namespace

TrafficLogField traffic_log_field(std::string_view key) {
  for (const auto& [name, field] : kKeys) {
    if (name == key) return field;
  }
  return TrafficLogField::Skip;
}

Result<std::vector<TrafficLog>> read_traffic_logs(const Json& value) {
  return read_value_with<std::vector<TrafficLog>>(value, read_all);
}
Result<std::vector<TrafficLog>> read_traffic_logs(std::string_view text) {
  return read_text_with<std::vector<TrafficLog>>(text, read_all);
}

OrderedJson traffic_logs_to_value(const std::vector<TrafficLog>& logs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& l : logs) {
    out.push_back(OrderedJson{{"id", or_null(l.id)},
                              {"user_id", l.user_id},
                              {"u", l.u},
                              {"d", l.d},
                              {"node_id", or_null(l.node_id)},
                              {"rate", finite_or_null(l.rate)},
                              {"server_rate", finite_or_null(l.server_rate)},
                              {"record_at", l.record_at},
                              {"created_at", l.created_at},
                              {"updated_at", l.updated_at}});
  }
  return out;
}

Result<std::string> write_traffic_log(const std::vector<TrafficLog>& logs) {
  return dump_strict(traffic_logs_to_value(logs));
}

}  // namespace tv::api
