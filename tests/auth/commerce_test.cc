/*
 * Tests the calls that handle orders, coupons, gift cards and invitation codes against a test
 * panel. Each test sets the panel's answers by script or state, makes the calls, and checks the
 * result, the logged request and the effect on session, cache or log file. An ordinary refusal
 * gives the panel's message or a text of the call's own, while a dead sign-in gives an E4005
 * record and ends the session. Refused coupons and gift cards differ from the other calls: they
 * return a successful result whose fields carry the refusal.
 */
#include "auth/commerce.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "auth/account_env.h"
#include "remote/panel_http.h"
#include "support/log_capture.h"

namespace tv::auth {
namespace {

using test::AccountEnv;
using test::json;

class Commerce : public ::testing::Test {
 protected:
  Commerce() { env.sign_in(); }

  // Every commerce request answers `status` and `body`.
  void answer_all(int status, const std::string& body) {
    // The method is a wildcard because the routes differ: order detail and invitation codes are
    // requested with GET, a gift card with POST. One script therefore covers all seven calls.
    json routes = json::array();
    for (const char* path : {"/user/order/save", "/user/order/detail", "/user/order/checkout", "/user/order/cancel",
                             "/user/coupon/check", "/user/redeemgiftcard", "/user/invite/save"}) {
      routes.push_back({{"path", AccountEnv::api(path)}, {"method", "*"}, {"status", status}, {"body", body}});
    }
    env.panel.script(routes);
  }

  AccountEnv env;
};

TEST_F(Commerce, AnOrderGoesFromCreationThroughCheckoutToCancellation) {
  // Nothing is scripted in this test: the panel keeps the order itself, so the trade number
  // returned here links the detail, checkout and cancel calls that follow.
  auto trade_no = save_order({3, "month_price", std::nullopt});
  ASSERT_TRUE(trade_no) << trade_no.error();
  EXPECT_EQ(*trade_no, "20261217001");

  auto order = get_order_detail(*trade_no);
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(order->trade_no, *trade_no);
  EXPECT_EQ(order->plan_id, 3);
  EXPECT_EQ(order->period, "month_price");
  EXPECT_EQ(order->total_amount, 1500);

  auto checkout = checkout_order(*trade_no, 2);
  ASSERT_TRUE(checkout) << checkout.error();
  EXPECT_EQ(checkout_result_json(*checkout).dump(),
            R"({"payment_type":"redirect","data":")" + env.panel.url("/pay/page/20261217001") +
                R"(?session=cs_20261217001&sign=sig20261217001"})");

  ASSERT_TRUE(cancel_order(*trade_no));
  // The first cancel changed the order's state in the panel, so the same call now fails with the
  // panel's own message.
  EXPECT_EQ(cancel_order(*trade_no).error(), "只可以取消待支付订单");
  // Once it is no longer pending the panel says no payment is needed.
  EXPECT_EQ(checkout_result_json(*checkout_order(*trade_no, 2)).dump(), R"({"payment_type":null,"data":null})");

  // These three calls send a JSON body and so carry a content type. Order detail is checked apart
  // below because it is a GET with neither.
  for (const char* path : {"/user/order/save", "/user/order/checkout", "/user/order/cancel"}) {
    for (const auto& request : env.requests(path)) {
      EXPECT_EQ(request["headers"]["authorization"], test::kAuthData);
      EXPECT_EQ(request["headers"]["content-type"], "application/json; charset=utf-8");
    }
  }
  // Bodies are compared as text, so the key order counts: the keys come out alphabetically. With
  // no coupon in the order, the coupon_code key is left out altogether rather than sent as null.
  EXPECT_EQ(env.requests("/user/order/save")[0]["body"], R"({"period":"month_price","plan_id":3})");
  EXPECT_EQ(env.requests("/user/order/checkout")[0]["body"], R"({"method":2,"trade_no":"20261217001"})");
  EXPECT_EQ(env.requests("/user/order/cancel")[0]["body"], R"({"trade_no":"20261217001"})");
  json detail = env.requests("/user/order/detail")[0];
  EXPECT_EQ(detail["method"], "GET");
  EXPECT_EQ(detail["body"], "");
  EXPECT_FALSE(detail["headers"].contains("content-type"));
}

