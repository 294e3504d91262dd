// Built-in endpoints of the signed-in user: subscription and user information, plans, the order list,
// payment methods, invitations, notices and the traffic log. State keys: "user", "plans",
// "payment_methods", "invite", "notices", "traffic_log" (orders come from "shop.orders").
#include <algorithm>
#include <string>

#include "standin.h"

namespace standin {
namespace {

void reply_data(httplib::Response& response, const Json& body) {
  response.set_content(body.dump(), "application/json");
}

// An unknown id gives JSON null, so the "plan" field is still present in the answer. The state is
// const, and indexing const JSON does not create a missing key, so "plans" must exist.
Json plan_by_id(const Json& state, const Json& id) {
  for (const auto& plan : state["plans"]) {
    if (plan["id"] == id) return plan;
  }
  return nullptr;
}

// "{{base}}" in the subscription link becomes the origin the request was sent to.
std::string with_base(std::string text, const httplib::Request& request) {
  const std::string base = "http://" + request.get_header_value("Host");
  for (auto at = text.find("{{base}}"); at != std::string::npos; at = text.find("{{base}}", at + base.size())) {
    text.replace(at, 8, base);
  }
  return text;
}

// Works on a copy, so the filled-in link, the email and the plan are not written back and each
// request computes them afresh.
void get_subscribe(const httplib::Request& request, httplib::Response& response, Json& state) {
  Json data = state["user"]["subscribe"];
  // A test may have patched the link away; indexing the copy then yields null, which is sent as it
  // is.
  if (data["subscribe_url"].is_string()) data["subscribe_url"] = with_base(data["subscribe_url"], request);
  data["email"] = state["account"]["email"];
  data["plan"] = plan_by_id(state, data["plan_id"]);
  reply_data(response, Json{{"data", data}});
}

void user_info(const httplib::Request&, httplib::Response& response, Json& state) {
  Json data = state["user"]["info"];
  // Taken from the account at each request, so a changed email shows here and in get_subscribe()
  // alike.
  data["email"] = state["account"]["email"];
  reply_data(response, Json{{"data", data}});
}

// Each order carries its plan, as the panel joins it.
void order_list(const httplib::Request&, httplib::Response& response, Json& state) {
  Json orders = Json::array();
  // Each order is a copy, so the plan is joined to the answer only. Joined to the stored order it
  // would stay there and go stale when the plans change.
  for (Json order : state["shop"]["orders"]) {
    order["plan"] = plan_by_id(state, order["plan_id"]);
    orders.push_back(std::move(order));
  }
  reply_data(response, Json{{"data", orders}});
}

// The handler keeps the key, not the value, so each request reads the state as it is then,
// including patches made through control requests.
Handler data_of(std::string key) {
  return [key](const httplib::Request&, httplib::Response& response, Json& state) {
    reply_data(response, Json{{"data", state[key]}});
  };
}

// With shapes.notice_page_size set, one page of that many notices (?current=N, from 1), as a deployed panel.
void notice_list(const httplib::Request& request, httplib::Response& response, Json& state) {
  const Json& notices = state["notices"];
  const auto size = state["shapes"]["notice_page_size"].get<std::size_t>();
  // Size 0 turns paging off and sends the whole list. In both cases total counts all notices, not
  // those on the page.
  if (size == 0) return reply_data(response, Json{{"data", notices}, {"total", notices.size()}});
  std::size_t page = 1;
  // The leading "0" lets stoul read an empty or non-numeric value as 0, which max() lifts to page
  // 1; "3" becomes "03" and still reads as 3.
  if (request.has_param("current")) page = std::max<std::size_t>(1, std::stoul("0" + request.get_param_value("current")));
  Json data = Json::array();
  // With 5 notices and size 2, page 3 starts at index 4 and sends one notice. Page 4 starts at 6,
  // past the end, and sends an empty list.
  for (std::size_t i = (page - 1) * size; i < notices.size() && i < page * size; ++i) data.push_back(notices[i]);
  reply_data(response, Json{{"data", data}, {"total", notices.size()}});
}

// The quarter and year prices follow from the month price: 1500 gives 4500 and 15000. The
// remaining periods are null, and sort equals id, so plans sort in the order of their ids.
Json sample_plan(int id, const char* name, int month_price) {
  return Json{{"id", id},
              {"group_id", 1},
              {"transfer_enable", 100},
              {"name", name},
              {"speed_limit", nullptr},
              {"device_limit", 3},
              {"show", 1},
              {"sort", id},
              {"renew", 1},
              {"content", "<p>" + std::string(name) + "</p>"},
              {"month_price", month_price},
              {"quarter_price", month_price * 3},
              {"half_year_price", nullptr},
              {"year_price", month_price * 10},
              {"two_year_price", nullptr},
              {"three_year_price", nullptr},
              {"onetime_price", nullptr},
              {"reset_price", 500},
              {"reset_traffic_method", nullptr},
              {"capacity_limit", nullptr},
              {"created_at", 1700000000},
              {"updated_at", 1700000100}};
}

}  // namespace

// Some values must agree: plan_id 1 has to match a sample plan for plan_by_id() to find it, and
// the token appears both by itself and inside the link. "subscribe" and "info" each hold their own
// plan_id, expired_at and transfer_enable, so a patch to one does not reach the other.
Json user_state() {
  // The JSON library reads a braced list of pairs that start with a string as an object; lists are
  // built with Json::array so that their shape does not depend on that rule.
  return Json{
      {"user",
       {{"subscribe",
         {{"plan_id", 1},
          {"token", "sub-token-1"},
          {"expired_at", 1893456000},
          {"u", 1024},
          {"d", 4096},
          {"transfer_enable", 107374182400},
          {"uuid", "0d6e3bb4-0000-4000-8000-000000000001"},
          {"device_limit", 3},
          {"speed_limit", nullptr},
          {"next_reset_at", 1767225600},
          {"subscribe_url", "{{base}}/api/v1/client/subscribe?token=sub-token-1"},
          {"reset_day", 15}}},
        {"info",
         {{"transfer_enable", 107374182400},
          {"last_login_at", 1765929600},
          {"created_at", 1700000000},
          {"banned", 0},
          {"remind_expire", 1},
          {"remind_traffic", 1},
          {"expired_at", 1893456000},
          {"balance", 2500},
          {"commission_balance", 300},
          {"plan_id", 1},
          {"discount", nullptr},
          {"commission_rate", nullptr},
          {"telegram_id", nullptr},
          {"uuid", "0d6e3bb4-0000-4000-8000-000000000001"},
          {"avatar_url", "https://panel.invalid/avatar.png"}}}}},
      {"plans", Json::array({sample_plan(1, "Basic", 1500), sample_plan(2, "Pro", 3000)})},
      {"payment_methods",
       Json::array({Json{{"id", 1},
                         {"name", "Card"},
                         {"payment", "StripeCheckout"},
                         {"icon", nullptr},
                         {"handling_fee_fixed", 100},
                         {"handling_fee_percent", "2.5"}},
                    Json{{"id", 2},
                         {"name", "Wallet"},
                         {"payment", "EPay"},
                         {"icon", "https://panel.invalid/wallet.png"},
                         {"handling_fee_fixed", nullptr},
                         {"handling_fee_percent", nullptr}}})},
      {"invite",
       {{"codes", Json::array({Json{{"id", 1},
                                    {"user_id", 1},
                                    {"code", "INVITE1"},
                                    {"status", 0},
                                    {"pv", 3},
                                    {"created_at", 1700000000},
                                    {"updated_at", 1700000000}}})},
        {"stat", Json::array({2, 1200, 300, 10, 900})}}},
      {"notices",
       Json::array({Json{{"id", 1},
                         {"title", "Welcome"},
                         {"content", "<p>Hello</p>"},
                         {"show", 1},
                         {"img_url", nullptr},
                         {"tags", Json::array({"news"})},
                         {"created_at", 1765929600},
                         {"updated_at", 1765929600}}})},
      {"traffic_log",
       Json::array({Json{{"u", 1024}, {"d", 4096}, {"record_at", 1765843200}, {"user_id", 1}, {"server_rate", "1.00"}},
                    Json{{"u", 2048}, {"d", 8192}, {"record_at", 1765929600}, {"user_id", 1}, {"server_rate", "1.50"}}})},
  };
}

// Appends to the list that Panel::serve() walks in order, so an entry added earlier with a fitting
// method and pattern would win over these.
void add_user_builtins(std::vector<Builtin>& routes) {
  auto add = [&](const char* path, Handler handler) {
    routes.push_back({"GET", std::regex(path), signed_in(std::move(handler))});
  };
  add(".*/user/getSubscribe", get_subscribe);
  add(".*/user/info", user_info);
  add(".*/user/plan/fetch", data_of("plans"));
  add(".*/user/order/fetch", order_list);
  add(".*/user/order/getPaymentMethod", data_of("payment_methods"));
  add(".*/user/invite/fetch", data_of("invite"));
  add(".*/user/notice/fetch", notice_list);
  add(".*/user/stat/getTrafficLog", data_of("traffic_log"));
}

}  // namespace standin
