// Typed reading of JSON-like input (parsed JSON values, JSON text, YAML trees) into C++ values and
// records, failing with the strict deserializer's messages ("invalid type: ..., expected u16").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace tv::json {

using Json = nlohmann::json;

enum class Kind { Null, Bool, Integer, Float, String, Array, Object };

// One scalar as it was met in the input.
struct Scalar {
  Kind kind = Kind::Null;
  bool boolean = false;
  bool negative = false;        // Integer: the sign ...
  std::uint64_t magnitude = 0;  // ... and the absolute value, so the whole i64 and u64 ranges fit
  double number = 0;            // Float
  std::string text;             // String: the text; YAML: every scalar's text as written
  bool empty_plain = false;     // YAML: a key with nothing after it; reads as an empty list or record
};

// A cursor over one input. Readers pull values from it; it reports syntax faults itself and places the
// readers' messages (position, path) in its own way.
class Source {
 public:
  virtual ~Source() = default;

  // Kind of the next value, without consuming it.
  virtual Result<Kind> peek() = 0;
  // Consumes a null, boolean, number or string.
  virtual Result<Scalar> take_scalar() = 0;
  virtual Status begin_object() = 0;
  // Reads the next key of the current object into `key`; false once the object has no more members.
  virtual Result<bool> next_key(std::string& key) = 0;
  virtual Status end_object() = 0;
  virtual Status begin_array() = 0;
  // True when one more element follows.
  virtual Result<bool> next_element() = 0;
  // Closes the current array after `taken` elements; fails when elements are left over.
  virtual Status end_array(std::size_t taken) = 0;
  // Consumes one value of any kind.
  virtual Status skip() = 0;
  // Reads the next value into `out` when the source can tell a string at once, sparing the scalar's copies; false,
  // with nothing consumed, when it is no string or the source has no such shortcut (read it as usual then).
  virtual Result<bool> take_string(std::string& /*out*/) { return false; }

  // A reader's message placed where reading stands now (" at line L column C", a path, or nothing).
  virtual std::string placed(std::string message) = 0;
  // YAML: every scalar also reads as a string; its null is told as "unit value".
  virtual bool scalars_read_as_text() const { return false; }
  virtual std::string_view null_word() const { return "null"; }
};

// How a found value is told in messages: null, boolean `true`, integer `7`, floating point `1.5`,
// string "text", sequence, map.
std::string describe(const Source& source, const Scalar& found);
std::string describe(Kind container);  // Array or Object

// "invalid type: <found>, expected <expected>" at the current place; a found scalar is consumed first.
Failure<std::string> invalid_type(Source& source, std::string_view expected);
Failure<std::string> invalid_type(Source& source, const Scalar& found, std::string_view expected);
Failure<std::string> invalid_value(Source& source, const Scalar& found, std::string_view expected);
Failure<std::string> invalid_length(Source& source, std::size_t length, std::string_view expected);
Failure<std::string> custom_error(Source& source, std::string message);

// Builds a JSON value from whatever comes next (objects keep the last of repeated keys).
Result<Json> take_json(Source& source);

// --- value readers -----------------------------------------------------------------------------------

template <class T, class = void>
struct Reader;  // specialised below and for records

template <class T>
Status read_into(Source& source, T& out) {
  return Reader<T>::read(source, out);
}

template <>
struct Reader<bool> {
  static Status read(Source& source, bool& out);
};

template <>
struct Reader<std::string> {
  static Status read(Source& source, std::string& out);
};

template <>
struct Reader<double> {
  static Status read(Source& source, double& out);
};

template <>
struct Reader<Json> {
  static Status read(Source& source, Json& out);
};

