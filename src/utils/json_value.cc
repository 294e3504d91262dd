/*
 * Walks JSON-like input through the Source cursor and turns it into C++ values, with the failure
 * messages built here in one wording for all sources. ValueSource supplies the cursor over a
 * parsed value; it keeps the value due next in next_ and its open containers on a stack. Readers
 * first peek at the kind, then either take the scalar or open the container, step through it and
 * close it. A failure from the source is passed up at once, and a reader's own complaint goes
 * through placed() so the source can add its position. Output arguments of the scalar readers are
 * assigned after the value was accepted.
 */
#include "utils/json_value.h"

#include <charconv>
#include <cstdio>

#include "utils/lenient_bool.h"

namespace tv::json {
namespace {

// A float told with every digit it needs and never in exponent form, always with a decimal point.
std::string float_text(double value) {
  // NaN and the infinities are dealt with first, because std::to_chars would write them as words
  // and the ".0" step below would then add to them.
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "inf";
  if (value == -std::numeric_limits<double>::infinity()) return "-inf";
  // Fixed notation needs up to 309 digits before the point for the largest doubles and well over
  // 300 characters for the smallest, so 400 holds any finite value.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // A whole number comes out of to_chars without a point: 2.0 gives "2" and becomes "2.0", which
  // tells it apart from an integer in messages.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The text in double quotes with debug escapes.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up don't turn negative and pass
  // the c < 0x20 test; they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

bool is_scalar(Kind kind) { return kind != Kind::Array && kind != Kind::Object; }

// The next value is not what the reader wants: consume it when it is a scalar and say so.
Status mismatch(Source& source, Kind kind, std::string_view expected) {
  // An array or object is not consumed; it is named by its kind alone. A scalar has to be taken
  // first because the message quotes its value.
  if (!is_scalar(kind)) return invalid_type(source, expected);
  auto found = source.take_scalar();
  if (!found) return fail(std::move(found).error());
  return invalid_type(source, *found, expected);
}

// Borrows the Json it walks: next_ and the frames point into it, so it must outlive the source and
// stay unmodified meanwhile. A null next_ means that the current value was already consumed and
// the next one has to be fetched with next_key or next_element.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Json& value) : next_(&value) {}

  Result<Kind> peek() override {
    if (!next_) return fail("EOF while parsing a value");
    switch (next_->type()) {
      case Json::value_t::boolean: return Kind::Bool;
      // Both of nlohmann's integer storages count as one kind; take_scalar sorts out sign and
      // size.
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: return Kind::Integer;
      case Json::value_t::number_float: return Kind::Float;
      case Json::value_t::string: return Kind::String;
      case Json::value_t::array: return Kind::Array;
      case Json::value_t::object: return Kind::Object;
      default: return Kind::Null;
    }
  }

  Result<Scalar> take_scalar() override {
    auto kind = peek();
    if (!kind) return fail(std::move(kind).error());
    Scalar s;
    s.kind = *kind;
    const Json& v = *next_;
    switch (*kind) {
      case Kind::Bool: s.boolean = v.get<bool>(); break;
      case Kind::Integer:
        if (v.is_number_unsigned()) {
          s.magnitude = v.get<std::uint64_t>();
        } else {
          const auto i = v.get<std::int64_t>();
          s.negative = i < 0;
          // The subtraction is done unsigned because negating the lowest int64 would overflow. For
          // -7, 0 - (2^64 - 7) wraps to 7, and for -2^63 the result is 2^63.
          s.magnitude = s.negative ? std::uint64_t(0) - static_cast<std::uint64_t>(i) : std::uint64_t(i);
        }
        break;
      case Kind::Float: s.number = v.get<double>(); break;
      case Kind::String: s.text = v.get<std::string>(); break;
      default: break;
    }
    next_ = nullptr;
    return s;
  }

  Status begin_object() override { return open(); }
  Result<bool> next_key(std::string& key) override {
    Frame& f = stack_.back();
    if (f.it == f.container->end()) return false;
    key = f.it.key();
    next_ = &f.it.value();
    // The iterator moves on before the member is read: opening a nested container pushes onto
    // stack_, which may reallocate and leave f dangling. next_ is unaffected, since it points into
    // the Json.
    ++f.it;
    return true;
  }
  Status end_object() override {
    stack_.pop_back();
    return {};
  }
  Status begin_array() override { return open(); }
  Result<bool> next_element() override {
    Frame& f = stack_.back();
    if (f.it == f.container->end()) return false;
    next_ = &*f.it;
    ++f.it;
    return true;
  }
  Status end_array(std::size_t taken) override {
    const std::size_t length = stack_.back().container->size();
    stack_.pop_back();
    // A list reader runs until next_element returns false, so taken equals length there. A record
    // read from an array can stop early: two fields against three elements fails with length 3.
    if (taken < length) return invalid_length(*this, length, "fewer elements in array");
    return {};
  }
  Status skip() override {
    next_ = nullptr;
    return {};
  }
  std::string placed(std::string message) override { return message; }

 private:
  struct Frame {
    const Json* container;
    Json::const_iterator it;
  };
  // Needs next_ to stand at an array or object, so callers peek before they begin. next_ is
  // cleared once the frame holds the container, and nothing is readable until the first step into
  // it.
  Status open() {
    stack_.push_back(Frame{next_, next_->begin()});
    next_ = nullptr;
    return {};
  }

  const Json* next_;
  std::vector<Frame> stack_;
};

}  // namespace

// The source is consulted just for its word for null; the rest comes from the scalar. An integer
// zero is told without a sign even when it was flagged negative.
std::string describe(const Source& source, const Scalar& found) {
  switch (found.kind) {
    case Kind::Null: return std::string(source.null_word());
    case Kind::Bool: return found.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + std::string(found.negative && found.magnitude ? "-" : "") +
             std::to_string(found.magnitude) + "`";
    case Kind::Float: return "floating point `" + float_text(found.number) + "`";
    case Kind::String: return "string " + debug_quoted(found.text);
    default: return describe(found.kind);
  }
}

// Whatever is not an Array is told as "map", so scalars must go through the other overload.
std::string describe(Kind container) { return container == Kind::Array ? "sequence" : "map"; }

Failure<std::string> invalid_type(Source& source, std::string_view expected) {
  auto kind = source.peek();
  // When the source can't even tell the next kind, its own fault is returned in place of the type
  // message.
  if (!kind) return fail(std::move(kind).error());
  if (is_scalar(*kind)) {
    auto found = source.take_scalar();
    if (!found) return fail(std::move(found).error());
    return invalid_type(source, *found, expected);
  }
  return fail(source.placed("invalid type: " + describe(*kind) + ", expected " + std::string(expected)));
}

Failure<std::string> invalid_type(Source& source, const Scalar& found, std::string_view expected) {
  return fail(source.placed("invalid type: " + describe(source, found) + ", expected " + std::string(expected)));
}

Failure<std::string> invalid_value(Source& source, const Scalar& found, std::string_view expected) {
  return fail(source.placed("invalid value: " + describe(source, found) + ", expected " + std::string(expected)));
}

Failure<std::string> invalid_length(Source& source, std::size_t length, std::string_view expected) {
  return fail(source.placed("invalid length " + std::to_string(length) + ", expected " + std::string(expected)));
}

Failure<std::string> custom_error(Source& source, std::string message) {
  return fail(source.placed(std::move(message)));
}

// Calls itself for each element and member, in step with the source's begin, next and end calls. A
// failure at any depth discards what was built so far.
Result<Json> take_json(Source& source) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind == Kind::Array) {
    auto status = source.begin_array();
    if (!status) return fail(std::move(status).error());
    Json out = Json::array();
    for (;;) {
      auto more = source.next_element();
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto item = take_json(source);
      if (!item) return item;
      out.push_back(std::move(*item));
    }
    status = source.end_array(out.size());
    if (!status) return fail(std::move(status).error());
    return out;
  }
  if (*kind == Kind::Object) {
    auto status = source.begin_object();
    if (!status) return fail(std::move(status).error());
    Json out = Json::object();
    std::string key;
    for (;;) {
      auto more = source.next_key(key);
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto item = take_json(source);
      if (!item) return item;
      // Assignment through operator[] replaces an earlier entry, so {"a":1,"a":2} yields 2; insert
      // or emplace would keep the 1.
      out[key] = std::move(*item);
    }
    status = source.end_object();
    if (!status) return fail(std::move(status).error());
    return out;
  }
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  switch (s->kind) {
    case Kind::Bool: return Json(s->boolean);
    case Kind::Integer:
      // Non-negative integers are stored unsigned, which keeps values above the int64 maximum
      // exact.
      if (!s->negative) return Json(s->magnitude);
      // The wrapped difference has the bit pattern of the negative number: magnitude 7 gives 2^64
      // - 7, which converts to -7, and 2^63 gives the lowest int64.
      return Json(static_cast<std::int64_t>(std::uint64_t(0) - s->magnitude));
    case Kind::Float: return Json(s->number);
    case Kind::String: return Json(std::move(s->text));
    default: return Json(nullptr);
  }
}