TEST_F(Commerce, TheCouponCodeIsSentOnlyWhenGiven) {
  // What decides is whether the optional holds a value, not what the text is; compare the order
  // saved with std::nullopt in the test above, whose body has no coupon_code.
  ASSERT_TRUE(save_order({1, "year_price", ""}));
  ASSERT_TRUE(save_order({1, "year_price", "SAVE10"}));
  json logged = env.requests("/user/order/save");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["body"], R"({"coupon_code":"","period":"year_price","plan_id":1})");
  EXPECT_EQ(logged[1]["body"], R"({"coupon_code":"SAVE10","period":"year_price","plan_id":1})");
}

TEST_F(Commerce, TheTradeNumberIsEncodedInTheQuery) {
  // Only the query sent matters here, so a scripted refusal is enough and the result is dropped.
  env.panel.script({{"path", AccountEnv::api("/user/order/detail")}, {"status", 400}, {"body", R"({"message":"x"})"}});
  (void)get_order_detail("12&trade_no=34 5");
  // The ampersand becomes %26, the equals sign %3D and the space %20, so the input stays one
  // value. Unencoded, it would add a second trade_no parameter to the query.
  EXPECT_EQ(env.requests("/user/order/detail")[0]["query"], "trade_no=12%26trade_no%3D34%205");
}

TEST_F(Commerce, RefusalsGiveThePanelMessageOrTheFallback) {
  // One answer from the panel and the text each of five calls must give for it. Coupon checks and
  // gift cards have no column, as their refusals come back in the result and are compared
  // separately in the loop.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string save, detail, checkout, cancel, invite;
  };
  const std::vector<Case> cases = {
      {"no message", 400, R"({"errors":1})", "创建订单失败", "获取订单详情失败", "结算失败", "取消订单失败", "生成邀请码失败"},
      {"a message", 422, R"({"message":"不行"})", "不行", "不行", "不行", "不行", "不行"},
      // Nothing the user types can succeed where the panel gives no reason.
      {"an empty message", 400, R"({"message":""})", "服务暂时不可用，请稍后重试", "服务暂时不可用，请稍后重试",
       "服务暂时不可用，请稍后重试", "服务暂时不可用，请稍后重试", "服务暂时不可用，请稍后重试"},
      {"a 403 of another kind", 403, R"({"message":"无权"})", "无权", "无权", "无权", "无权", "无权"},
      {"a 401 without JSON", 401, "<html>401</html>", "创建订单失败", "获取订单详情失败", "结算失败", "取消订单失败",
       "生成邀请码失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_all(c.status, c.body);
    EXPECT_EQ(save_order({1, "month_price", std::nullopt}).error(), c.save);
    EXPECT_EQ(get_order_detail("1").error(), c.detail);
    EXPECT_EQ(checkout_order("1", 1).error(), c.checkout);
    EXPECT_EQ(cancel_order("1").error(), c.cancel);
    EXPECT_EQ(generate_invite_code().error(), c.invite);
    // With a message in the body, empty or not, coupon and gift card give the same text as
    // save_order, so c.save serves for them too. Without one, each falls back to its own text: "no
    // message" gives 优惠券无效 for the coupon and 兑换失败 for the card.
    const bool has_message = c.body.find("message") != std::string::npos;
    auto coupon = check_coupon(1, "X");
    // The result itself must be a success: a refused coupon is an answer to the question asked,
    // and the reason sits in its error field.
    ASSERT_TRUE(coupon);
    EXPECT_FALSE(coupon->valid);
    EXPECT_EQ(coupon->error, has_message ? c.save : "优惠券无效");
    auto card = redeem_gift_card("G");
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->success);
    EXPECT_EQ(card->error, has_message ? c.save : "兑换失败");
  }
  // None of the five answers ends the session, not even the 401, whose body is HTML and not JSON.
  // The check after the loop covers all of them at once.
  EXPECT_TRUE(env.stored());
  EXPECT_TRUE(env.app->events("session_expired").empty());
}