namespace detail {
Status read_integer(Source& source, bool is_signed, int bits, std::string_view expected, bool& negative,
                    std::uint64_t& magnitude);
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class I>
struct Reader<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Status read(Source& source, I& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    auto status = detail::read_integer(source, std::is_signed_v<I>, int(sizeof(I) * 8),
                                       detail::integer_name<I>(), negative, magnitude);
    if (!status) return status;
    out = negative ? static_cast<I>(-static_cast<std::int64_t>(magnitude - 1) - 1) : static_cast<I>(magnitude);
    return {};
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static Status read(Source& source, std::optional<T>& out) {
    auto kind = source.peek();
    if (!kind) return fail(std::move(kind).error());
    if (*kind == Kind::Null) {
      auto taken = source.take_scalar();
      if (!taken) return fail(std::move(taken).error());
      out.reset();
      return {};
    }
    T value{};
    auto status = Reader<T>::read(source, value);
    if (!status) return status;
    out = std::move(value);
    return {};
  }
};

namespace detail {
// Opens a list or map: true when it is there, false when an empty YAML value stands for an empty one.
Result<bool> open_container(Source& source, Kind kind, std::string_view expected);
}  // namespace detail

template <class T>
struct Reader<std::vector<T>> {
  static Status read(Source& source, std::vector<T>& out) {
    auto open = detail::open_container(source, Kind::Array, "a sequence");
    if (!open) return fail(std::move(open).error());
    out.clear();
    if (!*open) return {};
    for (;;) {
      auto more = source.next_element();
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      T item{};
      auto status = Reader<T>::read(source, item);
      if (!status) return status;
      out.push_back(std::move(item));
    }
    return source.end_array(out.size());
  }
};

// A list read and checked item by item exactly as std::vector<T> reads it (same failures, same messages),
// keeping only how many items it held.
template <class T>
struct Counted {
  std::size_t count = 0;
};

template <class T>
struct Reader<Counted<T>> {
  static Status read(Source& source, Counted<T>& out) {
    auto open = detail::open_container(source, Kind::Array, "a sequence");
    if (!open) return fail(std::move(open).error());
    out.count = 0;
    if (!*open) return {};
    T item{};  // one scratch item for the whole list
    for (;;) {
      auto more = source.next_element();
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto status = Reader<T>::read(source, item);
      if (!status) return status;
      ++out.count;
    }
    return source.end_array(out.count);
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static Status read(Source& source, std::map<std::string, T>& out) {
    auto open = detail::open_container(source, Kind::Object, "a map");
    if (!open) return fail(std::move(open).error());
    out.clear();
    if (!*open) return {};
    std::string key;
    for (;;) {
      auto more = source.next_key(key);
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      T item{};
      auto status = Reader<T>::read(source, item);
      if (!status) return status;
      out.insert_or_assign(key, std::move(item));
    }
    return source.end_object();
  }
};

// --- records -------------------------------------------------------------------------------------------
//
// A record type declares its members once, next to the type, by an ADL-found function:
//
//   inline auto json_record(tv::json::RecordTag<WindowState>) {
//     using tv::json::field;
//     return tv::json::record<WindowState>("WindowState", field("width", &WindowState::width), ...)
//         .with_defaults(&default_window_state);  // optional: absent members keep these values
//   }
//
// Without defaults a member is required ("missing field `x`") unless it is a std::optional (absent reads
// as nullopt) or marked .or_default() (absent keeps the value of T{}). Unknown keys are skipped; a known
// key given twice fails ("duplicate field `x`"). A JSON array gives the members in declaration order.

template <class T>
struct RecordTag {};

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view key;
  M T::*member;
  Status (*reader)(Source&, M&) = nullptr;  // nullptr: the member type's own reader
  bool has_default = false;

  constexpr Field or_default() const {
    Field copy = *this;
    copy.has_default = true;
    return copy;
  }
  Status read(Source& source, T& object) const {
    return reader ? reader(source, object.*member) : Reader<M>::read(source, object.*member);
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member};
}

// A member read by a reader of its own (for instance a lenient flag).
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Status (*reader)(Source&, M&)) {
  return Field<T, M>{key, member, reader};
}

template <class T, class... Fs>
struct RecordSpec {
  std::string_view name;  // told as "struct <name>"
  std::tuple<Fs...> fields;
  T (*make_default)() = nullptr;

  constexpr RecordSpec with_defaults(T (*make)()) const {
    RecordSpec copy = *this;
    copy.make_default = make;
    return copy;
  }
};

template <class T, class... Fs>
constexpr RecordSpec<T, Fs...> record(std::string_view name, Fs... fields) {
  return RecordSpec<T, Fs...>{name, std::tuple<Fs...>{fields...}};
}

