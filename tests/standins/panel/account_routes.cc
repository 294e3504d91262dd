// Built-in account and shop endpoints: sign-in, registration, e-mail codes, password reset, orders and
// checkout, coupons, gift cards, invitation codes and the subscription download. State keys: "account",
// "email_code", "shop", "subscription".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "standin.h"

namespace standin {
namespace {

// Every JSON answer of these handlers goes out through here, success and refusal alike, so status
// and content type are set in one place.
void reply(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& message) {
  reply(response, status, Json{{"message", message}});
}

// The JSON body of a request; null when it is not JSON.
Json body_of(const httplib::Request& request) {
  // A body that does not parse becomes null instead of an exception. text_member turns null into
  // empty strings, so the handlers refuse such a request by their usual checks and need no branch
  // of their own.
  try {
    return Json::parse(request.body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A missing key, a value that is not a string and a body that is not an object all read as an
// empty string. The order of the tests matters: on a const object, operator[] may only be used
// with a key that exists.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

// The panel's own validation of an e-mail (name@domain.tld) and a password, in the order of its rules.
FieldErrors credential_errors(const Json& body) {
  static const std::regex address(R"([^@\s]+@[^@\s.]+(\.[^@\s.]+)+)");
  FieldErrors refused;
  if (!std::regex_match(text_member(body, "email"), address)) refused.emplace_back("email", "邮箱格式不正确");
  // size() counts bytes, not characters: a password of exactly 8 bytes passes, and one character
  // that takes three bytes in UTF-8 counts as three.
  if (text_member(body, "password").size() < 8) refused.emplace_back("password", "密码必须大于 8 个字符");
  return refused;
}

// Both sign-in and registration answer with this. The token and auth_data members must be present
// in the account, since reading a const object does not create them.
Json session_data(const Json& account) {
  return Json{{"token", account["token"]}, {"is_admin", 0}, {"auth_data", account["auth_data"]}};
}

// Field errors are answered first; only then are the credentials compared with the single account
// in the state. A wrong e-mail and a wrong password get the same message, so the client cannot
// tell which of them failed.
void login(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json body = body_of(request);
  if (refuse_fields(response, state, credential_errors(body))) return;
  const Json& account = state["account"];
  if (text_member(body, "email") != account["email"] || text_member(body, "password") != account["password"]) {
    return refuse(response, 422, panel_text(request, state, "邮箱或密码错误", "Incorrect email or password"));
  }
  reply(response, 200, Json{{"data", session_data(account)}});
}

// Registration overwrites the state's only account instead of adding one. The new e-mail and
// password work for the next login, while token and auth_data stay as they were. The checks run in
// a fixed order: fields, then e-mail code, then whether the address is the one already held.
void register_account(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json body = body_of(request);
  if (refuse_fields(response, state, credential_errors(body))) return;
  if (text_member(body, "email_code") != state["email_code"]) return refuse(response, 422, "邮箱验证码有误");
  if (text_member(body, "email") == state["account"]["email"]) return refuse(response, 422, "邮箱已在系统中存在");
  state["account"]["email"] = text_member(body, "email");
  state["account"]["password"] = text_member(body, "password");
  reply(response, 200, Json{{"data", session_data(state["account"])}});
}

// No code is made or sent here: the one that register_account and forget expect is whatever
// state["email_code"] holds. When refuse_fields returns false, the plain 422 with the same message
// is sent instead.
void send_email_verify(const httplib::Request& request, httplib::Response& response, Json& state) {
  if (text_member(body_of(request), "email").find('@') == std::string::npos) {
    if (refuse_fields(response, state, {{"email", "邮箱格式不正确"}})) return;
    return refuse(response, 422, "邮箱格式不正确");
  }
  reply(response, 200, Json{{"data", true}});
}

// The e-mail code is checked before the address, so a request with both wrong gets the 422 about
// the code and not the 400 about the address. Success replaces the password that login compares;
// the session values do not change.
void forget(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json body = body_of(request);
  if (text_member(body, "email_code") != state["email_code"]) return refuse(response, 422, "邮箱验证码有误");
  if (text_member(body, "email") != state["account"]["email"]) return refuse(response, 400, "该邮箱不存在系统中");
  state["account"]["password"] = text_member(body, "password");
  reply(response, 200, Json{{"data", true}});
}

// Status 0 is an order waiting for payment. Paying or cancelling it moves it to another status and
// so lifts the block. With the pending_blocks switch off, any number of orders may wait side by
// side.
bool shop_pending_blocks(const Json& state) {
  if (!state["shapes"]["pending_blocks"].get<bool>()) return false;
  const Json& orders = state["shop"]["orders"];
  return std::any_of(orders.begin(), orders.end(), [](const Json& order) { return order["status"] == 0; });
}

// The pointer leads into the orders array itself, so callers change the stored order through it.
// It must not be kept across a push_back to that array, which can move the elements.
Json* find_order(Json& state, const std::string& trade_no) {
  for (auto& order : state["shop"]["orders"]) {
    if (order["trade_no"] == trade_no) return &order;
  }
  return nullptr;
}

// The ids are compared as JSON values, so the number 1 does not match the string "1". A state
// without plans gives nullptr just as an unknown id does, and callers have to handle that.
const Json* find_plan(const Json& state, const Json& id) {
  if (!state.contains("plans")) return nullptr;
  for (const auto& plan : state["plans"]) {
    if (plan["id"] == id) return &plan;
  }
  return nullptr;
}

// Months a period buys; a one-time plan does not run out.
int period_months(const std::string& period) {
  static const std::pair<const char*, int> months[] = {{"month_price", 1},     {"quarter_price", 3},
                                                       {"half_year_price", 6}, {"year_price", 12},
                                                       {"two_year_price", 24}, {"three_year_price", 36}};
  // A name outside the table gives 0, which open_paid_order turns into a null expiry.
  for (const auto& [name, count] : months) {
    if (period == name) return count;
  }
  return 0;
}

long long unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The plan's price for the period with the coupon taken off; 1500 for a plan or period the state does not price.
long long order_total(const Json& state, const Json& body) {
  // The body must be an object with a plan_id at this point; save_order makes sure of it before
  // calling.
  const Json* plan = find_plan(state, body["plan_id"]);
  const std::string period = text_member(body, "period");
  // The fallback price is returned before the coupon is looked at, so a coupon takes nothing off
  // an order whose plan or period has no integer price.
  if (plan == nullptr || !plan->contains(period) || !(*plan)[period].is_number_integer()) return 1500;
  long long total = (*plan)[period].get<long long>();
  const std::string code = text_member(body, "coupon_code");
  const Json& coupons = state["shop"]["coupons"];
  if (!code.empty() && coupons.contains(code)) {
    const Json& coupon = coupons[code];
    const long long value = coupon.value("value", 0LL);
    // Type 1 takes a fixed amount off, never below zero: with a value of 1000, a price of 1500
    // becomes 500 and a price of 800 becomes 0. Other types, and a coupon without a type, take a
    // percentage, rounded down: a value of 10 on 1999 gives 1999 * 90 / 100 = 1799.
    total = coupon.value("type", 2) == 1 ? std::max(0LL, total - value) : total * (100 - value) / 100;
  }
  return total;
}

bool known_period(const std::string& period) {
  for (const char* name : {"month_price", "quarter_price", "half_year_price", "year_price", "two_year_price",
                           "three_year_price", "onetime_price", "reset_price"}) {
    if (period == name) return true;
  }
  return false;
}

// Checks the request, refuses it while another order blocks, prices it, lets the balance pay its
// share, then stores the order with status 0. All refusals come before the first change to the
// state, so a refused request leaves balance and order counter alone.
void save_order(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json body = body_of(request);
  FieldErrors refused;
  if (!body.is_object() || !body.contains("plan_id") || !body["plan_id"].is_number_integer()) {
    refused.emplace_back("plan_id", "套餐ID不能为空");
  }
  if (!known_period(text_member(body, "period"))) refused.emplace_back("period", "周期格式有误");
  if (refuse_fields(response, state, refused)) return;
  // Reached with bad fields when refuse_fields returned false. This check is looser than the one
  // above: any non-empty period passes. It still guarantees the plan_id and period that the code
  // below reads from the body.
  if (!body.is_object() || !body.contains("plan_id") || !body["plan_id"].is_number_integer() ||
      text_member(body, "period").empty()) {
    return refuse(response, 422, "参数错误");
  }
  Json& shop = state["shop"];
  // A deployed panel takes no new order while one is waiting for payment or being opened.
  if (shop_pending_blocks(state)) {
    return refuse(response, 400,
                  panel_text(request, state, "您有未付款或开通中的订单，请稍后再试或将其取消",
                             "You have an unpaid or pending order, please try again later or cancel it"));
  }
  long long total = order_total(state, body);
  // As a deployed panel, the account's balance pays what it can of the order at once.
  long long from_balance = 0;
  // On a non-const object operator[] adds a missing member as null; the integer test below then
  // leaves such a balance alone.
  Json& balance = state["user"]["info"]["balance"];
  if (state["shapes"]["balance_pays"].get<bool>() && balance.is_number_integer() && total > 0) {
    // The balance pays at most the total, and a negative balance pays nothing. For a total of
    // 1500, a balance of 1000 leaves 500 to pay and an empty balance; a balance of 2000 leaves
    // nothing to pay and 500 on the balance, and checkout then completes the order without a
    // payment.
    from_balance = std::min(total, std::max(0LL, balance.get<long long>()));
    balance = balance.get<long long>() - from_balance;
    total -= from_balance;
  }
  // The counter moves on with each stored order and cancelling does not turn it back, so order
  // numbers are not used twice. The number is appended without padding: order 1 becomes
  // "20261217001", order 12 "202612170012".
  const int number = shop["next_order"].get<int>();
  shop["next_order"] = number + 1;
  const std::string trade_no = "2026121700" + std::to_string(number);
  // total_amount is what remains to be paid after coupon and balance. balance_amount is null when
  // the balance paid nothing; cancel_order relies on it to know what to give back.
  shop["orders"].push_back(Json{{"id", number},
                                {"user_id", 1},
                                {"plan_id", body["plan_id"]},
                                {"coupon_id", nullptr},
                                {"type", 1},
                                {"period", body["period"]},
                                {"trade_no", trade_no},
                                {"total_amount", total},
                                {"balance_amount", from_balance == 0 ? Json(nullptr) : Json(from_balance)},
                                {"status", 0},
                                {"commission_status", 0},
                                {"commission_balance", 0},
                                {"created_at", 1765929600},
                                {"updated_at", 1765929600}});
  reply(response, 200, Json{{"data", trade_no}});
}

void order_detail(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json* order = find_order(state, request.get_param_value("trade_no"));
  if (order == nullptr) return refuse(response, 400, "订单不存在");
  // A copy, so that the plan added for the answer does not end up in the stored order.
  Json data = *order;
  const Json* plan = find_plan(state, data["plan_id"]);
  data["plan"] = plan == nullptr ? Json(nullptr) : *plan;
  reply(response, 200, Json{{"data", data}});
}

// An order leaves here in one of four ways: already settled, completed because nothing is left to
// pay, answered by a scripted method, or sent to this panel's payment page. Only the second, and a
// scripted charge that succeeds at once, change the order.
void checkout(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json body = body_of(request);
  Json* order = find_order(state, text_member(body, "trade_no"));
  if (order == nullptr) return refuse(response, 400, "订单不存在");
  // An order that is paid, completed or cancelled is not touched again; the client is told that
  // there is nothing to pay.
  if ((*order)["status"] != 0) return reply(response, 200, Json{{"type", -1}, {"data", true}});
  // Nothing left to pay after balance or coupon: the checkout itself completes the order.
  if ((*order)["total_amount"] == 0) {
    (*order)["status"] = 3;
    (*order)["paid_at"] = 1765929700;
    // The status has to be set before this call: open_paid_order reads it and does nothing for an
    // order that is neither 1 nor 3.
    open_paid_order(state, *order);
    return reply(response, 200, Json{{"type", -1}, {"data", true}});
  }
  const std::string trade_no = (*order)["trade_no"].get<std::string>();
  // A method listed in shop.checkout answers with its own type and data ("{{trade_no}}" filled in):
  // type 0 with a payment address (text to draw as a QR code) or an image address, type 1 with a page.
  const std::string method = body.contains("method") ? body["method"].dump() : "";
  // The lookup key is the method's JSON text: a request with the number 2 finds the entry "2",
  // while the string "2" keeps its quotes in the text and does not. A request without a method
  // looks for the empty key.
  const Json& scripted = state["shop"]["checkout"];
  if (scripted.is_object() && scripted.contains(method)) {
    // Works on a copy, so the scripted answer keeps its placeholder for the next order.
    Json answer = scripted[method];
    if (answer.contains("data") && answer["data"].is_string()) {
      std::string data = answer["data"].get<std::string>();
      // 12 is the length of "{{trade_no}}". The search goes on from the place just filled in,
      // which ends because an order number made by save_order has no braces.
      for (auto at = data.find("{{trade_no}}"); at != std::string::npos; at = data.find("{{trade_no}}", at)) {
        data.replace(at, 12, trade_no);
      }
      answer["data"] = data;
    }
    // A card charged at once: the order is paid by the time the answer leaves.
    if (answer.value("type", 0) == 2 && answer.value("data", Json()) == true) {
      (*order)["status"] = 1;
      (*order)["paid_at"] = 1765929700;
      open_paid_order(state, *order);
    }
    return reply(response, 200, answer);
  }
  // The provider's page on this panel, its address carrying a session and a signature as real ones do.
  reply(response, 200,
        Json{{"type", 1},
             {"data", "http://" + request.get_header_value("Host") + "/pay/page/" + trade_no + "?session=cs_" +
                          trade_no + "&sign=sig" + trade_no}});
}

// The payment page of checkouts that point at this panel, as a provider's: opening it shows the order and a
// button; the button (a POST to the same address) pays a pending order of that number. And a QR code served as an
// image.
void pay_page(const httplib::Request& request, httplib::Response& response, Json& state) {
  // The part of the path after the last slash is the order number. The query is not in
  // request.path, so the session and signature of the address play no part in finding the order.
  const std::string trade_no = request.path.substr(request.path.rfind('/') + 1);
  Json* order = find_order(state, trade_no);
  // Only a POST on a pending order pays it. Loading the page with GET, or sending the form again
  // after payment or cancellation, changes nothing and shows the current status.
  if (order != nullptr && request.method == "POST" && (*order)["status"] == 0) {
    (*order)["status"] = 1;
    (*order)["paid_at"] = 1765929700;
    open_paid_order(state, *order);
  }
  std::string said = "Order " + trade_no + " is unknown";
  std::string form;
  if (order != nullptr) {
    const Json& status = (*order)["status"];
    // Read after the payment above, so the answer to the button's POST already says that the order
    // is paid. Any status other than 0 and 2 counts as paid here.
    said = status == 0   ? "Order " + trade_no + " awaits payment"
           : status == 2 ? "Order " + trade_no + " was cancelled"
                         : "Order " + trade_no + " is paid";
    // Without an action attribute the browser posts the form to the page's own address.
    if (status == 0) form = "<form method=\"post\"><button id=\"pay\" type=\"submit\">Pay</button></form>";
  }
  response.set_content("<!doctype html><meta charset=\"utf-8\"><title>Pay</title><p id=\"said\">" + said + "</p>" + form,
                       "text/html; charset=utf-8");
}

// Draws a picture with the look of a QR code but no content: the pattern depends only on the
// coordinates, so every request gets the same image.
void qr_image(const httplib::Request&, httplib::Response& response, Json&) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">)"
                    R"(<rect width="21" height="21" fill="#fff"/>)";
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) {
      // The three 7 by 7 corner squares: top left, top right (x from 14) and bottom left (y from
      // 14).
      const bool finder = (x < 7 || x > 13) && y < 7 || x < 7 && y > 13;
      // x % 14 and y % 14 fold the far squares onto the first one, so one rule draws all three: a
      // dark border at 0 and 6 and a dark core from 2 to 4. In row 3, column 14 folds to 0 and is
      // dark, 15 to 1 and is light, 16 to 2 and is dark. Outside the corners a fixed formula
      // scatters dark cells: (10, 10) gives 200 % 5 = 0, dark; (11, 10) gives 2, light.
      const bool dark = finder ? (x % 14 == 0 || x % 14 == 6 || x == 20 || y % 14 == 0 || y % 14 == 6 || y == 20 ||
                                  (x % 14 >= 2 && x % 14 <= 4 && y % 14 >= 2 && y % 14 <= 4) ||
                                  (x >= 16 && x <= 18 && y >= 2 && y <= 4))
                               : (x * 7 + y * 13) % 5 < 2;
      if (dark) svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"1\" height=\"1\"/>";
    }
  }
  svg += "</svg>";
  response.set_content(svg, "image/svg+xml");
}

void cancel_order(const httplib::Request& request, httplib::Response& response, Json& state) {
  Json* order = find_order(state, text_member(body_of(request), "trade_no"));
  if (order == nullptr) return refuse(response, 400, "订单不存在");
  // Besides protecting paid orders, this makes the refund below happen once: after the first
  // cancellation the status is 2 and a second request is refused.
  if ((*order)["status"] != 0) return refuse(response, 400, "只可以取消待支付订单");
  (*order)["status"] = 2;
  // What the balance paid of it goes back.
  Json& balance = state["user"]["info"]["balance"];
  const Json& paid = (*order)["balance_amount"];
  // Both must be integers: balance_amount is null when the balance paid nothing. An order that
  // took 1000 from the balance puts 1000 back.
  if (paid.is_number_integer() && balance.is_number_integer()) balance = balance.get<long long>() + paid.get<long long>();
  reply(response, 200, Json{{"data", true}});
}

// Only looks the coupon up and returns its entry. It is not used up or tied to an order; the
// discount is worked out by order_total when the order is saved.
void check_coupon(const httplib::Request& request, httplib::Response& response, Json& state) {
  const std::string code = text_member(body_of(request), "code");
  const Json& coupons = state["shop"]["coupons"];
  if (!coupons.contains(code)) return refuse(response, 400, panel_text(request, state, "优惠券无效", "Invalid coupon"));
  reply(response, 200, Json{{"data", coupons[code]}});
}

void redeem_gift_card(const httplib::Request& request, httplib::Response& response, Json& state) {
  const std::string code = text_member(body_of(request), "giftcard");
  Json& cards = state["shop"]["giftcards"];
  // Unknown and used cards get the same refusal, and a card without a "used" member counts as
  // unused. The contains test has to come first, because operator[] on this non-const object would
  // add an empty card for an unknown code.
  if (!cards.contains(code) || cards[code].value("used", false)) {
    return refuse(response, 400, panel_text(request, state, "礼品卡无效", "Invalid gift card"));
  }
  // Marked in the state, so the same code is refused next time. The answer only reports the card's
  // type and value; balance, expiry and traffic in the state stay as they are.
  cards[code]["used"] = true;
  reply(response, 200, Json{{"data", {{"type", cards[code]["type"]}, {"value", cards[code]["value"]}}}});
}

void generate_invite(const httplib::Request&, httplib::Response& response, Json& state) {
  Json& shop = state["shop"];
  // The count goes up even when the invitation record has no code array to extend. The first code
  // made is "STANDIN1" with id 1001.
  const int made = shop["invite_codes_made"].get<int>() + 1;
  shop["invite_codes_made"] = made;
  // The new code shows up in the invitation record, as on a real panel.
  Json& codes = state["invite"]["codes"];
  if (codes.is_array()) {
    codes.push_back(Json{{"id", 1000 + made},
                         {"user_id", 1},
                         {"code", "STANDIN" + std::to_string(made)},
                         {"status", 1},
                         {"pv", 0},
                         {"created_at", 1765929600},
                         {"updated_at", 1765929600}});
  }
  reply(response, 200, Json{{"data", true}});
}

// Bytes of the last subscription body the client took, as far as the socket accepted them.
std::atomic<unsigned long long>& subscription_sent() {
  // One counter for the whole process, shared by all downloads. It is atomic so that
  // subscription_sent_bytes can read it from another thread while a body is still being sent.
  static std::atomic<unsigned long long> sent{0};
  return sent;
}

void subscription(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json& sub = state["subscription"];
  // The token is compared only when the state holds a string. With null, the value at the start,
  // any token is accepted, and so is a request without one.
  if (sub["token"].is_string() && request.get_param_value("token") != sub["token"].get<std::string>()) {
    return refuse(response, 403, "token is error");
  }
  // The state chooses the status, and the body is sent along with it whatever it is, so a test can
  // set up a failing download that still has content.
  response.status = sub["status"].get<int>();
  std::string head = sub.value("head", std::string());
  std::string body = sub["body"].get<std::string>();
  // "{{token}}" names the link the body was asked with, so a test can tell whose subscription it stored.
  const std::string token = request.get_param_value("token");
  // 9 is the length of "{{token}}". The search resumes behind the inserted token because that text
  // comes from the client: a token that itself contained the marker would otherwise be replaced
  // forever. Only the body is filled in, not the head.
  for (auto at = body.find("{{token}}"); at != std::string::npos; at = body.find("{{token}}", at + token.size())) {
    body.replace(at, 9, token);
  }
  const unsigned long long repeat = sub.value("repeat", 1ULL);
  subscription_sent() = 0;
  if (repeat == 1 && head.empty() && !sub.value("chunked", false)) {
    // On this path the count is the full body size at once; only the path through send_repeated
    // reports progress as it goes.
    subscription_sent() = body.size();
    return response.set_content(body, "text/yaml; charset=utf-8");
  }
  // A large body is made as it is sent: the head, then the body `repeat` times.
  send_repeated(response, "text/yaml; charset=utf-8", std::move(head), std::move(body), repeat,
                sub.value("chunked", false), [](unsigned long long offset) { subscription_sent() = offset; });
}

void subscription_sent_bytes(const httplib::Request&, httplib::Response& response, Json&) {
  reply(response, 200, Json{{"bytes", subscription_sent().load()}});
}

// A loopback port the system has just handed out: the core the subscription starts listens there, so the
// desktop's own programs on the usual ports never stand in its way.
int free_loopback_port() {
  // Binding with port 0 lets the system choose, getsockname reads the choice, and closing the
  // socket frees the port for the program that is to use it. The port is not reserved after that.
  // Any failure on the way gives 0.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace

// Applies a paid (1) or completed (3) order to the user's subscription, once per order number.
// Callers set the status first; other statuses are ignored. Plan, traffic limit and expiry are
// written to both user records, which have to agree.
void open_paid_order(Json& state, const Json& order) {
  const int status = order.value("status", 0);
  if (status != 1 && status != 3) return;
  Json& opened = state["shop"]["opened"];
  if (!opened.is_array()) opened = Json::array();
  for (const auto& trade_no : opened) {
    if (trade_no == order["trade_no"]) return;
  }
  // Recorded before the plan is looked up, so an order whose plan is unknown also counts as opened
  // and is not tried again.
  opened.push_back(order["trade_no"]);
  const Json* plan = find_plan(state, order["plan_id"]);
  if (plan == nullptr) return;
  Json& subscribe = state["user"]["subscribe"];
  Json& info = state["user"]["info"];
  // Must be worked out before the loop below overwrites plan_id; afterwards every order would look
  // like a renewal.
  const bool same_plan = subscribe["plan_id"] == order["plan_id"];
  // The plan states its traffic in GiB, the user records in bytes: 100 becomes 107374182400. A
  // plan without the member gives 0.
  const long long bytes = plan->value("transfer_enable", 0LL) * 1024LL * 1024 * 1024;
  for (Json* record : {&subscribe, &info}) {
    (*record)["plan_id"] = order["plan_id"];
    (*record)["transfer_enable"] = bytes;
  }
  // Another plan starts with its traffic unused; the same plan runs on from where it ends (or from now).
  if (!same_plan) {
    subscribe["u"] = 0;
    subscribe["d"] = 0;
  }
  const int months = period_months(order.value("period", std::string()));
  Json expiry = nullptr;
  if (months > 0) {
    const Json& ends = subscribe["expired_at"];
    const long long now = unix_now();
    // Renewing a plan that ends in 10 days for one month gives 40 days from now; if it has already
    // ended, or the plan changes, the count starts now.
    const long long from = same_plan && ends.is_number_integer() ? std::max(now, ends.get<long long>()) : now;
    // A month is taken as 30 days, so a year's 12 months add 360 days, or 31104000 seconds.
    expiry = from + months * 30LL * 86400;
  }
  subscribe["expired_at"] = expiry;
  info["expired_at"] = expiry;
}

// Builds the starting state anew on each call, with newly chosen ports in the subscription body.
// The handlers read many of these members without checking for them, so a member removed here has
// to be removed from its handler too.
Json account_state() {
  return Json{
      {"account",
       {{"email", "user@example.com"},
        {"password", "correct horse"},
        {"token", "tok-standin-1"},
        {"auth_data", "Bearer standin-auth-1"}}},
      {"email_code", "123456"},
      {"shop",
       {{"orders", Json::array()},
        {"next_order", 1},
        {"coupons", {{"SAVE10", {{"id", 7}, {"name", "Ten off"}, {"type", 1}, {"value", 1000}}}}},
        {"giftcards",
         {{"GIFT-1", {{"type", 1}, {"value", 5000}, {"used", false}}},
          {"GIFT-DAYS", {{"type", 2}, {"value", 30}, {"used", false}}},
          {"GIFT-TRAFFIC", {{"type", 3}, {"value", 100}, {"used", false}}}}},
        {"checkout", Json::object()},
        {"opened", Json::array()},
        {"invite_codes_made", 0}}},
      {"subscription",
       {{"status", 200},
        {"token", nullptr},
        {"body",
         "mixed-port: " + std::to_string(free_loopback_port()) + "\nexternal-controller: 127.0.0.1:" +
             std::to_string(free_loopback_port()) +
             "\nproxies:\n  - {name: HK 01, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, "
             "password: pw}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [HK 01]}\nrules:\n"
             "  - MATCH,Proxy\n"}}},
  };
}

void add_account_builtins(std::vector<Builtin>& routes) {
  // signed_in wraps the handlers that act for a signed-in user. Sign-in, registration and password
  // reset come before a session exists, the subscription checks its own token, and the payment
  // page finds its order by the number in the path.
  auto add = [&](const char* method, const char* path, Handler handler) {
    routes.push_back({method, std::regex(path), std::move(handler)});
  };
  add("POST", ".*/passport/auth/login", login);
  add("POST", ".*/passport/auth/register", register_account);
  add("POST", ".*/passport/comm/sendEmailVerify", send_email_verify);
  add("POST", ".*/passport/auth/forget", forget);
  add("POST", ".*/user/order/save", signed_in(save_order));
  add("GET", ".*/user/order/detail", signed_in(order_detail));
  add("POST", ".*/user/order/checkout", signed_in(checkout));
  add("POST", ".*/user/order/cancel", signed_in(cancel_order));
  add("POST", ".*/user/coupon/check", signed_in(check_coupon));
  add("POST", ".*/user/redeemgiftcard", signed_in(redeem_gift_card));
  add("GET", ".*/user/invite/save", signed_in(generate_invite));
  add("GET", ".*/client/subscribe", subscription);
  add("GET", "/standin/subscription-sent", subscription_sent_bytes);
  add("GET", "/pay/page/[^/]+", pay_page);
  // GET and POST share one handler, which tells showing from paying by the request's method.
  add("POST", "/pay/page/[^/]+", pay_page);
  add("GET", "/pay/qr/[^/]+\\.svg", qr_image);
}

}  // namespace standin