// The panel's refusal of a dead sign-in (401 with JSON, or its 403 with "未登录或登陆已过期") ends the session on
// every commerce call as on the read routes: the cache is emptied, the sign-in removed, "session_expired"
// emitted, and the failure is the E4005 record.
TEST_F(Commerce, ADeadSignInEndsTheSessionOnEveryCall) {
  using Call = std::function<std::string()>;
  // Coupon and gift card are read through error() here like the rest: a dead sign-in is a failure
  // of the call, not a refusal inside its result.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"save_order", [] { return save_order({1, "month_price", std::nullopt}).error(); }},
      {"get_order_detail", [] { return get_order_detail("1").error(); }},
      {"checkout_order", [] { return checkout_order("1", 1).error(); }},
      {"cancel_order", [] { return cancel_order("1").error(); }},
      {"check_coupon", [] { return check_coupon(1, "X").error(); }},
      {"redeem_gift_card", [] { return redeem_gift_card("G").error(); }},
      {"generate_invite_code", [] { return generate_invite_code().error(); }},
  };
  for (const int status : {401, 403}) {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(status));
      // Every pass starts from a reset panel and a new sign-in, because the pass before it removed
      // the stored one. Events are not assumed to start at zero, so the count before the call is
      // taken and one more is expected.
      env.panel.reset();
      env.sign_in();
      const auto before = env.app->events("session_expired").size();
      // The panel itself refuses the request here: the stored authorization is replaced by one it
      // does not know, and expired_status chooses which of the two refusals it gives.
      env.panel.set_state({{"shapes", {{"expired_status", status}}}});
      (void)state::app_data_store().update(
          [](state::EncryptedAppData& data) { data.credentials->auth_data = "Bearer gone"; });
      // A marker entry that none of the seven calls has to do with; its absence afterwards shows
      // that the cache was cleared.
      api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Plans), "[]");
      const std::string failure = call();
      EXPECT_TRUE(failure.starts_with(R"({"code":"E4005")")) << failure;
      EXPECT_EQ(env.app->events("session_expired").size(), before + 1);
      EXPECT_FALSE(env.stored()) << "the refused sign-in is removed";
      EXPECT_FALSE(api::api_cache().get_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
    }
  }
}

