// What every panel record shares: reading one record (a JSON object) or a list of them from a parsed reply
// or from the text the cache stores, keys that stand for one field under two names, and the strict
// compact JSON text the records are written as.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_reader.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A second JSON key for one field of a record: {alias, key}.
using KeyAlias = std::pair<std::string_view, std::string_view>;

// Forwards to another source, giving the record's own keys under their field's name, so that a field met
// under both of its names counts as given twice.
class AliasSource final : public json::Source {
 public:
  AliasSource(json::Source& inner, std::span<const KeyAlias> aliases) : inner_(inner), aliases_(aliases) {}

  Result<json::Kind> peek() override { return inner_.peek(); }
  Result<json::Scalar> take_scalar() override { return inner_.take_scalar(); }
  Status begin_object() override;
  Result<bool> next_key(std::string& key) override;
  Status end_object() override;
  Status begin_array() override;
  Result<bool> next_element() override { return inner_.next_element(); }
  Status end_array(std::size_t taken) override;
  Status skip() override { return inner_.skip(); }
  std::string placed(std::string message) override { return inner_.placed(std::move(message)); }

 private:
  json::Source& inner_;
  std::span<const KeyAlias> aliases_;
  int depth_ = 0;
};

// Reads T, which must be a JSON object (the positional array form is refused).
template <class T>
Status read_object(json::Source& source, T& out) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != json::Kind::Object) {
    return json::invalid_type(source, "struct " + std::string(json_record(json::RecordTag<T>{}).name));
  }
  return json::read_into(source, out);
}

// A list of records; each element read by `read_one` (default: object only). One bad element fails all.
template <class T>
Status read_list(json::Source& source, std::vector<T>& out, Status (*read_one)(json::Source&, T&) = &read_object<T>) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != json::Kind::Array) return json::invalid_type(source, "a sequence");
  auto status = source.begin_array();
  if (!status) return status;
  out.clear();
  for (;;) {
    auto more = source.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) break;
    T item{};
    status = read_one(source, item);
    if (!status) return status;
    out.push_back(std::move(item));
  }
  return source.end_array(out.size());
}

// Runs a reader over a parsed value.
template <class T, class Fn>
Result<T> read_value_with(const Json& value, Fn&& read) {
  auto source = json::value_source(value);
  T out{};
  auto status = read(*source, out);
  if (!status) return fail(std::move(status).error());
  return out;
}

// Runs a reader over a whole JSON text; only whitespace may follow the value.
template <class T, class Fn>
Result<T> read_text_with(std::string_view text, Fn&& read) {
  json::TextSource source(text);
  T out{};
  auto status = read(source, out);
  if (!status) return fail(std::move(status).error());
  status = source.finish();
  if (!status) return fail(std::move(status).error());
  return out;
}

// Compact JSON text; fails (instead of replacing) when a text is not valid UTF-8.
Result<std::string> dump_strict(const OrderedJson& value);

// none as null.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
// A double as a number when finite, else null.
OrderedJson finite_or_null(const std::optional<double>& value);

}  // namespace tv::api
