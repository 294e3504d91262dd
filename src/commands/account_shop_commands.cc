/*
 * Answers the shop and account-list commands by calling the auth functions and encoding what they
 * return. Lists go through a cache codec chosen at registration, orders and checkout results
 * through their own JSON functions, and plain actions reply null. An order is followed by its
 * trade number: save_order replies with it, and the detail, checkout and cancel commands take it
 * back as "tradeNo".
 */
#include "panel/cache_codecs.h"
#include "app/dispatcher.h"
#include "auth/account_lists.h"
#include "auth/commerce.h"
#include "commands/account_commands.h"

namespace tv::commands {
namespace {

using app::Call;
using app::Reply;
using Json = app::ReplyJson;

// A list or record reply in the form of its cache codec, so a cache hit and a fetch answer alike.
template <class Codec, class T>
Reply value_reply(Result<T> value) {
  // The codec is named by the caller and T is deduced from the argument, so a codec that cannot
  // encode the fetched type fails to compile. The error is moved out before any value is touched.
  if (!value) return fail(std::move(value).error());
  return Codec::to_value(*value);
}

// The session commands' source file has a helper of the same name; the anonymous namespace keeps
// the two apart at link time.
Reply null_reply(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return Json(nullptr);
}

Reply save_order(Call& call) {
  auth::OrderRequest order;
  order.plan_id = call.args.required<std::int32_t>("planId");
  order.period = call.args.required<std::string>("period");
  // Without a coupon the optional stays empty, so "no coupon" remains distinct from an empty code.
  order.coupon_code = call.args.optional<std::string>("couponCode");
  auto trade_no = auth::save_order(order);
  if (!trade_no) return fail(std::move(trade_no).error());
  // The reply is the bare trade number as a JSON string, not an order record; the page asks
  // get_order_detail for the rest.
  return Json(*trade_no);
}

Reply get_order_detail(Call& call) {
  auto order = auth::get_order_detail(call.args.required<std::string>("tradeNo"));
  if (!order) return fail(std::move(order).error());
  return api::order_to_value(*order);
}

Reply checkout_order(Call& call) {
  auto trade_no = call.args.required<std::string>("tradeNo");
  // The payment method is a 32-bit integer, not a name. Both arguments are read before checkout
  // starts.
  auto method = call.args.required<std::int32_t>("method");
  auto result = auth::checkout_order(trade_no, method);
  if (!result) return fail(std::move(result).error());
  return auth::checkout_result_json(*result);
}

Reply check_coupon(Call& call) {
  auto plan_id = call.args.required<std::int32_t>("planId");
  auto code = call.args.required<std::string>("code");
  auto result = auth::check_coupon(plan_id, code);
  if (!result) return fail(std::move(result).error());
  // A returned coupon result is encoded as a successful reply; only an error from
  // auth::check_coupon becomes a failure.
  return auth::coupon_check_json(*result);
}

Reply redeem_gift_card(Call& call) {
  auto result = auth::redeem_gift_card(call.args.required<std::string>("code"));
  if (!result) return fail(std::move(result).error());
  return auth::gift_card_json(*result);
}

}  // namespace

void register_account_shop_commands(app::Dispatcher& d) {
  // Each list is paired with its codec here. A new list needs both a fetch function returning a
  // Result and a codec whose to_value accepts that type.
  d.add("fetch_plans", [](Call&) { return value_reply<api::PlansCodec>(auth::fetch_plans()); });
  d.add("fetch_orders", [](Call&) { return value_reply<api::OrdersCodec>(auth::fetch_orders()); });
  d.add("get_payment_methods",
        [](Call&) { return value_reply<api::PaymentMethodsCodec>(auth::get_payment_methods()); });
  d.add("get_traffic_log", [](Call&) { return value_reply<api::TrafficLogCodec>(auth::get_traffic_log()); });
  d.add("get_invite_info", [](Call&) { return value_reply<api::InviteCodec>(auth::get_invite_info()); });
  d.add("get_notices", [](Call&) { return value_reply<api::NoticesCodec>(auth::get_notices()); });
  // The page names the cache entry by its key; the key is passed on unchanged and
  // auth::invalidate_cache decides what it accepts.
  d.add("invalidate_cache",
        [](Call& call) { return null_reply(auth::invalidate_cache(call.args.required<std::string>("key"))); });
  d.add("save_order", save_order);
  d.add("get_order_detail", get_order_detail);
  d.add("checkout_order", checkout_order);
  d.add("cancel_order", [](Call& call) { return null_reply(auth::cancel_order(call.args.required<std::string>("tradeNo"))); });
  d.add("check_coupon", check_coupon);
  d.add("redeem_gift_card", redeem_gift_card);
  d.add("generate_invite_code", [](Call&) { return null_reply(auth::generate_invite_code()); });
}

}  // namespace tv::commands