TEST_F(Commerce, SuccessStatusesWithOddData) {
  // One 200 body is given to both save_order and checkout_order, since the two read the same data
  // field by different rules. The flags say whether save and checkout must hold a value or a
  // failure text.
  struct Case {
    const char* name;
    std::string body;
    std::string save;  // the trade number, or the failure
    bool saved;
    std::string checkout;  // the result JSON, or the failure
    bool checked_out;
  };
  // An order is saved only when data is a text, which becomes the trade number. Checkout looks at
  // type as well: a text with type 0 is a QR code, and with type 1, no type or a type that is
  // itself a text it is a redirect. For example {"type":2,"data":true} fails as a saved order, yet
  // at checkout it means a charged card.
  const std::vector<Case> cases = {
      {"data a number", R"({"data":5})", "创建订单失败", false, "结算失败", false},
      {"data true with a message", R"({"data":true,"message":"m"})", "m", false, "m", false},
      {"a text, type 0", R"({"type":0,"data":"https://pay/qr"})", "https://pay/qr", true,
       R"({"payment_type":"qrcode","data":"https://pay/qr"})", true},
      {"a text, type 1", R"({"type":1,"data":"u"})", "u", true, R"({"payment_type":"redirect","data":"u"})", true},
      {"a text, no type", R"({"data":"u"})", "u", true, R"({"payment_type":"redirect","data":"u"})", true},
      {"a text, type a text", R"({"type":"0","data":"u"})", "u", true, R"({"payment_type":"redirect","data":"u"})", true},
      {"paid already", R"({"type":-1,"data":true})", "创建订单失败", false, R"({"payment_type":null,"data":null})", true},
      {"no data", R"({"type":1})", "创建订单失败", false, "结算失败", false},
      {"a card charged at once", R"({"type":2,"data":true})", "创建订单失败", false,
       R"({"payment_type":"charged","data":null})", true},
      {"a card not charged", R"({"type":2,"data":false})", "创建订单失败", false, "结算失败", false},
      {"a type the client cannot pay with", R"({"type":3,"data":{"intent":"x"}})", "创建订单失败", false,
       R"({"payment_type":"unsupported","data":null})", true},
      {"another unknown type", R"({"type":9,"data":true})", "创建订单失败", false,
       R"({"payment_type":"unsupported","data":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_all(200, c.body);
    auto saved = save_order({1, "month_price", std::nullopt});
    EXPECT_EQ(saved.ok(), c.saved);
    EXPECT_EQ(saved ? *saved : saved.error(), c.save);
    auto checkout = checkout_order("1", 1);
    EXPECT_EQ(checkout.ok(), c.checked_out);
    EXPECT_EQ(checkout ? checkout_result_json(*checkout).dump() : checkout.error(), c.checkout);
    // Unlike the two calls above, these go by the status alone, so even the bodies without usable
    // data count as done.
    EXPECT_TRUE(cancel_order("1")) << "any 2xx cancels";
    EXPECT_TRUE(generate_invite_code()) << "any 2xx creates a code";
  }
}

TEST_F(Commerce, OrderDetailNeedsAnOrderRecord) {
  // A success status is not enough: data must be a record with the fields an order needs. In the
  // second body only the trade number is left out, and the error has to name it.
  for (const auto& [body, reason] : std::vector<std::pair<std::string, std::string>>{
           {R"({"data":null})", ""}, {R"({"data":{"plan_id":1,"type":1,"period":"m","total_amount":1}})", "trade_no"}}) {
    answer_all(200, body);
    auto order = get_order_detail("1");
    ASSERT_FALSE(order);
    EXPECT_TRUE(order.error().starts_with("解析订单详情失败: ")) << order.error();
    EXPECT_NE(order.error().find(reason), std::string::npos) << order.error();
  }
}

// At an error status a body that is not JSON (a proxy's or framework's HTML page) gives the text for that
// status, never the decoder's; only a success that is not JSON is a decoding failure.
TEST_F(Commerce, BodiesThatAreNotJsonSpeakByTheirStatusAndMissingPanelsAreRequestErrors) {
  answer_all(500, "<html>oops</html>");
  EXPECT_EQ(save_order({1, "m", std::nullopt}).error(), "创建订单失败");
  EXPECT_EQ(get_order_detail("1").error(), "获取订单详情失败");
  EXPECT_EQ(checkout_order("1", 1).error(), "结算失败");
  EXPECT_EQ(cancel_order("1").error(), "取消订单失败");
  EXPECT_EQ(generate_invite_code().error(), "生成邀请码失败");
  // The refusal in JSON form keeps every key and sets the unknown ones to null, so the caller can
  // rely on the same shape for valid and refused coupons.
  EXPECT_EQ(coupon_check_json(*check_coupon(1, "X")).dump(),
            R"({"valid":false,"name":null,"type":null,"value":null,"error":"优惠券无效"})");
  EXPECT_EQ(gift_card_json(*redeem_gift_card("G")).dump(),
            R"({"success":false,"type":null,"value":null,"error":"兑换失败"})");
  // A route the panel does not have can never succeed: the service is unavailable, whatever its page says.
  answer_all(404, "<html>oops</html>");
  const std::string unavailable = "服务暂时不可用，请稍后重试";
  EXPECT_EQ(save_order({1, "m", std::nullopt}).error(), unavailable);
  EXPECT_EQ(get_order_detail("1").error(), unavailable);
  EXPECT_EQ(checkout_order("1", 1).error(), unavailable);
  EXPECT_EQ(cancel_order("1").error(), unavailable);
  EXPECT_EQ(generate_invite_code().error(), unavailable);
  EXPECT_EQ(check_coupon(1, "X")->error, unavailable);
  EXPECT_EQ(redeem_gift_card("G")->error, unavailable);
  for (const char* body : {"", "<html>portal</html>"}) {
    answer_all(200, body);
    // The list makes all seven calls before the first check. Coupon and gift card fail outright
    // here: a 200 that cannot be decoded tells nothing about the code, so it is not reported as a
    // refused one.
    for (auto failure : {save_order({1, "m", std::nullopt}).error(), get_order_detail("1").error(),
                         checkout_order("1", 1).error(), cancel_order("1").error(), check_coupon(1, "X").error(),
                         redeem_gift_card("G").error(), generate_invite_code().error()}) {
      EXPECT_TRUE(failure.starts_with("error decoding response body: ")) << failure;
    }
  }

  // Nothing listens on this port, so the connection fails and no status arrives. The coupon check
  // must then be a failure, not a result with valid set to false.
  api::set_api_endpoint("http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()), test::kApiPath);
  EXPECT_FALSE(check_coupon(1, "X"));
}

// A panel without the gift-card route answers 404: JSON to a request that asks for it (every panel request
// does), an HTML page otherwise. Either way the redemption is refused with no decoder text.
TEST_F(Commerce, AMissingGiftCardRouteIsARefusal) {
  // The panel's own answer for a route it lacks is used first; the HTML page is scripted further
  // down. The accept header checked below is what asks for JSON.
  env.panel.set_state({{"shapes", {{"missing_routes", {"/user/redeemgiftcard"}}}}});
  auto card = redeem_gift_card("GIFT-1");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(gift_card_json(*card).dump(),
            R"({"success":false,"type":null,"value":null,"error":"服务暂时不可用，请稍后重试"})");
  ASSERT_EQ(env.requests("/user/redeemgiftcard").size(), 1u);
  EXPECT_EQ(env.requests("/user/redeemgiftcard")[0]["headers"]["accept"], "application/json");

  env.panel.script({{"path", AccountEnv::api("/user/redeemgiftcard")}, {"method", "POST"}, {"status", 404},
                    {"body", "<!DOCTYPE html><html><title>Not Found</title></html>"}, {"content_type", "text/html"}});
  card = redeem_gift_card("GIFT-1");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->error, "服务暂时不可用，请稍后重试");
  EXPECT_FALSE(card->success);

  // Many panels answer their missing routes with an empty message.
  env.panel.reset();
  env.sign_in();
  // The reset also dropped the earlier shapes, so the route is declared absent again, now with an
  // empty message. That message must not be shown as it is: the text for an unavailable service
  // takes its place.
  env.panel.set_state({{"shapes", {{"missing_routes", {"/user/redeemgiftcard"}}, {"missing_message", ""}}}});
  card = redeem_gift_card("GIFT-1");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->error, "服务暂时不可用，请稍后重试");
}

// A payment address carries the order's session, token and signature in its path and query: the log file keeps
// the payment type and the address's host, never the rest of it or the answer's body. The shapes payment
// providers give, and the stand-in panel's own page.
TEST_F(Commerce, CheckoutLogsThePaymentHostAndTypeOnly) {
  const auto dir = std::filesystem::temp_directory_path() / "commerce-checkout-logs";
  // Files left by an earlier run would be read together with the new ones below, so the directory
  // is emptied before the capture starts.
  std::filesystem::remove_all(dir);
  tv::test::LogCapture logs(dir, "tessavorn");
  // Each row is a payment method with its own answer. The logged text is what must follow "Got
  // direct URL: ", and the secrets are parts of the address that must not turn up in any file.
  const struct {
    int method;
    int type;
    std::string data;
    std::string logged;  // after "Got direct URL: "
    std::vector<std::string> secrets;
  } shapes[] = {
      {1, 1, "https://checkout.stripe.com/c/pay/cs_live_a1B2c3D4e5F6g7H8i9#fidkdWxOYHwnPyd1blpxYHZxWjA0TWt",
       "https://checkout.stripe.com, payment_type=redirect", {"cs_live_a1B2c3D4e5F6g7H8i9", "fidkdWxOYHwnPyd1blpxYHZxWjA0TWt"}},
      {2, 0, "https://qr.alipay.com/bax03431ljhokirwl38f00a7", "https://qr.alipay.com, payment_type=qrcode",
       {"bax03431ljhokirwl38f00a7"}},
      {3, 0, "weixin://wxpay/bizpayurl?pr=QRT0KEN3", "weixin://wxpay, payment_type=qrcode", {"QRT0KEN3", "bizpayurl"}},
      {4, 1, "https://pay.example/submit.php?pid=1001&out_trade_no={{trade_no}}&sign=S1GN4&sign_type=MD5",
       "https://pay.example, payment_type=redirect", {"S1GN4", "submit.php"}},
      {5, 1, "https://www.paypal.com/checkoutnow?token=EC-7T0KEN5", "https://www.paypal.com, payment_type=redirect",
       {"EC-7T0KEN5"}},
      {6, 0, "{{base}}/pay/qr/{{trade_no}}.svg", env.panel.base() + ", payment_type=qrcode", {"/pay/qr/"}},
      // Not scripted: the stand-in panel's own page, with a session and a signature in its query.
      {9, 1, "", env.panel.base() + ", payment_type=redirect", {"session=", "sign=", "/pay/page/"}},
  };
  // The panel's checkout answers are keyed by the method number as text. Method 9 has no data and
  // is left out, so the panel answers it with its own payment page.
  json scripted = json::object();
  for (const auto& shape : shapes) {
    if (!shape.data.empty()) scripted[std::to_string(shape.method)] = {{"type", shape.type}, {"data", shape.data}};
  }
  env.panel.set_state({{"shop", {{"checkout", scripted}}}});
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.method);
    auto trade_no = save_order({1, "month_price", std::nullopt});
    ASSERT_TRUE(trade_no) << trade_no.error();
    auto checkout = checkout_order(*trade_no, shape.method);
    ASSERT_TRUE(checkout) << checkout.error();
    EXPECT_EQ(logs.count("INFO [Checkout] Got direct URL: " + shape.logged), 1u);
    // At least one, not exactly one: this line shows just status and type, and type 1 is shared by
    // methods 1, 4, 5 and 9.
    EXPECT_GE(logs.count("INFO [Checkout] Response: status=200, type=" + std::to_string(shape.type)), 1u);
  }
  // The file as written, every line of it.
  std::string written;
  // The files are read back raw, so text written in any line counts, not only in the lines looked
  // up above.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    written.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Without this check an empty or unread file would pass the search for secrets below, which only
  // looks for absence.
  ASSERT_NE(written.find("[Checkout] Got direct URL: https://checkout.stripe.com"), std::string::npos);
  for (const auto& shape : shapes) {
    for (const auto& secret : shape.secrets) EXPECT_EQ(written.find(secret), std::string::npos) << secret;
  }
  std::filesystem::remove_all(dir);
}

