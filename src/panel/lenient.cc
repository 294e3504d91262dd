/*
 * Turns loosely typed panel values into integers, floats and money amounts by one set of rules.
 * The input is first reduced to a json::Scalar: scalar_of does it for a parsed value, take_lenient
 * for the next value of a Source. scalar_int, scalar_float and scalar_money then decide what
 * counts, so a rule changed there changes both forms. Texts go on to parse_decimal_int or
 * parse_decimal_float, which check the syntax themselves before std::from_chars converts.
 * read_money is the strict exception: it refuses unsuitable kinds instead of reading them as
 * nothing.
 */
#include "panel/lenient.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tv::api {
namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lower-cases the left side only, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

// Digits, an optional fraction and an optional exponent; at least one digit before the exponent.
bool decimal_float_syntax(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "e5" do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (i == start) return false;
  }
  // Trailing characters, spaces included, refuse the whole text.
  return i == text.size();
}

// Out of range: an overflow gives an infinity, an underflow 0 (by where the first significant digit sits).
double out_of_range_value(std::string_view unsigned_text) {
  const auto e = unsigned_text.find_first_of("eE");
  const std::string_view mantissa = unsigned_text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = unsigned_text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    // An exponent too long for long long is clamped to half the maximum, which leaves room to
    // negate it and to add the magnitude below without overflow.
    if (ec == std::errc::result_out_of_range) exponent = std::numeric_limits<long long>::max() / 2;
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const std::size_t first = mantissa.find_first_not_of("0.");
  long long magnitude = 0;  // decimal position of the first significant digit
  if (first != std::string_view::npos) {
    const std::size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
    // Counts from the decimal point: in "123.4" the first significant digit gives 3, in "0.001" it
    // gives -2.
    magnitude = first < int_end ? static_cast<long long>(int_end - first)
                                : -static_cast<long long>(first - int_end - 1);
  }
  // The sum gives the size of the number: "1e400" has 400 + 1 and becomes infinity, "0.001e-400"
  // has -400 - 2 and becomes 0. The sign is left to the caller.
  return exponent + magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// A returned 0 is ambiguous by itself, so taken tells a real 0 from a value that was not accepted.
// Floats are not accepted here, not even whole ones such as 450.0.
std::int64_t scalar_int(const json::Scalar& s, bool& taken) {
  taken = false;
  if (s.kind == json::Kind::Integer) {
    if (s.negative) {
      // The negative side reaches one further than the positive: magnitude 2^63 is accepted and
      // stands for -2^63.
      if (s.magnitude > kI64Max + 1) return 0;
      taken = true;
      // Negating in unsigned arithmetic keeps -2^63 free of signed overflow.
      return static_cast<std::int64_t>(std::uint64_t(0) - s.magnitude);
    }
    if (s.magnitude > kI64Max) return 0;
    taken = true;
    return static_cast<std::int64_t>(s.magnitude);
  }
  if (s.kind == json::Kind::String) {
    if (auto n = parse_decimal_int(s.text)) {
      taken = true;
      return *n;
    }
  }
  return 0;
}

// May return an infinity or a NaN, since parse_decimal_float accepts such texts; scalar_money
// filters them out. Integers beyond 2^53 may lose their low digits in the double.
std::optional<double> scalar_float(const json::Scalar& s) {
  switch (s.kind) {
    case json::Kind::Integer: {
      const double magnitude = static_cast<double>(s.magnitude);
      return s.negative ? -magnitude : magnitude;
    }
    case json::Kind::Float: return s.number;
    case json::Kind::String: return parse_decimal_float(s.text);
    default: return std::nullopt;
  }
}

// An amount: integers (and integer texts) exactly, other numbers rounded half away from zero.
std::optional<std::int64_t> scalar_money(const json::Scalar& s) {
  bool taken = false;
  // The exact path comes first, so that large whole amounts do not pass through a double and lose
  // digits.
  const std::int64_t whole = scalar_int(s, taken);
  if (taken) return whole;
  // An Integer that gets this far lies outside i64. Stopping it here keeps -2^63 - 1 from rounding
  // to the double -2^63 and passing the range test below.
  if (s.kind != json::Kind::Float && s.kind != json::Kind::String) return std::nullopt;
  const auto number = scalar_float(s);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // "450.00" gives 450, 450.5 gives 451 and -2.5 gives -3.
  const double rounded = std::round(*number);
  // -2^63 is the lowest i64; 2^63 is the first value past the highest.
  constexpr double kLimit = 9223372036854775808.0;
  // Tested before the cast, because converting a double outside the range of i64 is undefined
  // behaviour. The bounds are uneven on purpose: -2^63 fits, 2^63 does not.
  if (rounded < -kLimit || rounded >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

json::Scalar scalar_of(const nlohmann::json& value) {
  json::Scalar s;
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      s.kind = json::Kind::Integer;
      s.negative = n < 0;
      // Subtracting in unsigned arithmetic gives the magnitude of the lowest i64 too, where -n
      // would overflow.
      s.magnitude = n < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      s.kind = json::Kind::Integer;
      s.magnitude = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      s.kind = json::Kind::Float;
      s.number = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      s.kind = json::Kind::String;
      s.text = value.get<std::string>();
      break;
    default:
      s.kind = json::Kind::Null;  // everything else reads as nothing
  }
  return s;
}

// The next value as a scalar; arrays and objects are consumed whole and read as null.
Result<json::Scalar> take_lenient(json::Source& source) {
  // Peeks before taking, because an array or object has to be skipped whole; otherwise the source
  // would not stand at the next field.
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind == json::Kind::Array || *kind == json::Kind::Object) {
    auto skipped = source.skip();
    if (!skipped) return fail(std::move(skipped).error());
    return json::Scalar{};
  }
  return source.take_scalar();
}

}  // namespace