Status Reader<bool>::read(Source& source, bool& out) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Kind::Bool) return mismatch(source, *kind, "a boolean");
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  out = s->boolean;
  return {};
}

Status Reader<std::string>::read(Source& source, std::string& out) {
  auto taken = source.take_string(out);
  if (!taken) return fail(std::move(taken).error());
  // False means that nothing was consumed, so the peek below still sees the same value.
  if (*taken) return {};
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  // Where scalars read as text, a number or boolean is accepted too, and its text as written
  // becomes the string.
  if (*kind != Kind::String && !(source.scalars_read_as_text() && is_scalar(*kind))) {
    return mismatch(source, *kind, "a string");
  }
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  out = std::move(s->text);
  return {};
}

Status Reader<double>::read(Source& source, double& out) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Kind::Integer && *kind != Kind::Float) return mismatch(source, *kind, "f64");
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  if (s->kind == Kind::Float) {
    out = s->number;
  } else {
    // Integers are accepted for a double; magnitudes above 2^53 may be rounded.
    out = static_cast<double>(s->magnitude);
    if (s->negative) out = -out;
  }
  return {};
}

Status Reader<Json>::read(Source& source, Json& out) {
  auto value = take_json(source);
  if (!value) return fail(std::move(value).error());
  out = std::move(*value);
  return {};
}