// Every commerce request names the language the panel should answer in.
TEST_F(Commerce, RequestsCarryThePanelLanguage) {
  // The language setting outlives a single call, so it is reset before the checks; otherwise later
  // tests would inherit it. The header does not repeat the setting as given: de goes out as en-US
  // and zh-TW as zh-CN.
  api::set_panel_language("de");
  ASSERT_TRUE(save_order({1, "month_price", std::nullopt}));
  api::set_panel_language("zh-TW");
  (void)check_coupon(1, "SAVE10");
  api::reset_panel_language_for_tests();
  EXPECT_EQ(env.requests("/user/order/save")[0]["headers"]["content-language"], "en-US");
  EXPECT_EQ(env.requests("/user/coupon/check")[0]["headers"]["content-language"], "zh-CN");
}

// A deployed panel charges a card at checkout and answers type 2 with data true: a payment made, and the
// order reads paid afterwards.
TEST_F(Commerce, ACardChargedAtCheckoutIsAPaymentMade) {
  // The key 5 is the payment method passed to checkout_order below; the order is then read back to
  // see that the panel marked it paid.
  env.panel.set_state({{"shop", {{"checkout", {{"5", {{"type", 2}, {"data", true}}}}}}}});
  auto trade_no = save_order({1, "month_price", std::nullopt});
  ASSERT_TRUE(trade_no) << trade_no.error();
  auto checkout = checkout_order(*trade_no, 5);
  ASSERT_TRUE(checkout) << checkout.error();
  EXPECT_EQ(checkout_result_json(*checkout).dump(), R"({"payment_type":"charged","data":null})");
  EXPECT_EQ(get_order_detail(*trade_no)->status, 1);
}

