/*
 * Builds the User from two panel replies and converts it to and from JSON. The information record
 * is read as a whole by read_user_info and can fail; merge_user then picks single members out of
 * the raw subscription value, falling back to defaults. The finished User is laid out by
 * user_to_value, on which the text and the JSON value both rest.
 */
#include "panel/user.h"

#include <array>
#include <limits>

namespace tv::api {
namespace {

constexpr std::array<KeyAlias, 2> kInfoAliases = {KeyAlias{"u", "upload_traffic"}, KeyAlias{"d", "download_traffic"}};

Status read_info_object(json::Source& source, UserInfo& out) {
  AliasSource aliased(source, kInfoAliases);
  return read_object(aliased, out);
}

Status read_user_object(json::Source& source, User& out) { return read_object(source, out); }

// Gives null for a missing key as well as for a value that is no object, so the strict readers
// need one check. The pointer leads into object and is valid only as long as that lives.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON integer within i64 only; no texts.
std::optional<std::int64_t> strict_int(const Json* value) {
  if (!value) return std::nullopt;
  // is_number_integer is also true for unsigned numbers, hence the second test; those need the
  // range check below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // 9223372036854775807 is still accepted, while one more gives none instead of wrapping to a
    // negative number.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> strict_text(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> plan_name(const Json* plan) {
  if (!plan || !plan->is_object()) return std::nullopt;
  // The entire plan is read for its name alone, so a misfit in another field also leaves the name
  // empty.
  auto read = read_value_with<SubscribePlan>(*plan, [](json::Source& s, SubscribePlan& out) { return read_object(s, out); });
  if (!read) return std::nullopt;
  return read->name;
}

}  // namespace

Status read_banned_flag(json::Source& source, bool& out) {
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  // The kind is checked before the scalar is taken, so a text such as "1" is refused here.
  if (*kind != json::Kind::Bool && *kind != json::Kind::Integer) return json::invalid_type(source, "a boolean or an integer");
  auto s = source.take_scalar();
  if (!s) return fail(std::move(s).error());
  // Any integer other than 0 counts as banned, so 2 reads as true.
  out = s->kind == json::Kind::Bool ? s->boolean : s->magnitude != 0;
  return {};
}

Result<UserInfo> read_user_info(const Json& value) { return read_value_with<UserInfo>(value, read_info_object); }

// Traffic, expiry, email and the subscription fields come from the subscription, even where info
// holds its own; plan id, balances, uuid and the banned flag come from info. A transfer_enable of
// "100" as text gives 0, not 100.
User merge_user(const Json& subscription, const UserInfo& info) {
  User user;
  user.email = strict_text(member(subscription, "email")).value_or("");
  user.transfer_enable = strict_int(member(subscription, "transfer_enable")).value_or(0);
  user.upload_traffic = strict_int(member(subscription, "u")).value_or(0);
  user.download_traffic = strict_int(member(subscription, "d")).value_or(0);
  user.expired_at = strict_int(member(subscription, "expired_at"));
  user.plan_id = info.plan_id;
  user.balance = info.balance;
  user.commission_balance = info.commission_balance;
  user.uuid = info.uuid;
  user.banned = info.banned;
  user.subscribe_token = strict_text(member(subscription, "token"));
  user.subscribe_url = strict_text(member(subscription, "subscribe_url"));
  user.reset_day = strict_int(member(subscription, "reset_day"));
  user.plan_name = plan_name(member(subscription, "plan"));
  return user;
}

OrderedJson user_to_value(const User& u) {
  return OrderedJson{{"email", u.email},
                     {"transfer_enable", u.transfer_enable},
                     {"upload_traffic", u.upload_traffic},
                     {"download_traffic", u.download_traffic},
                     {"expired_at", or_null(u.expired_at)},
                     {"plan_id", or_null(u.plan_id)},
                     {"balance", or_null(u.balance)},
                     {"commission_balance", or_null(u.commission_balance)},
                     {"uuid", u.uuid},
                     {"banned", u.banned},
                     {"subscribe_token", or_null(u.subscribe_token)},
                     {"subscribe_url", or_null(u.subscribe_url)},
                     {"reset_day", or_null(u.reset_day)},
                     {"plan_name", or_null(u.plan_name)}};
}

Result<std::string> write_user(const User& user) { return dump_strict(user_to_value(user)); }

// Goes through the text because user_to_value yields an OrderedJson and the caller needs a Json.
// The parse gets only what write_user has just produced.
Result<Json> user_to_json(const User& user) {
  auto text = write_user(user);
  if (!text) return fail(std::move(text).error());
  return Json::parse(*text);
}

Result<User> read_user(std::string_view text) { return read_text_with<User>(text, read_user_object); }

}  // namespace tv::api
