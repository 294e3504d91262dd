/*
 * Converts invite data between the panel's reply, the cached JSON text and the InviteData record.
 * The two inputs are treated differently: a panel reply is read leniently, with defaults for parts
 * that do not fit, while cached text goes through readers that return an error. Writing builds one
 * JSON value, which serves both the page's event and the cached text.
 */
#include "panel/invite.h"

#include <array>
#include <limits>

namespace tv::api {
namespace {

// The position of a name is the number invite_code_field returns, so "status" gives 3; reordering
// the names changes those numbers.
constexpr std::array<std::string_view, 7> kCodeKeys = {"id", "user_id", "code", "status", "pv", "created_at",
                                                       "updated_at"};

Status read_data_object(json::Source& source, InviteData& out) { return read_object(source, out); }

// Only a JSON integer within i64 counts; fractions, texts and the rest give 0.
std::int64_t stat_figure(const Json& value) {
  // is_number_integer is also true for unsigned values, so these are excluded here and get their
  // own range check below. 9223372036854775807 passes it; one more gives 0.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  }
  return 0;
}

std::vector<InviteCode> codes_from_reply(const Json& data) {
  // The contains test must come before the lookup, because operator[] on a const Json with a
  // missing key is undefined.
  if (!data.is_object() || !data.contains("codes") || !data["codes"].is_array()) return {};
  std::vector<InviteCode> codes;
  for (const auto& item : data["codes"]) {
    auto code = read_invite_code(item);
    // One unreadable code empties the whole list, so the result is either complete or empty, never
    // partial.
    if (!code) return {};
    codes.push_back(std::move(code).value());
  }
  return codes;
}

InviteStat stat_from_reply(const Json& data) {
  if (!data.is_object() || !data.contains("stat")) return {};
  const Json& stat = data["stat"];
  // The figures are known only by position, so a shorter array gives the default InviteStat rather
  // than a partly filled one; elements after the fifth are ignored.
  if (!stat.is_array() || stat.size() < 5) return {};
  // The three commissions are money and read as such; the count and the rate stay whole JSON integers.
  return InviteStat{stat_figure(stat[0]), lenient_money(stat[1]), lenient_money(stat[2]), stat_figure(stat[3]),
                    lenient_money(stat[4])};
}

}  // namespace

Status read_invite_code_object(json::Source& source, InviteCode& out) { return read_object(source, out); }
Status read_invite_stat_object(json::Source& source, InviteStat& out) { return read_object(source, out); }
Status read_invite_code_list(json::Source& source, std::vector<InviteCode>& out) {
  return read_list<InviteCode>(source, out);
}

std::optional<std::size_t> invite_code_field(std::string_view key) {
  for (std::size_t i = 0; i < kCodeKeys.size(); ++i) {
    if (kCodeKeys[i] == key) return i;
  }
  return std::nullopt;
}

// Takes an already parsed value, as codes_from_reply has for each item; the overload below parses
// text first.
Result<InviteCode> read_invite_code(const Json& value) {
  return read_value_with<InviteCode>(value, read_invite_code_object);
}
Result<InviteCode> read_invite_code(std::string_view text) {
  return read_text_with<InviteCode>(text, read_invite_code_object);
}
Result<InviteStat> read_invite_stat(std::string_view text) {
  return read_text_with<InviteStat>(text, read_invite_stat_object);
}
Result<InviteData> read_invite_data(std::string_view text) { return read_text_with<InviteData>(text, read_data_object); }

// The two halves are read independently: a broken code list still leaves the statistics, and the
// other way round.
InviteData invite_data_from_reply(const Json& data) { return InviteData{codes_from_reply(data), stat_from_reply(data)}; }

OrderedJson invite_data_to_value(const InviteData& data) {
  // Starts as an explicit array because a default JSON value is null, and an empty list has to be
  // written as [].
  OrderedJson codes = OrderedJson::array();
  for (const auto& c : data.codes) {
    codes.push_back(OrderedJson{{"id", or_null(c.id)},
                                {"user_id", c.user_id},
                                {"code", c.code},
                                {"status", c.status},
                                {"pv", or_null(c.pv)},
                                {"created_at", c.created_at},
                                {"updated_at", c.updated_at}});
  }
  const InviteStat& s = data.stat;
  return OrderedJson{{"codes", std::move(codes)},
                     {"stat",
                      {{"registered_users", s.registered_users},
                       {"valid_commission", s.valid_commission},
                       {"pending_commission", s.pending_commission},
                       {"commission_rate", s.commission_rate},
                       {"available_commission", s.available_commission}}}};
}

// A failure here reaches ApiCache::set or set_if, which logs it and stores nothing.
Result<std::string> write_invite_data(const InviteData& data) { return dump_strict(invite_data_to_value(data)); }

}  // namespace tv::api