// Accepts one optional sign and then digits only, so " 42", "4.0" and "+-4" give none. Leading
// zeros are fine: "007" is 7.
std::optional<std::int64_t> parse_decimal_int(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  // The digit check above also proves that text is not empty, which front() relies on.
  std::int64_t out = 0;
  // from_chars takes "-" but not "+".
  const char* first = text.front() == '+' ? text.data() + 1 : text.data();
  auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), out);
  // Digits that exceed i64, such as "9223372036854775808", end here as none.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

// The sign is stripped first and put back at the end, so the branches between see an unsigned
// body. A second sign, as in "+-5", is refused by decimal_float_syntax.
std::optional<double> parse_decimal_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  double value = 0;
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (iequals(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (decimal_float_syntax(body)) {
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars leaves value unchanged when the result is out of range, so the infinity or zero
    // has to be worked out from the text.
    if (ec == std::errc::result_out_of_range) {
      value = out_of_range_value(body);
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::int64_t lenient_int(const nlohmann::json& value) {
  bool taken = false;
  return scalar_int(scalar_of(value), taken);
}

// Keeps the distinction that lenient_int drops: "0" gives 0, while null or "abc" gives none.
std::optional<std::int64_t> lenient_opt_int(const nlohmann::json& value) {
  bool taken = false;
  const std::int64_t n = scalar_int(scalar_of(value), taken);
  return taken ? std::optional(n) : std::nullopt;
}

std::optional<double> lenient_opt_float(const nlohmann::json& value) { return scalar_float(scalar_of(value)); }

std::int64_t lenient_money(const nlohmann::json& value) { return scalar_money(scalar_of(value)).value_or(0); }

std::optional<std::int64_t> lenient_opt_money(const nlohmann::json& value) { return scalar_money(scalar_of(value)); }

// An error here can only come from the source itself; an unusable value sets out to 0 and
// succeeds, so one odd amount does not fail the record.
Status read_lenient_money(json::Source& source, std::int64_t& out) {
  auto s = take_lenient(source);
  if (!s) return fail(std::move(s).error());
  out = scalar_money(*s).value_or(0);
  return {};
}

Status read_lenient_opt_money(json::Source& source, std::optional<std::int64_t>& out) {
  auto s = take_lenient(source);
  if (!s) return fail(std::move(s).error());
  out = scalar_money(*s);
  return {};
}

// Null clears out and succeeds. Booleans, arrays and objects are a type error, and a text or
// number that is no amount, such as "abc" or 1e30, is a value error.
Status read_money(json::Source& source, std::optional<std::int64_t>& out) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  // The kind is checked before anything is consumed, so the error is raised while the source still
  // stands at the offending value.
  if (*kind != json::Kind::Null && *kind != json::Kind::Integer && *kind != json::Kind::Float &&
      *kind != json::Kind::String) {
    return json::invalid_type(source, "an amount");
  }
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  if (s->kind == json::Kind::Null) {
    out.reset();
    return {};
  }
  out = scalar_money(*s);
  if (!out) return json::invalid_value(source, *s, "an amount");
  return {};
}

Status read_lenient_int(json::Source& source, std::int64_t& out) {
  auto s = take_lenient(source);
  if (!s) return fail(std::move(s).error());
  bool taken = false;
  out = scalar_int(*s, taken);
  return {};
}

// Writes out in both cases, so a value left from before does not survive an unusable field.
Status read_lenient_opt_int(json::Source& source, std::optional<std::int64_t>& out) {
  auto s = take_lenient(source);
  if (!s) return fail(std::move(s).error());
  bool taken = false;
  const std::int64_t n = scalar_int(*s, taken);
  out = taken ? std::optional(n) : std::nullopt;
  return {};
}

Status read_lenient_opt_float(json::Source& source, std::optional<double>& out) {
  auto s = take_lenient(source);
  if (!s) return fail(std::move(s).error());
  out = scalar_float(*s);
  return {};
}

}  // namespace tv::api
