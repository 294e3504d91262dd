// The signed-in user: User (what the page receives), the panel's UserInfo record and the plan of the
// subscription reply (SubscribePlan), with their readers and User's JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/lenient.h"
#include "panel/panel_record.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

struct User {
  std::string email;
  std::int64_t transfer_enable = 0;
  std::int64_t upload_traffic = 0;
  std::int64_t download_traffic = 0;
  std::optional<std::int64_t> expired_at;
  std::optional<std::int64_t> plan_id;
  std::optional<std::int64_t> balance;
  std::optional<std::int64_t> commission_balance;
  std::string uuid;
  bool banned = false;
  std::optional<std::string> subscribe_token;
  std::optional<std::string> subscribe_url;
  std::optional<std::int64_t> reset_day;
  std::optional<std::string> plan_name;

  bool operator==(const User&) const = default;
};

// The panel's /user/info record, read strictly; "u" and "d" stand for the two traffic fields.
struct UserInfo {
  std::string email;
  std::int64_t transfer_enable = 0;
  std::int64_t upload_traffic = 0;
  std::int64_t download_traffic = 0;
  std::optional<std::int64_t> expired_at;
  std::optional<std::int64_t> plan_id;
  std::optional<std::int64_t> balance;
  std::optional<std::int64_t> commission_balance;
  std::string uuid;
  bool banned = false;
  std::optional<std::string> token;
  std::optional<std::string> subscribe_url;
  std::optional<std::int64_t> reset_day;

  bool operator==(const UserInfo&) const = default;
};

// The plan inside the subscription reply, read strictly; only its name reaches the User.
struct SubscribePlan {
  std::int32_t id = 0;
  std::string name;
  std::int64_t transfer_enable = 0;
  std::optional<std::int64_t> month_price;
  std::optional<std::int64_t> quarter_price;
  std::optional<std::int64_t> half_year_price;
  std::optional<std::int64_t> year_price;
  std::optional<std::int64_t> two_year_price;
  std::optional<std::int64_t> three_year_price;
  std::optional<std::int64_t> onetime_price;
  std::optional<std::int64_t> reset_price;
  std::optional<std::int32_t> device_limit;
  std::optional<std::int32_t> speed_limit;
  std::optional<std::string> content;

  bool operator==(const SubscribePlan&) const = default;
};

// true/false, or an integer (true unless 0); everything else fails.
Status read_banned_flag(json::Source& source, bool& out);

inline auto json_record(json::RecordTag<User>) {
  using json::field;
  return json::record<User>(
      "User", field("email", &User::email),
      field("transfer_enable", &User::transfer_enable, read_lenient_int).or_default(),
      field("upload_traffic", &User::upload_traffic, read_lenient_int).or_default(),
      field("download_traffic", &User::download_traffic, read_lenient_int).or_default(),
      field("expired_at", &User::expired_at, read_lenient_opt_int), field("plan_id", &User::plan_id, read_lenient_opt_int),
      field("balance", &User::balance, read_lenient_opt_money),
      field("commission_balance", &User::commission_balance, read_lenient_opt_money),
      field("uuid", &User::uuid).or_default(), field("banned", &User::banned, read_lenient_bool).or_default(),
      field("subscribe_token", &User::subscribe_token), field("subscribe_url", &User::subscribe_url),
      field("reset_day", &User::reset_day, read_lenient_opt_int), field("plan_name", &User::plan_name));
}

inline auto json_record(json::RecordTag<UserInfo>) {
  using json::field;
  using U = UserInfo;
  return json::record<U>("UserInfo", field("email", &U::email), field("transfer_enable", &U::transfer_enable),
                         field("upload_traffic", &U::upload_traffic).or_default(),
                         field("download_traffic", &U::download_traffic).or_default(),
                         field("expired_at", &U::expired_at), field("plan_id", &U::plan_id),
                         field("balance", &U::balance, read_money),
                         field("commission_balance", &U::commission_balance, read_money),
                         field("uuid", &U::uuid).or_default(), field("banned", &U::banned, read_banned_flag).or_default(),
                         field("token", &U::token), field("subscribe_url", &U::subscribe_url),
                         field("reset_day", &U::reset_day));
}

inline auto json_record(json::RecordTag<SubscribePlan>) {
  using json::field;
  using P = SubscribePlan;
  return json::record<P>("SubscribePlan", field("id", &P::id), field("name", &P::name),
                         field("transfer_enable", &P::transfer_enable), field("month_price", &P::month_price, read_money),
                         field("quarter_price", &P::quarter_price, read_money), field("half_year_price", &P::half_year_price, read_money),
                         field("year_price", &P::year_price, read_money), field("two_year_price", &P::two_year_price, read_money),
                         field("three_year_price", &P::three_year_price, read_money), field("onetime_price", &P::onetime_price, read_money),
                         field("reset_price", &P::reset_price, read_money), field("device_limit", &P::device_limit),
                         field("speed_limit", &P::speed_limit), field("content", &P::content));
}

// The "data" of /user/info; anything but an object fails.
Result<UserInfo> read_user_info(const Json& value);
// The "data" of /user/getSubscribe, merged with the user information into a User. Nothing here fails: a
// field of another kind reads as its default and a plan that does not read leaves plan_name none.
User merge_user(const Json& subscription, const UserInfo& info);

// User as compact JSON text, all 14 keys in field order, none as null.
OrderedJson user_to_value(const User& user);
Result<std::string> write_user(const User& user);
// The page's reply value (a JSON value); fails when a text cannot be written.
Result<Json> user_to_json(const User& user);
// The reverse of write_user, with lenient numbers and flags.
Result<User> read_user(std::string_view text);

}  // namespace tv::api