namespace detail {

template <class T, class = void>
struct has_record : std::false_type {};
template <class T>
struct has_record<T, std::void_t<decltype(json_record(RecordTag<T>{}))>> : std::true_type {};

// Opens a record: Object, Array, or Null for an empty YAML value (read as an empty object).
Result<Kind> open_record(Source& source, std::string_view struct_name);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string struct_with(std::string_view struct_name, std::size_t count);

template <class Tuple, class Fn>
void for_each_field(const Tuple& fields, Fn&& fn) {
  std::size_t index = 0;
  std::apply([&](const auto&... f) { ((fn(f, index++)), ...); }, fields);
}

template <class T, class F>
bool may_be_absent(const F& f, bool record_defaults, bool positional) {
  if (record_defaults || f.has_default) return true;
  return !positional && is_optional<typename F::Member>::value;
}

template <class T, class Spec>
Status read_record(Source& source, T& out, const Spec& spec) {
  constexpr std::size_t count = std::tuple_size_v<decltype(spec.fields)>;
  auto opened = open_record(source, spec.name);
  if (!opened) return fail(std::move(opened).error());
  T value = spec.make_default ? spec.make_default() : T{};
  const bool defaults = spec.make_default != nullptr;
  Status status;

  if (*opened == Kind::Array) {
    std::size_t taken = 0;
    bool exhausted = false;
    std::size_t missing_at = count;
    for_each_field(spec.fields, [&](const auto& f, std::size_t i) {
      if (!status) return;
      if (!exhausted) {
        auto more = source.next_element();
        if (!more) {
          status = fail(std::move(more).error());
          return;
        }
        exhausted = !*more;
      }
      if (!exhausted) {
        status = f.read(source, value);
        ++taken;
      } else if (!may_be_absent<T>(f, defaults, true) && missing_at == count) {
        missing_at = i;
      }
    });
    if (!status) return status;
    status = source.end_array(taken);
    if (!status) return status;
    if (missing_at != count) return invalid_length(source, missing_at, struct_with(spec.name, count));
    out = std::move(value);
    return {};
  }

  std::array<bool, count> seen{};
  if (*opened == Kind::Object) {
    std::array<std::string_view, count> keys{};
    for_each_field(spec.fields, [&](const auto& f, std::size_t i) { keys[i] = f.key; });
    std::string key;
    for (;;) {
      auto more = source.next_key(key);
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      std::size_t found = count;
      for (std::size_t i = 0; i < count; ++i) {
        if (keys[i] == key) {
          found = i;
          break;
        }
      }
      if (found == count) {
        status = source.skip();
      } else if (seen[found]) {
        return custom_error(source, duplicate_field(key));
      } else {
        seen[found] = true;
        for_each_field(spec.fields, [&](const auto& f, std::size_t i) {
          if (i == found) status = f.read(source, value);
        });
      }
      if (!status) return status;
    }
    status = source.end_object();
    if (!status) return status;
  }
  for_each_field(spec.fields, [&](const auto& f, std::size_t i) {
    if (!status || seen[i]) return;
    if (!may_be_absent<T>(f, defaults, false)) {
      status = custom_error(source, missing_field(f.key));
    } else if constexpr (is_optional<typename std::decay_t<decltype(f)>::Member>::value) {
      if (!defaults && !f.has_default) (value.*(f.member)).reset();
    }
  });
  if (!status) return status;
  out = std::move(value);
  return {};
}

}  // namespace detail

template <class T>
struct Reader<T, std::enable_if_t<detail::has_record<T>::value>> {
  static Status read(Source& source, T& out) {
    return detail::read_record(source, out, json_record(RecordTag<T>{}));
  }
};

// --- already parsed values -------------------------------------------------------------------------------

// A source over a parsed nlohmann value: messages carry no position; an array longer than its record
// fails with "invalid length N, expected fewer elements in array".
std::unique_ptr<Source> value_source(const Json& value);

// Reads a parsed JSON value as T, e.g. read_as<std::uint16_t>(Json("7890")) fails with
// "invalid type: string \"7890\", expected u16".
template <class T>
Result<T, std::string> read_as(const Json& value) {
  auto source = value_source(value);
  T out{};
  auto status = Reader<T>::read(*source, out);
  if (!status) return fail(std::move(status).error());
  return out;
}

// A field reader for flags that servers send as booleans, numbers or texts (never fails on the kind).
Status read_lenient_flag(Source& source, bool& out);

}  // namespace tv::json
