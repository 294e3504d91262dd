/*
 * Checks how the panel's records are read from replies and from stored text, and how they are
 * written back. The same data comes in two forms, a parsed JSON value and raw text, which mostly
 * have to give the same values but differ on repeated keys. The lenient readers for integers,
 * floats, flags and money have tests of their own, and the record tests show which fields use them
 * and which are strict. Several writer tests compare the exact text, so key order and the nulls of
 * empty fields are part of what is kept. The tests share helpers and case types but no state.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "panel/invite.h"
#include "panel/lenient.h"
#include "panel/notice.h"
#include "panel/order.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"
#include "panel/user.h"
#include "utils/json_reader.h"

namespace tv::api {
namespace {

using J = nlohmann::json;

// --- lenient readers ---------------------------------------------------------------------------------------

struct IntCase {
  // Kept as text because each case is fed both to the parser and to the readers that work on text
  // directly.
  std::string text;  // one JSON value
  // None stands for a value that cannot be used: the optional readers then give none, the plain
  // ones 0. The money tests use the same type with their own rules.
  std::optional<std::int64_t> expected;
};

class LenientIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(LenientIntTest, BothFormsAndBothReadersAgree) {
  const auto& c = GetParam();
  const J value = J::parse(c.text);
  EXPECT_EQ(lenient_int(value), c.expected.value_or(0)) << c.text;
  EXPECT_EQ(lenient_opt_int(value), c.expected) << c.text;

  tv::json::TextSource text(c.text);
  // No case expects -1, nor 99 further down, so a reader that reports success without writing its
  // output is caught.
  std::int64_t plain = -1;
  // The call succeeds for unusable values such as {} or true as well. Leniency shows in the value,
  // not in the return.
  ASSERT_TRUE(read_lenient_int(text, plain)) << c.text;
  EXPECT_EQ(plain, c.expected.value_or(0)) << c.text;
  // The first source has been read to its end, so the second reader needs its own.
  tv::json::TextSource text2(c.text);
  std::optional<std::int64_t> opt = 99;
  ASSERT_TRUE(read_lenient_opt_int(text2, opt)) << c.text;
  EXPECT_EQ(opt, c.expected) << c.text;
}

// A text counts only if all of it is an integer, with a sign allowed: "+42" reads, " 42" and "4 2"
// do not. A number written with a fraction is refused even when it is whole, so 5.0 gives none.
// Both ends of the 64-bit range are read exactly, and one past the maximum gives none instead of
// wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientIntTest,
    ::testing::Values(IntCase{"42", 42}, IntCase{R"("42")", 42}, IntCase{R"("+42")", 42}, IntCase{R"("-7")", -7},
                      IntCase{"0", 0}, IntCase{R"("0")", 0}, IntCase{"4.2", std::nullopt},
                      IntCase{"5.0", std::nullopt}, IntCase{R"("4.2")", std::nullopt},
                      IntCase{R"(" 42")", std::nullopt}, IntCase{R"("")", std::nullopt},
                      IntCase{"null", std::nullopt}, IntCase{"true", std::nullopt}, IntCase{"{}", std::nullopt},
                      IntCase{"[1,2]", std::nullopt}, IntCase{"9223372036854775808", std::nullopt},
                      IntCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IntCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IntCase{R"("9223372036854775808")", std::nullopt}, IntCase{R"("4 2")", std::nullopt}));

TEST(LenientFloat, NumbersAndDecimalTexts) {
  EXPECT_EQ(lenient_opt_float(J(2.5)), 2.5);
  EXPECT_EQ(lenient_opt_float(J("2.5")), 2.5);
  EXPECT_EQ(lenient_opt_float(J(3)), 3.0);
  EXPECT_EQ(lenient_opt_float(J("-1e3")), -1000.0);
  // Digits may be left out on one side of the point, so ".5" and "+1." are both read.
  EXPECT_EQ(lenient_opt_float(J(".5")), 0.5);
  EXPECT_EQ(lenient_opt_float(J("+1.")), 1.0);
  EXPECT_EQ(lenient_opt_float(J("")), std::nullopt);
  EXPECT_EQ(lenient_opt_float(J(nullptr)), std::nullopt);
  EXPECT_EQ(lenient_opt_float(J(true)), std::nullopt);
  EXPECT_EQ(lenient_opt_float(J(" 2.5")), std::nullopt);
  EXPECT_EQ(lenient_opt_float(J("2,5")), std::nullopt);
  EXPECT_EQ(lenient_opt_float(J("0x10")), std::nullopt);
  // Texts for infinity and NaN are accepted, so a caller can receive a value that is not finite.
  // JSON has no way to write one, which is why the writers tested below put null.
  EXPECT_TRUE(std::isinf(*lenient_opt_float(J("inf"))));
  EXPECT_TRUE(std::isinf(*lenient_opt_float(J("-Infinity"))));
  EXPECT_TRUE(std::isnan(*lenient_opt_float(J("NaN"))));
  // A number too large for a double becomes infinity and one too small becomes 0; neither is
  // treated as unreadable.
  EXPECT_TRUE(std::isinf(*lenient_opt_float(J("1e400"))));
  EXPECT_EQ(lenient_opt_float(J("1e-400")), 0.0);
}

TEST(LenientBool, SharedRule) {
  // True, a nonzero integer and the texts "YES" and "1" count as yes. 1.0 is no, because it is not
  // written as an integer, and a leading space is not trimmed from a text.
  for (const char* yes : {R"("YES")", R"("1")", "2", "-1", "true"}) EXPECT_TRUE(read_lenient_bool(J::parse(yes))) << yes;
  for (const char* no : {R"("on")", R"(" yes")", "0", "1.0", "null"}) EXPECT_FALSE(read_lenient_bool(J::parse(no))) << no;
}

// --- Plan ----------------------------------------------------------------------------------------------------

TEST(PlanRecord, ReadsLenientlyAndRefusesWrongKinds) {
  // Values of the wrong kind in lenient fields do not fail the plan. The keys price and Name are
  // unknown and are skipped whatever they hold; since case matters, Name is not a second name. A
  // renew of 0.5 is not an integer and reads as false.
  auto plan = read_plan(J::parse(R"({"id":"3","name":"P","show":"YES","month_price":"1990","quarter_price":19.9,
      "year_price":"","sort":null,"price":[1],"Name":"x","renew":0.5,"content":null})"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->id, 3);
  EXPECT_TRUE(plan->show);
  EXPECT_FALSE(plan->renew);
  EXPECT_EQ(plan->month_price, 1990);
  EXPECT_EQ(plan->quarter_price, 20);  // money reads as its value, rounded to whole cents
  EXPECT_EQ(plan->year_price, std::nullopt);
  EXPECT_EQ(plan->content, std::nullopt);

  // A key that is there with an unusable value gives id 0; only the absent key is an error.
  EXPECT_EQ(read_plan(J::parse(R"({"id":null,"name":"P"})"))->id, 0);
  EXPECT_EQ(read_plan(J::parse(R"({"id":"abc","name":"P"})"))->id, 0);
  EXPECT_EQ(read_plan(J::parse(R"({"name":"P"})")).error(), "missing field `id`");
  // The name is strict: neither null nor a number will do, and a key in another case does not
  // stand in for it.
  EXPECT_FALSE(read_plan(J::parse(R"({"id":1,"name":null})")));
  EXPECT_FALSE(read_plan(J::parse(R"({"id":1,"name":5})")));
  EXPECT_FALSE(read_plan(J::parse(R"({"id":1,"Name":"P"})")));
  // An array is not read by position here, unlike an entry of the traffic log.
  EXPECT_FALSE(read_plan(J::parse(R"([1,2,3,"P"])")));
  // The index is the key's place in the written order, counted from 0: id is 0, name is 3 and
  // month_price is 8. A key in another case is not found.
  EXPECT_EQ(plan_field("month_price"), 8u);
  EXPECT_EQ(plan_field("Month_price"), std::nullopt);
}

TEST(PlanRecord, RepeatedKeyCountsLastInRepliesAndFailsInStoredText) {
  const std::string text = R"({"id":1,"name":"P","sort":1,"sort":2})";
  // A parsed object holds one value for a key, so the parser has already settled on the last sort,
  // 2, before read_plan sees it. Reading the text directly meets both keys and can refuse the
  // second.
  auto reply = tv::json::parse(text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(read_plan(*reply)->sort, 2);
  // The explicit string_view picks the overload that reads text. A JSON value can also be built
  // from a string, and then the text would be one JSON string, not a plan.
  auto stored = read_plan(std::string_view(text));
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("duplicate field `sort`"), std::string::npos);
}

TEST(PlanRecord, WritesAllKeysAndReadsBack) {
  Plan plan;
  plan.id = 7;
  plan.name = "Basic";
  auto text = write_plan(plan);
  ASSERT_TRUE(text);
  // The order of the keys is fixed, and an empty optional is written as null instead of being left
  // out.
  EXPECT_EQ(*text,
            R"({"id":7,"group_id":0,"transfer_enable":0,"name":"Basic","show":false,"sort":null,"renew":false,)"
            R"("content":null,"month_price":null,"quarter_price":null,"half_year_price":null,"year_price":null,)"
            R"("two_year_price":null,"three_year_price":null,"onetime_price":null,"reset_price":null,)"
            R"("reset_traffic_method":null,"device_limit":null,"speed_limit":null,"capacity_limit":null,)"
            R"("created_at":0,"updated_at":0})");
  EXPECT_EQ(read_plan(std::string_view(*text)).value(), plan);
  auto list = write_plans({plan, plan});
  EXPECT_EQ(read_plans(*list)->size(), 2u);
}

// --- OrderDetail ---------------------------------------------------------------------------------------------

J order_with(J extra) {
  // A small order that reads without error. Keys in extra replace those here or are added to them.
  // An argument of {} arrives as null, not as an object, and the check is needed because update
  // throws on that.
  J order = {{"plan_id", 1}, {"type", 1}, {"period", "month_price"}, {"trade_no", "T1"}, {"total_amount", 1500}};
  if (extra.is_object()) order.update(extra);
  return order;
}

TEST(OrderRecord, SurplusOrderIds) {
  struct Case {
    J value;
    std::optional<std::vector<std::int64_t>> expected;
  };
  // None and an empty list are different results. An empty array gives none, while [null] gives an
  // empty list, because its one element was dropped. Of ["12", 13, "ab", 1.5, null, true] only 12
  // and 13 remain, and a text that looks like a list is not parsed.
  const std::vector<Case> cases = {
      {J::array(), std::nullopt},
      {J::parse(R"(["12", 13, "ab", 1.5, null, true])"), std::vector<std::int64_t>{12, 13}},
      {J("[1,2]"), std::nullopt},
      {J::parse("[null]"), std::vector<std::int64_t>{}},
      {J(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    auto order = read_order_detail_inline(order_with({{"surplus_order_ids", c.value}}));
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(order->surplus_order_ids, c.expected) << c.value.dump();
  }
  // An empty list is written as [] and reads back as none.
  OrderDetail empty = *read_order_detail_inline(order_with({{"surplus_order_ids", {nullptr}}}));
  // The inner {nullptr} above builds [null], which reads as an empty list. This order therefore
  // does not come back equal after being written and read.
  const std::string text = write_orders({empty});
  EXPECT_NE(text.find(R"("surplus_order_ids":[])"), std::string::npos);
  EXPECT_EQ((*read_order_detail(text))[0].surplus_order_ids, std::nullopt);
}

TEST(OrderRecord, FieldRules) {
  EXPECT_EQ(read_order_detail_inline(order_with({{"total_amount", "1500"}}))->total_amount, 1500);
  EXPECT_EQ(read_order_detail_inline(order_with({{"total_amount", nullptr}}))->total_amount, 0);
  // A half is rounded away from zero, so 12.5 becomes 13. An amount that cannot be read becomes 0,
  // since the field has no way to say none.
  EXPECT_EQ(read_order_detail_inline(order_with({{"total_amount", 12.5}}))->total_amount, 13);
  EXPECT_EQ(read_order_detail_inline(order_with({{"total_amount", "abc"}}))->total_amount, 0);
  J missing = order_with({});
  // Leniency covers a bad value but not an absent key.
  missing.erase("total_amount");
  EXPECT_EQ(read_order_detail_inline(missing).error(), "missing field `total_amount`");

  auto defaults = read_order_detail_inline(order_with({}));
  ASSERT_TRUE(defaults);
  // These two may be absent and then read as 0, unlike total_amount.
  EXPECT_EQ(defaults->status, 0);
  EXPECT_EQ(defaults->created_at, 0);
  // The order's id is optional, so an unusable value gives none here, where a plan's id would
  // become 0. A number above the 64-bit maximum is treated the same way.
  for (const J& id : {J(""), J("ab"), J(true), J::object()}) {
    EXPECT_EQ(read_order_detail_inline(order_with({{"id", id}}))->id, std::nullopt) << id.dump();
  }
  EXPECT_EQ(read_order_detail_inline(order_with({{"id", "-7"}}))->id, -7);
  EXPECT_EQ(read_order_detail_inline(order_with({{"id", J::parse("9223372036854775808")}}))->id, std::nullopt);
  // Text fields are strict about their kind. Null is fine for callback_no, which is optional, but
  // not for trade_no.
  EXPECT_FALSE(read_order_detail_inline(order_with({{"callback_no", 5}})));
  EXPECT_EQ(read_order_detail_inline(order_with({{"callback_no", nullptr}}))->callback_no, std::nullopt);
  EXPECT_FALSE(read_order_detail_inline(order_with({{"trade_no", nullptr}})));
  EXPECT_FALSE(read_order_detail_inline(order_with({{"trade_no", 5}})));
  EXPECT_EQ(read_order_detail_inline(order_with({{"plan", nullptr}}))->plan, std::nullopt);
  // The plan inside follows the plan's own rules: this one has no name, and that fails the whole
  // order. An unknown key does no harm.
  EXPECT_FALSE(read_order_detail_inline(order_with({{"plan", {{"id", 1}}}})));
  EXPECT_TRUE(read_order_detail_inline(order_with({{"unknown", {1, 2}}})));
  EXPECT_FALSE(read_order_detail_inline(J::array()));
  auto dup = read_order_detail(R"([{"id":1,"id":2,"plan_id":1,"type":1,"period":"p","trade_no":"t","total_amount":1}])");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `id`"), std::string::npos);
}

TEST(OrderRecord, WritesAll26KeysAndReadsBack) {
  OrderDetail order = *read_order_detail_inline(
      order_with({{"plan", {{"id", 2}, {"name", "Pro"}, {"month_price", "3000"}}}, {"paid_at", 5}}));
  // The nested plan counts as one key, and fields the order leaves empty are counted too because
  // they are written as null.
  EXPECT_EQ(order_to_value(order).size(), 26u);
  const std::string two = write_orders({order, order});
  // None of the values contains a space, so a space could come only from the layout. Stored lists
  // are written compactly.
  EXPECT_EQ(two.find(' '), std::string::npos);
  EXPECT_NE(two.find("},{"), std::string::npos);
  auto back = read_order_detail(two);
  ASSERT_TRUE(back) << back.error();
  // Comparing the second element also shows that the reader gets past the first order and its
  // nested plan.
  EXPECT_EQ((*back)[1], order);
  EXPECT_EQ((*back)[1].plan->month_price, 3000);
  EXPECT_EQ(write_orders({}), "[]");
}

// --- money ---------------------------------------------------------------------------------------------------

class LenientMoneyTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(LenientMoneyTest, BothFormsAndAllReadersAgree) {
  const auto& c = GetParam();
  const J value = J::parse(c.text);
  // Money takes the same two shapes as the integers, plain with 0 for an unusable value and
  // optional with none, but accepts fractions.
  EXPECT_EQ(lenient_money(value), c.expected.value_or(0)) << c.text;
  EXPECT_EQ(lenient_opt_money(value), c.expected) << c.text;

  tv::json::TextSource text(c.text);
  std::int64_t plain = -1;
  ASSERT_TRUE(read_lenient_money(text, plain)) << c.text;
  EXPECT_EQ(plain, c.expected.value_or(0)) << c.text;
  tv::json::TextSource text2(c.text);
  std::optional<std::int64_t> opt = 99;
  ASSERT_TRUE(read_lenient_opt_money(text2, opt)) << c.text;
  EXPECT_EQ(opt, c.expected) << c.text;

  // The strict form takes the same amounts, gives none for null and fails on everything else.
  tv::json::TextSource text3(c.text);
  std::optional<std::int64_t> strict = 99;
  const bool read = static_cast<bool>(read_money(text3, strict));
  // Null has to be told apart: there none is a proper answer of the strict reader, while in the
  // other cases an expected none means that the read must fail.
  if (c.text == "null") {
    EXPECT_TRUE(read);
    EXPECT_EQ(strict, std::nullopt);
  } else {
    EXPECT_EQ(read, c.expected.has_value()) << c.text;
    if (read) EXPECT_EQ(strict, c.expected) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LenientMoneyTest,
    ::testing::Values(IntCase{"450", 450}, IntCase{"450.0", 450}, IntCase{R"("450")", 450},
                      IntCase{R"("450.00")", 450}, IntCase{R"("+450.0")", 450}, IntCase{"4.5e2", 450},
                      IntCase{"19.9", 20}, IntCase{R"("19.9")", 20}, IntCase{"4.5", 5}, IntCase{"-4.5", -5},
                      IntCase{"0.0", 0}, IntCase{R"("-7")", -7}, IntCase{R"("")", std::nullopt},
                      IntCase{R"(" 450")", std::nullopt}, IntCase{R"("450 yuan")", std::nullopt},
                      IntCase{R"("inf")", std::nullopt}, IntCase{R"("NaN")", std::nullopt},
                      IntCase{"null", std::nullopt}, IntCase{"true", std::nullopt}, IntCase{"[450]", std::nullopt},
                      IntCase{"{}", std::nullopt},
                      IntCase{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IntCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IntCase{"9223372036854775808", std::nullopt}, IntCase{"1e19", std::nullopt},
                      IntCase{R"("-1e19")", std::nullopt}));

// Every money field of every record, in the reply form and in the stored text, reads 450.0 and "450" as 450.
TEST(MoneyFields, ReadAsTheirValueInEveryRecord) {
  using Getter = std::function<std::optional<std::int64_t>(const J& amount)>;
  // Each builder makes a getter for one field: it reads the amount in both forms, checks that they
  // agree and returns the value found in the written record. Going through the writer lets a field
  // be picked by its key instead of by a struct member. A failed read returns none, which then
  // differs from the expected 450 and is reported with the field's name.
  auto plan = [](const char* key) -> Getter {
    return [key](const J& amount) -> std::optional<std::int64_t> {
      J value = {{"id", 1}, {"name", "P"}, {key, amount}};
      auto from_reply = read_plan(value);
      auto from_text = read_plans("[" + value.dump() + "]");
      if (!from_reply || !from_text) return std::nullopt;
      const J written = J::parse(*write_plan(*from_reply));
      EXPECT_EQ(J::parse(*write_plan((*from_text)[0]))[key], written[key]);
      return written[key].is_null() ? std::nullopt : std::optional(written[key].get<std::int64_t>());
    };
  };
  auto order = [](const char* key) -> Getter {
    return [key](const J& amount) -> std::optional<std::int64_t> {
      // For total_amount the amount replaces the one order_with puts in, so the key is not
      // repeated in the text.
      const J value = order_with({{key, amount}});
      auto from_reply = read_order_detail_inline(value);
      auto from_text = read_order_detail("[" + value.dump() + "]");
      if (!from_reply || !from_text) return std::nullopt;
      const J written = J(order_to_value(*from_reply));
      EXPECT_EQ(J(order_to_value((*from_text)[0]))[key], written[key]);
      return written[key].is_null() ? std::nullopt : std::optional(written[key].get<std::int64_t>());
    };
  };
  // A reply gives stat as an array by position and the stored text gives it by name, so the getter
  // needs both. Positions 1, 2 and 4 are money; 0 and 3 are the count and the rate.
  auto invite = [](std::size_t index, const char* key) -> Getter {
    return [index, key](const J& amount) -> std::optional<std::int64_t> {
      J stat = {1, 0, 0, 4, 0};
      stat[index] = amount;
      const J written = J(invite_data_to_value(invite_data_from_reply({{"stat", stat}})))["stat"];
      // The stored stat may leave out the other keys, so one key is enough here.
      auto stored = read_invite_stat(J{{key, amount}}.dump());
      if (!stored) return std::nullopt;
      EXPECT_EQ(J(invite_data_to_value(InviteData{{}, *stored}))["stat"][key], written[key]);
      // No check for null is needed: the amounts in stat are plain integers and an unusable one is
      // 0.
      return written[key].get<std::int64_t>();
    };
  };
  auto user = [](const char* key) -> Getter {
    return [key](const J& amount) -> std::optional<std::int64_t> {
      auto info = read_user_info(J{{"email", "e"}, {"transfer_enable", 1}, {key, amount}});
      auto stored = read_user(J{{"email", "e"}, {key, amount}}.dump());
      if (!info || !stored) return std::nullopt;
      // The balances reach the user from the info reply by way of merge_user, so an empty
      // subscription object is enough.
      const J merged = J(user_to_value(merge_user(J::object(), *info)));
      EXPECT_EQ(J(user_to_value(*stored))[key], merged[key]);
      return merged[key].is_null() ? std::nullopt : std::optional(merged[key].get<std::int64_t>());
    };
  };
  // A payment method has this one money field, so the getter needs no key and compares the struct
  // member directly. The writer takes a list, hence the list of one.
  auto fee = [](const J& amount) -> std::optional<std::int64_t> {
    auto method = read_payment_method(J{{"id", 1}, {"name", "Card"}, {"payment", "S"}, {"handling_fee_fixed", amount}});
    if (!method) return std::nullopt;
    auto back = read_payment_methods(*write_payment_method({*method}));
    EXPECT_TRUE(back && (*back)[0].handling_fee_fixed == method->handling_fee_fixed);
    return method->handling_fee_fixed;
  };
  const std::vector<std::pair<std::string, Getter>> fields = {
      {"plan month_price", plan("month_price")},         {"plan quarter_price", plan("quarter_price")},
      {"plan half_year_price", plan("half_year_price")}, {"plan year_price", plan("year_price")},
      {"plan two_year_price", plan("two_year_price")},   {"plan three_year_price", plan("three_year_price")},
      {"plan onetime_price", plan("onetime_price")},     {"plan reset_price", plan("reset_price")},
      {"order total_amount", order("total_amount")},     {"order handling_amount", order("handling_amount")},
      {"order discount_amount", order("discount_amount")}, {"order surplus_amount", order("surplus_amount")},
      {"order refund_amount", order("refund_amount")},   {"order balance_amount", order("balance_amount")},
      {"order commission_balance", order("commission_balance")},
      {"order actual_commission_balance", order("actual_commission_balance")},
      {"invite valid_commission", invite(1, "valid_commission")},
      {"invite pending_commission", invite(2, "pending_commission")},
      {"invite available_commission", invite(4, "available_commission")},
      {"user balance", user("balance")},                 {"user commission_balance", user("commission_balance")},
      {"payment handling_fee_fixed", fee},
  };
  for (const auto& [name, read] : fields) {
    // The first four forms are exactly 450. 449.6 is there for the rounding: a reader that cut the
    // fraction off would give 449.
    for (const J& amount : {J(450), J(450.0), J("450"), J("450.00"), J(449.6)}) {
      EXPECT_EQ(read(amount), 450) << name << " " << amount.dump();
    }
  }
}

TEST(MoneyFields, ThePlanOfTheSubscriptionReplyKeepsItsNameWithFractionalPrices) {
  // The merged user loses its plan name when the plan cannot be read, so a price of 1990.0 or
  // "19900" must not make that read fail.
  const J plan = {{"id", 1}, {"name", "Basic"}, {"transfer_enable", 10}, {"month_price", 1990.0}, {"year_price", "19900"}};
  EXPECT_EQ(merge_user(J{{"plan", plan}}, UserInfo{}).plan_name, "Basic");
}

// --- PaymentMethod -------------------------------------------------------------------------------------------

TEST(PaymentMethodRecord, FeesAndFlags) {
  auto read = [](J extra) {
    J m = {{"id", 1}, {"name", "Card"}, {"payment", "Stripe"}};
    if (extra.is_object()) m.update(extra);
    return read_payment_method(m);
  };
  // The percentage keeps its fraction and may come as a number or as text. The fixed fee is money,
  // so 1.5 becomes 2.
  EXPECT_EQ(read({{"handling_fee_percent", 2.5}})->handling_fee_percent, 2.5);
  EXPECT_EQ(read({{"handling_fee_percent", 3}})->handling_fee_percent, 3.0);
  EXPECT_EQ(read({{"handling_fee_percent", "2.5"}})->handling_fee_percent, 2.5);
  // These mean that no percentage is given. They neither fail the method nor turn into 0.
  for (const J& none : {J(""), J(nullptr), J(true)}) {
    EXPECT_EQ(read({{"handling_fee_percent", none}})->handling_fee_percent, std::nullopt);
  }
  EXPECT_EQ(read({{"handling_fee_fixed", "100"}})->handling_fee_fixed, 100);
  EXPECT_EQ(read({{"handling_fee_fixed", 1.5}})->handling_fee_fixed, 2);
  EXPECT_EQ(read({{"handling_fee_fixed", "x"}})->handling_fee_fixed, std::nullopt);
  EXPECT_TRUE(read({{"enable", "1"}})->enable);
  EXPECT_TRUE(read({{"enable", 1}})->enable);
  // An absent flag reads as off.
  EXPECT_FALSE(read({})->enable);
  EXPECT_FALSE(read({{"name", 5}}));
  EXPECT_EQ(read({{"icon", nullptr}})->icon, std::nullopt);

  // An infinite percentage is accepted on reading but written as null, so it does not survive
  // being stored.
  auto inf = read({{"handling_fee_percent", "inf"}});
  EXPECT_EQ(*write_payment_method({*inf}),
            R"([{"id":1,"name":"Card","payment":"Stripe","icon":null,"handling_fee_percent":null,)"
            R"("handling_fee_fixed":null,"sort":null,"enable":false}])");
  EXPECT_EQ(*write_payment_method({}), "[]");
  auto back = read_payment_methods(*write_payment_method({*read({{"handling_fee_percent", "2.5"}})}));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].handling_fee_percent, 2.5);
}

// --- Invitations ---------------------------------------------------------------------------------------------

TEST(InviteRecord, ReplyIsReadLeniently) {
  for (const J& data : {J(nullptr), J::array(), J::object()}) {
    EXPECT_EQ(invite_data_from_reply(data), InviteData{}) << data.dump();
  }
  // With four elements the whole stat falls back to zeros; the four are not used.
  EXPECT_EQ(invite_data_from_reply({{"stat", {1, 2, 3, 4}}}).stat, InviteStat{});
  // The count takes no text, so "5" gives 0, while 1.5 in a money position becomes 2. The sixth
  // element is ignored.
  const auto stat = invite_data_from_reply({{"stat", J::parse(R"(["5", 1.5, 3, 4, 5, 6])")}}).stat;
  EXPECT_EQ(stat, (InviteStat{0, 2, 3, 4, 5}));
  // The count and the rate stay whole JSON integers.
  EXPECT_EQ(invite_data_from_reply({{"stat", J::parse(R"([2.0, 1, 2, 10.0, 3])")}}).stat, (InviteStat{0, 1, 2, 0, 3}));

  // A null id becomes none, and the numbers may come as text.
  const J good = {{"user_id", 1}, {"code", "A"}, {"id", nullptr}, {"pv", "12"}, {"status", "1"}};
  auto data = invite_data_from_reply({{"codes", {good}}, {"stat", {1, 2, 3, 4, 5}}});
  ASSERT_EQ(data.codes.size(), 1u);
  EXPECT_EQ(data.codes[0].id, std::nullopt);
  EXPECT_EQ(data.codes[0].pv, 12);
  EXPECT_EQ(data.codes[0].status, 1);
  // One code without its code text empties the list of codes. The stat is read apart from it and
  // keeps its values.
  auto broken = invite_data_from_reply({{"codes", {good, {{"user_id", 1}}}}, {"stat", {1, 2, 3, 4, 5}}});
  EXPECT_TRUE(broken.codes.empty());
  EXPECT_EQ(broken.stat.registered_users, 1);
}

TEST(InviteRecord, StoredTextRoundTrips) {
  InviteData data{{InviteCode{std::nullopt, 1, "A", 0, 3, 10, 11}}, InviteStat{1, 2, 3, 4, 5}};
  auto text = write_invite_data(data);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"codes":[{"id":null,"user_id":1,"code":"A","status":0,"pv":3,"created_at":10,"updated_at":11}],)"
                   R"("stat":{"registered_users":1,"valid_commission":2,"pending_commission":3,"commission_rate":4,)"
                   R"("available_commission":5}})");
  EXPECT_EQ(read_invite_data(*text).value(), data);
  // Stored text is stricter than a reply: without stat it fails, where a reply would be filled
  // with zeros.
  EXPECT_FALSE(read_invite_data(R"({"codes":[]})"));
  // Like plan_field, this gives the key's place in the written order, counted from 0.
  EXPECT_EQ(invite_code_field("pv"), 4u);
}

// --- Notice --------------------------------------------------------------------------------------------------

TEST(NoticeRecord, FieldRules) {
  // Wraps the record in a list of one, because notices are read as a list, and passes the error on
  // so that a refused notice can be tested too.
  auto one = [](J extra) -> Result<Notice> {
    J n = {{"id", 1}, {"title", "T"}, {"content", "C"}};
    if (extra.is_object()) n.update(extra);
    auto list = read_notices(J::array({n}));
    if (!list) return fail(list.error());
    return (*list)[0];
  };
  EXPECT_EQ(one({{"id", "42"}})->id, 42);
  // The key is there but its value is no integer, so the id becomes 0. A notice without the key is
  // refused, as the last read_notices check on a reply shows.
  for (const J& zero : {J(4.2), J(nullptr), J("4 2")}) EXPECT_EQ(one({{"id", zero}})->id, 0);
  EXPECT_TRUE(one({{"show", "YES"}})->show);
  EXPECT_TRUE(one({{"show", 2}})->show);
  EXPECT_FALSE(one({{"show", 1.0}})->show);
  // Elements that are not text are dropped one by one. An empty array, or anything that is not an
  // array, gives none.
  EXPECT_EQ(one({{"tags", {"a", 1, "b"}}})->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(one({{"tags", J::array()}})->tags, std::nullopt);
  EXPECT_EQ(one({{"tags", "a"}})->tags, std::nullopt);
  EXPECT_FALSE(one({{"img_url", 5}}));
  EXPECT_EQ(one({{"img_url", nullptr}})->img_url, std::nullopt);
  EXPECT_FALSE(one({{"title", nullptr}}));
  EXPECT_FALSE(read_notices(J::array({{{"title", "T"}, {"content", "C"}}})));

  // The empty tags were read as none, so they are written as null, not as [].
  auto written = write_notices({*one({{"tags", J::array()}, {"show", 1}})});
  EXPECT_EQ(*written, R"([{"id":1,"title":"T","content":"C","tags":null,"img_url":null,"show":true,"created_at":0,"updated_at":0}])");
  EXPECT_EQ(read_notices(std::string_view(*written))->size(), 1u);
}

// --- TrafficLog ----------------------------------------------------------------------------------------------

TEST(TrafficLogRecord, KeysAliasesAndPositions) {
  // Four shapes of entry in one list: log_at as a second name for record_at with numbers as text,
  // values that cannot be used, an entry with a single key, and an array read by position.
  auto logs = read_traffic_logs(J::parse(R"([{"log_at":5,"u":"12345","rate":"1.5"},{"u":1.5,"rate":""},
      {"rate":2},[1,2,100,200]])"));
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_EQ((*logs)[0].record_at, 5);
  EXPECT_EQ((*logs)[0].u, 12345);
  EXPECT_EQ((*logs)[0].rate, 1.5);
  EXPECT_EQ((*logs)[1].u, 0);
  EXPECT_EQ((*logs)[1].rate, std::nullopt);
  EXPECT_EQ((*logs)[2].rate, 2.0);
  // The positions follow the written order, so the four numbers are id, user_id, u and d. The
  // other fields keep their defaults.
  EXPECT_EQ((*logs)[3], (TrafficLog{1, 2, 100, 200}));

  // Both names fill the same field, so together they count as a repeat. This holds in the parsed
  // form too, where the two keys differ, and in either order.
  EXPECT_FALSE(read_traffic_logs(J::parse(R"([{"record_at":1,"log_at":2}])")));
  // An entry has ten fields, so an eleventh element has no place and the read fails.
  EXPECT_FALSE(read_traffic_logs(J::parse("[[1,2,3,4,5,6,7,8,9,10,11]]")));
  EXPECT_FALSE(read_traffic_logs(J::parse("[null]")));
  EXPECT_FALSE(read_traffic_logs(J(nullptr)));
  EXPECT_FALSE(read_traffic_logs(std::string_view(R"([{"log_at":1,"record_at":2}])")));
  // Both names map to one field, and a key that is not known exactly, down to its case, maps to
  // Skip.
  EXPECT_EQ(traffic_log_field("log_at"), TrafficLogField::RecordAt);
  EXPECT_EQ(traffic_log_field("Log_at"), TrafficLogField::Skip);
}

TEST(TrafficLogRecord, Writes) {
  EXPECT_EQ(*write_traffic_log({}), "[]");
  EXPECT_EQ(*write_traffic_log({TrafficLog{}}),
            R"([{"id":null,"user_id":0,"u":0,"d":0,"node_id":null,"rate":null,"server_rate":null,"record_at":0,)"
            R"("created_at":0,"updated_at":0}])");
  TrafficLog odd;
  // NaN is written as null, and the finite rate next to it is unaffected.
  odd.rate = std::numeric_limits<double>::quiet_NaN();
  odd.server_rate = 1.25;
  const std::string text = *write_traffic_log({odd});
  EXPECT_NE(text.find(R"("rate":null,"server_rate":1.25)"), std::string::npos);
}

// --- User ----------------------------------------------------------------------------------------------------

TEST(UserRecord, WritesNullsAndReadsBack) {
  User user;
  user.email = "a@b.c";
  const std::string text = *write_user(user);
  // A plain text field that is empty is written as "", an empty optional as null.
  EXPECT_EQ(text, R"({"email":"a@b.c","transfer_enable":0,"upload_traffic":0,"download_traffic":0,"expired_at":null,)"
                  R"("plan_id":null,"balance":null,"commission_balance":null,"uuid":"","banned":false,)"
                  R"("subscribe_token":null,"subscribe_url":null,"reset_day":null,"plan_name":null})");
  EXPECT_EQ(read_user(text).value(), user);
  // Stored text accepts the number as text, which the info reply does not. The email is required
  // in both.
  EXPECT_EQ(read_user(R"({"email":"x","transfer_enable":"12"})")->transfer_enable, 12);
  EXPECT_FALSE(read_user(R"({"transfer_enable":1})"));
}

TEST(UserRecord, UserInfoIsStrictWithTwoNamesForTraffic) {
  const J base = {{"email", "e"}, {"transfer_enable", 1}};
  auto with = [&](J extra) {
    // Each case changes its own copy, so base stays as it is for the next one.
    J v = base;
    v.update(extra);
    return read_user_info(v);
  };
  EXPECT_EQ(with({{"u", 5}})->upload_traffic, 5);
  // Both keys name the uploaded traffic, so a reply that has the two of them is refused instead of
  // one winning.
  EXPECT_FALSE(with({{"u", 5}, {"upload_traffic", 6}}));
  EXPECT_FALSE(with({{"banned", nullptr}}));
  // The flag may be a number, and 2 counts as yes, but null is refused.
  EXPECT_TRUE(with({{"banned", 2}})->banned);
  EXPECT_FALSE(with({{"transfer_enable", "1"}}));
  EXPECT_FALSE(read_user_info(J{{"transfer_enable", 1}}));
  EXPECT_FALSE(read_user_info(J::array({"e", 1})));
}

TEST(UserRecord, MergeTakesEachFieldFromItsReply) {
  UserInfo info;
  info.email = "info@x";
  info.plan_id = 4;
  info.uuid = "U";
  info.banned = true;
  info.upload_traffic = 99;
  User from_null = merge_user(J(nullptr), info);
  // With no subscription reply the email and the traffic stay at their defaults, although info
  // holds both: there is no falling back from one reply to the other. The plan id and the ban come
  // from info in either case.
  EXPECT_EQ(from_null.email, "");
  EXPECT_EQ(from_null.upload_traffic, 0);
  EXPECT_EQ(from_null.plan_id, 4);
  EXPECT_TRUE(from_null.banned);
  EXPECT_EQ(from_null.plan_name, std::nullopt);

  const J plan = {{"id", 1}, {"name", "Basic"}, {"transfer_enable", 10}};
  // The two replies disagree on purpose-built values: plan_id is 9 here and 4 in info, uuid is S
  // against U, and the upload is 7 against 99. The result therefore shows which reply each field
  // was taken from.
  const J sub = {{"email", "s@x"}, {"transfer_enable", "1073741824"}, {"u", 7}, {"plan_id", 9}, {"uuid", "S"},
                    {"plan", plan}, {"token", "tok"}, {"reset_day", 1.0}};
  User user = merge_user(sub, info);
  EXPECT_EQ(user.email, "s@x");
  // The subscription reply is read strictly, but one bad field does not fail the merge: the size
  // given as text becomes 0, and the reset day of 1.0, not written as an integer, becomes none.
  EXPECT_EQ(user.transfer_enable, 0);
  EXPECT_EQ(user.upload_traffic, 7);
  EXPECT_EQ(user.plan_id, 4);
  EXPECT_EQ(user.uuid, "U");
  EXPECT_EQ(user.subscribe_token, "tok");
  EXPECT_EQ(user.reset_day, std::nullopt);
  EXPECT_EQ(user.plan_name, "Basic");
  // A plan that cannot be read costs the user only the plan name. The cases are an absent id, an
  // id above the largest signed 32-bit number (2147483647), and prices that are not amounts.
  for (const J& bad : {J{{"name", "B"}, {"transfer_enable", 1}}, J{{"id", 3000000000}, {"name", "B"}, {"transfer_enable", 1}},
                          J{{"id", 1}, {"name", "B"}, {"transfer_enable", 1}, {"month_price", "abc"}},
                          J{{"id", 1}, {"name", "B"}, {"transfer_enable", 1}, {"month_price", true}}}) {
    J s = sub;
    s["plan"] = bad;
    EXPECT_EQ(merge_user(s, info).plan_name, std::nullopt) << bad.dump();
  }
}

}  // namespace
}  // namespace tv::api