// A deployed panel refuses an order's fields with 422 and the reason per field.
TEST_F(Commerce, AnOrderRefusedForItsFieldsFailsWithThePanelsFirstFieldError) {
  env.panel.set_state({{"shapes", {{"field_errors", true}}}});
  // The panel accepts month_price and refuses weekly. The field's own reason must reach the caller
  // instead of the general text for a failed order.
  EXPECT_EQ(save_order({1, "weekly", std::nullopt}).error(), "周期格式有误");
  ASSERT_TRUE(save_order({1, "month_price", std::nullopt}));
}

TEST_F(Commerce, SignedOutOrBeforeTheEndpointNothingIsSent) {
  (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
  EXPECT_EQ(save_order({1, "m", std::nullopt}).error(), "未登录");
  EXPECT_EQ(check_coupon(1, "X").error(), "未登录");
  // Signed in again, so the endpoint is the only thing lacking and its error cannot be confused
  // with the signed-out one. It comes back as a bare code, not a display text.
  env.sign_in();
  api::reset_api_endpoint_for_tests();
  EXPECT_EQ(generate_invite_code().error(), "E_API_NOT_INIT");
  EXPECT_TRUE(env.panel.requests().empty());
}

TEST_F(Commerce, CouponChecksReadTheCouponStrictly) {
  auto known = check_coupon(4, "SAVE10");
  ASSERT_TRUE(known);
  EXPECT_EQ(coupon_check_json(*known).dump(),
            R"({"valid":true,"name":"Ten off","type":1,"value":1000,"error":null})");
  // Compared once as parsed JSON and once as text, which also fixes the key order.
  EXPECT_EQ(env.only_body("/user/coupon/check"), json({{"code", "SAVE10"}, {"plan_id", 4}}));
  EXPECT_EQ(env.requests("/user/coupon/check")[0]["body"], R"({"code":"SAVE10","plan_id":4})");

  struct Case {
    std::string body;
    std::string result;
  };
  // A field of the wrong kind reads as null and the coupon stays valid: 1.5 is no integer and
  // "100" is a text. 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, so it
  // becomes null, while -9223372036854775808 is the smallest such integer and is kept. The last
  // body has a message and no data, which is a refusal even at status 200.
  for (const Case& c : std::vector<Case>{
           {R"({"data":null})", R"({"valid":true,"name":null,"type":null,"value":null,"error":null})"},
           {R"({"data":{"name":5,"type":1.5,"value":"100"}})",
            R"({"valid":true,"name":null,"type":null,"value":null,"error":null})"},
           {R"({"data":{"type":18446744073709551615,"value":-9223372036854775808}})",
            R"({"valid":true,"name":null,"type":null,"value":-9223372036854775808,"error":null})"},
           {R"({"message":"过期"})", R"({"valid":false,"name":null,"type":null,"value":null,"error":"过期"})"},
       }) {
    answer_all(200, c.body);
    EXPECT_EQ(coupon_check_json(*check_coupon(1, "X")).dump(), c.result);
  }
  // The error status outweighs the data: the name in the body is not taken over, and the message
  // becomes the error.
  answer_all(500, R"({"data":{"name":"n"},"message":"服务器忙"})");
  EXPECT_EQ(coupon_check_json(*check_coupon(1, "X")).dump(),
            R"({"valid":false,"name":null,"type":null,"value":null,"error":"服务器忙"})");
}

TEST_F(Commerce, ARedeemedGiftCardDropsTheCachedUser) {
  const auto user_key = api::CacheKey::of(api::CacheKeyKind::UserInfo);
  api::api_cache().set_text(user_key, "{}");

  auto refused = redeem_gift_card("NOPE");
  ASSERT_TRUE(refused);
  EXPECT_EQ(gift_card_json(*refused).dump(), R"({"success":false,"type":null,"value":null,"error":"礼品卡无效"})");
  // A refused card changes nothing about the user, so the cached record stays. Only the success
  // below drops it, so the next read cannot show the user as before the redemption.
  EXPECT_TRUE(api::api_cache().get_text(user_key));

  auto redeemed = redeem_gift_card("GIFT-1");
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(gift_card_json(*redeemed).dump(), R"({"success":true,"type":1,"value":5000,"error":null})");
  EXPECT_FALSE(api::api_cache().get_text(user_key));
  // Index 1 is the second request; index 0 was the refused card.
  EXPECT_EQ(env.requests("/user/redeemgiftcard")[1]["body"], R"({"giftcard":"GIFT-1"})");
}

TEST_F(Commerce, ANewInvitationCodeDropsTheCachedInvitationData) {
  const auto invite_key = api::CacheKey::of(api::CacheKeyKind::InviteInfo);
  api::api_cache().set_text(invite_key, "{}");
  answer_all(400, R"({"message":"上限"})");
  EXPECT_EQ(generate_invite_code().error(), "上限");
  EXPECT_TRUE(api::api_cache().get_text(invite_key));

  env.panel.reset();
  env.sign_in();
  // Even data false is a success here, since the status alone decides, and the cached invitation
  // data must go with it.
  answer_all(200, R"({"data":false})");
  ASSERT_TRUE(generate_invite_code());
  EXPECT_FALSE(api::api_cache().get_text(invite_key));
  json logged = env.requests("/user/invite/save");
  // Creating a code is a GET with no body, although it changes the account.
  EXPECT_EQ(logged.back()["method"], "GET");
  EXPECT_EQ(logged.back()["body"], "");
}

}  // namespace
}  // namespace tv::auth
