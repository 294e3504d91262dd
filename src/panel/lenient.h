// Lenient readers for the panel's loosely typed fields (a number may come as a number, a numeric text or
// null), in two forms with the same rules: field readers for records read from text or parsed values, and
// plain functions on parsed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json_value.h"
#include "utils/lenient_bool.h"
#include "utils/result.h"

namespace tv::api {

// An integer within i64, or a text that is exactly one ("+42", "-7"); anything else gives 0.
std::int64_t lenient_int(const nlohmann::json& value);
// As lenient_int, but what it does not take gives none.
std::optional<std::int64_t> lenient_opt_int(const nlohmann::json& value);
// Any number, or a non-empty text in decimal floating-point syntax (inf, infinity and nan in any case
// too); anything else gives none.
std::optional<double> lenient_opt_float(const nlohmann::json& value);

// Money amounts (whole cents). Panels send them as integers, as numbers with a fraction (450.0) or as texts of
// either form ("450", "450.00"); each reads as its value, rounded to the nearest whole amount. Anything else,
// and a value beyond i64, gives 0 (none for the optional form).
std::int64_t lenient_money(const nlohmann::json& value);
std::optional<std::int64_t> lenient_opt_money(const nlohmann::json& value);

// The text rules alone, for callers that hold a text.
std::optional<std::int64_t> parse_decimal_int(std::string_view text);
std::optional<double> parse_decimal_float(std::string_view text);

// Field readers for json::field(...). They consume one value of any kind and fail only on malformed text.
Status read_lenient_int(json::Source& source, std::int64_t& out);
Status read_lenient_opt_int(json::Source& source, std::optional<std::int64_t>& out);
Status read_lenient_opt_float(json::Source& source, std::optional<double>& out);
Status read_lenient_money(json::Source& source, std::int64_t& out);
Status read_lenient_opt_money(json::Source& source, std::optional<std::int64_t>& out);
// Money in a record whose fields are otherwise strict: null gives none, a number or a numeric text its value as
// above, and any other kind fails the record as a strict field would.
Status read_money(json::Source& source, std::optional<std::int64_t>& out);
using tv::read_lenient_bool;
inline Status read_lenient_bool(json::Source& source, bool& out) { return json::read_lenient_flag(source, out); }

}  // namespace tv::api
