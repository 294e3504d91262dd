// The stand-in panel: scripted routes, built-in panel and probe endpoints, shared state and the request log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::json;

// One scripted answer for a method and path (see README.md).
struct Route {
  std::string method = "GET";  // "*" matches every method
  std::string path;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;       // before the head
  int body_delay_ms = 0;  // between the head and the body
  std::string failure;    // "", "close" (head, then the connection drops) or "hang" (no answer at all)
  int times = -1;         // answers left; -1 = unlimited
  std::string head;       // before the body, which is sent `repeat` times (made as it is sent)
  unsigned long long repeat = 1;
  bool chunked = false;   // the body without its length
};

// A body made as it is sent: `head`, then `body` `repeat` times, with its length announced or (`chunked`)
// without it. `sent` hears how far the socket took it.
void send_repeated(httplib::Response& response, const std::string& content_type, std::string head, std::string body,
                   unsigned long long repeat, bool chunked, std::function<void(unsigned long long)> sent = {});

// Reads a route object; throws std::runtime_error with the reason.
Route parse_route(const Json& spec, const std::string& base);

// A built-in endpoint: answers from the shared state.
struct Builtin {
  std::string method;
  std::regex path;
  std::function<void(const httplib::Request&, httplib::Response&, Json& state)> handle;
};

class Panel {
 public:
  Panel(Json fixture, std::string base);

  // Every request that is not a control request comes here.
  void serve(const httplib::Request& request, httplib::Response& response);
  // Control requests under /__standin/.
  void control(const httplib::Request& request, httplib::Response& response);

  void add_routes(const Json& spec);
  void reset();
  Json log() const;
  void stop() { stopping_ = true; }

 private:
  // The request's log entry; answers its number (seq).
  std::size_t record(const httplib::Request& request);
  // Parks a request that a hold names until a test releases it (or the panel is reset or stopped).
  void wait_if_held(const std::string& path, std::size_t seq);
  std::optional<Route> take_route(const std::string& method, const std::string& path);
  void answer(const Route& route, httplib::Response& response);
  void sleep_ms(int ms) const;

  const Json fixture_;
  const std::string base_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<Builtin> builtins_;
  Json state_;
  Json log_ = Json::array();
  std::vector<std::pair<std::string, int>> holds_;  // path, requests still to park
  std::vector<std::size_t> parked_;                 // seqs of parked requests
  std::vector<std::size_t> released_;
  std::condition_variable held_changed_;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> generation_{0};  // bumped by reset, so hanging answers end
};

// The endpoints every panel serves without a script.
std::vector<Builtin> default_builtins();
// The state they start from (merged with the fixture's "state").
Json default_state();

// The account and shop endpoints (account_routes.cc) and their start state.
void add_account_builtins(std::vector<Builtin>& routes);
Json account_state();
// An order that has just been paid (status 1 or 3) opens, once, as on a panel: the account takes its plan, the
// plan's traffic and the period's time.
void open_paid_order(Json& state, const Json& order);

// The signed-in user's endpoints (user_routes.cc) and their start state.
void add_user_builtins(std::vector<Builtin>& routes);
Json user_state();

// Replies in a deployed panel's shapes (shapes.cc), switched on per test under the state key "shapes".
using Handler = std::function<void(const httplib::Request&, httplib::Response&, Json& state)>;
using FieldErrors = std::vector<std::pair<std::string, std::string>>;  // field, the panel's text
Json shapes_state();
// Signed-in endpoints: the Authorization value must be the account's auth_data or one of account.accepted, sent
// as it is; otherwise shapes.expired_status (401; 403 as a deployed panel) with {"message":"未登录或登陆已过期"}.
// "{{auth}}" in an answer becomes that Authorization value.
Handler signed_in(Handler inner);
// With shapes.field_errors on and a field refused: 422 {"message":"The given data was invalid.",
// "errors":{field:[text],...}} in the given order, and true.
bool refuse_fields(httplib::Response& response, const Json& state, const FieldErrors& refused);
// A path ending in one of shapes.missing_routes: 404 with an HTML page, or with JSON {"message":
// shapes.missing_message} when the request accepts it, and true.
bool answer_missing_route(const httplib::Request& request, httplib::Response& response, const Json& state);

// A message in the request's language: with shapes.languages on, English for Content-Language "en-US" and
// Chinese for anything else, as a deployed panel answers; Chinese always otherwise.
std::string panel_text(const httplib::Request& request, const Json& state, const std::string& chinese,
                       const std::string& english);

}  // namespace standin
