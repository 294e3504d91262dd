// InviteData: the user's invitation codes (InviteCode) and commission figures (InviteStat), read from the
// panel's reply by its own lenient rules and from the cached text strictly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/lenient.h"
#include "panel/panel_record.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

struct InviteCode {
  std::optional<std::int64_t> id;
  std::int64_t user_id = 0;
  std::string code;
  std::int64_t status = 0;
  std::optional<std::int64_t> pv;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const InviteCode&) const = default;
};

struct InviteStat {
  std::int64_t registered_users = 0;
  std::int64_t valid_commission = 0;
  std::int64_t pending_commission = 0;
  std::int64_t commission_rate = 0;
  std::int64_t available_commission = 0;

  bool operator==(const InviteStat&) const = default;
};

struct InviteData {
  std::vector<InviteCode> codes;
  InviteStat stat;

  bool operator==(const InviteData&) const = default;
};

inline auto json_record(json::RecordTag<InviteCode>) {
  using json::field;
  using C = InviteCode;
  return json::record<C>("InviteCode", field("id", &C::id, read_lenient_opt_int),
                         field("user_id", &C::user_id, read_lenient_int), field("code", &C::code),
                         field("status", &C::status, read_lenient_int).or_default(),
                         field("pv", &C::pv, read_lenient_opt_int),
                         field("created_at", &C::created_at, read_lenient_int).or_default(),
                         field("updated_at", &C::updated_at, read_lenient_int).or_default());
}

Status read_invite_code_object(json::Source& source, InviteCode& out);
Status read_invite_code_list(json::Source& source, std::vector<InviteCode>& out);
Status read_invite_stat_object(json::Source& source, InviteStat& out);

inline auto json_record(json::RecordTag<InviteStat>) {
  using json::field;
  using S = InviteStat;
  return json::record<S>("InviteStat", field("registered_users", &S::registered_users, read_lenient_int).or_default(),
                         field("valid_commission", &S::valid_commission, read_lenient_money).or_default(),
                         field("pending_commission", &S::pending_commission, read_lenient_money).or_default(),
                         field("commission_rate", &S::commission_rate, read_lenient_int).or_default(),
                         field("available_commission", &S::available_commission, read_lenient_money).or_default());
}

inline auto json_record(json::RecordTag<InviteData>) {
  using json::field;
  return json::record<InviteData>("InviteData", field("codes", &InviteData::codes, read_invite_code_list),
                                  field("stat", &InviteData::stat, read_invite_stat_object));
}

// The field index a JSON key of InviteCode names (exact match), or none.
std::optional<std::size_t> invite_code_field(std::string_view key);

Result<InviteCode> read_invite_code(const Json& value);
Result<InviteCode> read_invite_code(std::string_view text);
Result<InviteStat> read_invite_stat(std::string_view text);
Result<InviteData> read_invite_data(std::string_view text);

// The "data" of the panel's reply: codes when every element reads (else none at all), and the first five
// integers of the "stat" array (else zeros). Never fails.
InviteData invite_data_from_reply(const Json& data);

OrderedJson invite_data_to_value(const InviteData& data);
Result<std::string> write_invite_data(const InviteData& data);

}  // namespace tv::api
