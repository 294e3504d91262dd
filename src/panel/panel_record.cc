/*
 * Wraps a source to rename a record's alias keys on the way through, and turns JSON writing
 * exceptions into a failed Result and non-finite numbers into null.
 */
#include "panel/panel_record.h"

#include <cmath>

namespace tv::api {

Status AliasSource::begin_object() {
  ++depth_;
  return inner_.begin_object();
}

Status AliasSource::end_object() {
  --depth_;
  return inner_.end_object();
}

Status AliasSource::begin_array() {
  ++depth_;
  return inner_.begin_array();
}

Status AliasSource::end_array(std::size_t taken) {
  --depth_;
  return inner_.end_array(taken);
}

Result<bool> AliasSource::next_key(std::string& key) {
  auto more = inner_.next_key(key);
  // Depth 1 is the record itself. A nested object's keys, at depth 2 or more, keep their names, so
  // the begin and end calls must stay balanced.
  if (!more || !*more || depth_ != 1) return more;
  for (const auto& [alias, name] : aliases_) {
    if (key == alias) {
      key = name;
      break;
    }
  }
  return more;
}

Result<std::string> dump_strict(const OrderedJson& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  }
}

OrderedJson finite_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace tv::api