namespace detail {

// Shared by the integer readers of all widths: it checks the range for the given bits and hands
// back sign and magnitude, from which the template builds its own type. Both outputs stay
// untouched on failure.
Status read_integer(Source& source, bool is_signed, int bits, std::string_view expected, bool& negative,
                    std::uint64_t& magnitude) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != Kind::Integer) return mismatch(source, *kind, expected);
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  // Negative zero counts as zero, so unsigned types accept it. The caller also relies on this, as
  // it computes magnitude - 1 when negative is set.
  const bool below_zero = s->negative && s->magnitude != 0;
  bool fits;
  if (!is_signed) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. For 16 bits this gives
    // 65535.
    const std::uint64_t max = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
    fits = !below_zero && s->magnitude <= max;
  } else {
    const std::uint64_t max = (std::uint64_t(1) << (bits - 1)) - 1;
    // The negative side reaches one further: with 8 bits max is 127, and -128 passes as 128 <= max
    // + 1.
    fits = below_zero ? s->magnitude <= max + 1 : s->magnitude <= max;
  }
  // The kind was right and just the size is wrong, so this is an invalid value: 70000 read as u16
  // gives "invalid value: integer `70000`, expected u16".
  if (!fits) return invalid_value(source, *s, expected);
  negative = below_zero;
  magnitude = s->magnitude;
  return {};
}

Result<bool> open_container(Source& source, Kind kind, std::string_view expected) {
  auto found = source.peek();
  if (!found) return fail(std::move(found).error());
  if (*found == kind) {
    auto status = kind == Kind::Array ? source.begin_array() : source.begin_object();
    if (!status) return fail(std::move(status).error());
    return true;
  }
  if (*found != Kind::Null) return fail(std::move(mismatch(source, *found, expected)).error());
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  // Only a null marked empty_plain stands for an empty container. Nothing was opened then, so the
  // caller must not call the matching end. A written null fails as a wrong type.
  if (s->empty_plain) return false;
  return invalid_type(source, *s, expected);
}

// The returned kind tells read_record which way to go on: by position for Array, by key for
// Object. After Null there is nothing to step through or close, and it goes straight to the checks
// for absent members.
Result<Kind> open_record(Source& source, std::string_view struct_name) {
  const std::string expected = "struct " + std::string(struct_name);
  auto found = source.peek();
  if (!found) return found;
  if (*found == Kind::Object || *found == Kind::Array) {
    auto status = *found == Kind::Array ? source.begin_array() : source.begin_object();
    if (!status) return fail(std::move(status).error());
    return *found;
  }
  if (*found != Kind::Null) return fail(std::move(mismatch(source, *found, expected)).error());
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  if (s->empty_plain) return Kind::Null;
  return invalid_type(source, *s, expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string struct_with(std::string_view struct_name, std::size_t count) {
  return "struct " + std::string(struct_name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

}  // namespace detail

// The returned source refers to value without copying it, so a temporary must not be passed if the
// source is used after that statement.
std::unique_ptr<Source> value_source(const Json& value) { return std::make_unique<ValueSource>(value); }

Status read_lenient_flag(Source& source, bool& out) {
  // The value is consumed whole, even a list or map, so reading goes on at the next member. The
  // failures returned here come from the source alone.
  auto value = take_json(source);
  if (!value) return fail(std::move(value).error());
  out = tv::read_lenient_bool(*value);
  return {};
}

}  // namespace tv::json
