// The state section of the application data: the process that wrote it, the records of changes made to the
// system, and the metadata map. Nothing in the client adds modification records; they are kept as read.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::state {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class ModificationKind { SystemProxy, RoutingTable, TunInterface, DnsSettings, FirewallRules, Custom };

struct ModificationType {
  ModificationKind kind = ModificationKind::SystemProxy;
  std::string custom;  // the name of a Custom change
  bool operator==(const ModificationType&) const = default;
};

struct ModificationRecord {
  ModificationType modification_type;
  TimePoint timestamp;
  std::optional<std::string> original_value;
  std::string modified_value;
  std::optional<std::string> description;
  bool restored = false;
  std::optional<TimePoint> restored_at;
  bool operator==(const ModificationRecord&) const = default;
};

struct StateFileContent {
  std::uint32_t version = 1;
  TimePoint created_at;
  TimePoint updated_at;
  std::optional<std::uint32_t> pid;
  bool clean_shutdown = false;
  std::vector<ModificationRecord> modifications;
  std::map<std::string, std::string> metadata;
  bool operator==(const StateFileContent&) const = default;
};

// The state of a process that found no file: version 1, both times now, this process's id.
StateFileContent new_state_file_content();

TimePoint now_utc();

// Writers, keys in their fixed order, nulls included, times as RFC 3339 UTC texts.
nlohmann::ordered_json write_modifications(const std::vector<ModificationRecord>& records);
nlohmann::ordered_json write_metadata_map(const std::map<std::string, std::string>& metadata);
nlohmann::ordered_json write_state_file(const StateFileContent& state);

// Readers of a time (an RFC 3339 text of any offset, held in UTC) and of a modification type.
Status read_time(json::Source& source, TimePoint& out);
Status read_modification_type(json::Source& source, ModificationType& out);

}  // namespace tv::state

namespace tv::json {
template <>
struct Reader<state::TimePoint> {
  static Status read(Source& source, state::TimePoint& out) { return state::read_time(source, out); }
};
template <>
struct Reader<state::ModificationType> {
  static Status read(Source& source, state::ModificationType& out) {
    return state::read_modification_type(source, out);
  }
};
}  // namespace tv::json

namespace tv::state {

// Member tables of the readers: unknown keys skipped, a key twice fails, optional members may be absent
// (never in the array form).
inline auto json_record(json::RecordTag<ModificationRecord>) {
  using R = ModificationRecord;
  using json::field;
  return json::record<R>("ModificationRecord",
                         field("modification_type", &R::modification_type),
                         field("timestamp", &R::timestamp), field("original_value", &R::original_value),
                         field("modified_value", &R::modified_value), field("description", &R::description),
                         field("restored", &R::restored), field("restored_at", &R::restored_at));
}

inline auto json_record(json::RecordTag<StateFileContent>) {
  using S = StateFileContent;
  using json::field;
  return json::record<S>("StateFileContent", field("version", &S::version),
                         field("created_at", &S::created_at),
                         field("updated_at", &S::updated_at), field("pid", &S::pid),
                         field("clean_shutdown", &S::clean_shutdown), field("modifications", &S::modifications),
                         field("metadata", &S::metadata));
}

}  // namespace tv::state
