#include "controller.h"

#include "listen_queue.h"
#include "task_pool.h"
#include "log.h"
#include "setup.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace standin {
namespace {

using nlohmann::json;

// A request waits in a delay test for as long as the test runs, so a group test of several hundred nodes
// needs as many workers at once (started as they are needed); connections the kernel has accepted wait in a
// full-size queue.
constexpr int kWorkerThreads = 1024;

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void message(httplib::Response& res, int status, const std::string& text) { reply(res, status, {{"message", text}}); }

void no_content(httplib::Response& res) { res.status = 204; }

// The router's own answer to a path it has no route for: plain text, not the JSON of the handlers.
void no_route(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// The core reads the delay test's timeout as a 16-bit number.
constexpr long long kMaxDelayTimeout = 32767;

// A scripted delay moved by a random amount of at most `jitter` either way, never below 1 ms.
long long jittered(long long ms, long long jitter) {
  // Without jitter the scripted value is used exactly, so a test can expect it to the millisecond.
  if (jitter <= 0) return ms;
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  // Delay tests run on many workers at once and share this generator.
  std::lock_guard lock(mu);
  // With 5 ms and a jitter of 20 the sum lies between -15 and 25, and the lower part of it becomes
  // 1.
  return std::max(1LL, ms + std::uniform_int_distribution<long long>(-jitter, jitter)(rng));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lets percent_decode() tell a bad digit from the value 0.
  return -1;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, a slash. A cut-off or malformed escape such as "%4" or "%zz"
    // stays as it is, and so does a plus sign.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits the raw request target's path into decoded segments, so an encoded "/" stays inside its segment.
std::vector<std::string> path_segments(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> parts;
  // Starts past the leading slash.
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Decoding comes after the split: "/proxies/a%2Fb/delay" gives "proxies", "a/b" and "delay".
    // Empty segments are dropped, so a slash at the end changes nothing.
    if (slash > start) parts.push_back(percent_decode(path.substr(start, slash - start)));
    start = slash + 1;
  }
  return parts;
}

std::optional<long long> integer_param(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  std::string v = req.get_param_value(key);
  // Ten digits always fit a long long, so stoll can't overflow. A sign is not a digit, so negative
  // numbers are refused, and the caller sees the same empty result as for a missing parameter.
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 10) return std::nullopt;
  return std::stoll(v);
}

}  // namespace

Controller::Controller(Model& model, ConnectionTable& table, ControllerSettings settings, Loader load)
    : model_(model), table_(table), settings_(std::move(settings)), load_(std::move(load)) {
  if (!settings_.request_log.empty()) request_log_.open(settings_.request_log, std::ios::app);
  // The server takes ownership of the pool this returns.
  server_.new_task_queue = [] { return new GrowingPool(kWorkerThreads); };
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Unhandled lets the request go on to its route; Handled ends it with the 401.
    if (authorized(req)) return httplib::Server::HandlerResponse::Unhandled;
    message(res, 401, "Unauthorized");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
  // The patterns match every path because route() does the matching itself, on the undecoded
  // target.
  server_.Get(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  // Logged before the reply goes out, so whoever got the reply finds its line in the log.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { log_request(req, res); });
}

std::string Controller::start(int port, int& bound) {
  // Binding here, before the thread starts, lets a failure be returned to the caller and bound be
  // set when start() returns.
  bound = bind_with_full_queue(server_, port);
  if (bound <= 0) return "listen 127.0.0.1:" + std::to_string(port) + " failed";
  listener_ = std::thread([this] { server_.listen_after_bind(); });
  return "";
}

void Controller::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex that pause() waits with, so a request about to wait can't miss the
    // wake-up.
    stopping_ = true;
  }
  // Waiting requests are woken before the server stops, so the join need not sit out their delays.
  wake_.notify_all();
  server_.stop();
  if (listener_.joinable()) listener_.join();
}

bool Controller::pause(long long ms) {
  std::unique_lock lock(mu_);
  // True when the full time has passed, false when the controller is stopping; once stopping_ is
  // set it returns false at once.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool Controller::authorized(const httplib::Request& req) const {
  // An empty secret turns the check off; otherwise the header must match exactly.
  return settings_.secret.empty() || req.get_header_value("Authorization") == "Bearer " + settings_.secret;
}

void Controller::log_request(const httplib::Request& req, const httplib::Response& res) {
  if (!request_log_.is_open()) return;
  // Parsing without exceptions: a body that is not JSON, the empty one included, is logged as a
  // plain string.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) body = req.body;
  json line{{"method", req.method}, {"path", req.target}, {"body", body}, {"status", res.status}};
  // Keeps lines from different workers whole; the flush lets a reader of the file see each one at
  // once.
  std::lock_guard lock(log_mu_);
  request_log_ << line.dump() << '\n' << std::flush;
}

void Controller::route(const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> parts = path_segments(req.target);
  // A bare "/" has no segments and ends at no_route() with an empty name.
  const std::string top = parts.empty() ? "" : parts.front();
  if (top == "version" && parts.size() == 1 && req.method == "GET") {
    return reply(res, 200, {{"meta", true}, {"version", settings_.version}});
  }
  if (top == "configs" && parts.size() == 1) return configs_route(req, res);
  if (top == "proxies") return proxies_route(req, res, parts);
  if (top == "connections") return connections_route(req, res, parts);
  if (top == "rules" && parts.size() == 1 && req.method == "GET") {
    res.status = 200;
    return res.set_content(model_.rules_text(), "application/json; charset=utf-8");
  }
  no_route(res);
}

void Controller::configs_route(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET") return reply(res, 200, model_.configs());
  json body = json::parse(req.body, nullptr, false);
  if (req.method == "PATCH") {
    // The model is asked only if the body parsed, and it returns an empty string on success.
    std::string error = body.is_discarded() ? "Body invalid" : model_.patch(body);
    if (!error.empty()) return message(res, 400, error);
    log_line("info", "configuration patched: " + body.dump());
    return no_content(res);
  }
  if (req.method == "PUT") {
    // A body that failed to parse is no object either, so this covers both cases.
    if (!body.is_object()) return message(res, 400, "Body invalid");
    std::string path = body.value("path", ""), payload = body.value("payload", "");
    // With neither a path nor a payload, the request reloads the configured file.
    if (path.empty() && payload.empty()) path = settings_.config_file;
    if (std::string error = load_(path, payload); !error.empty()) return message(res, 400, error);
    return no_content(res);
  }
  message(res, 405, "method not allowed");
}

void Controller::proxies_route(const httplib::Request& req, httplib::Response& res,
                               const std::vector<std::string>& parts) {
  if (parts.size() == 1 && req.method == "GET") return reply(res, 200, model_.proxies_json());
  // Must come before the size check below, since this path has three segments.
  if (parts.size() == 3 && parts[2] == "delay" && req.method == "GET") return delay_test(req, res, parts[1]);
  if (parts.size() != 2) return no_route(res);
  const std::string& name = parts[1];
  if (req.method == "GET") {
    auto proxy = model_.proxy_json(name);
    return proxy ? reply(res, 200, *proxy) : message(res, 404, "resource not found");
  }
  if (req.method == "PUT") {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
      return message(res, 400, "Body invalid");
    }
    // Waits before the choice is made, so the old member stays selected meanwhile; if the
    // controller stops during the wait, nothing changes.
    if (settings_.select_delay_ms > 0 && !pause(settings_.select_delay_ms)) return message(res, 503, "stopping");
    bool not_found = false;
    std::string member = body["name"].get<std::string>();
    std::string error = model_.select(name, member, not_found);
    // An error with not_found set is a 404, any other a 400, so this test has to come first.
    if (not_found) return message(res, 404, error);
    if (!error.empty()) return message(res, 400, error);
    log_line("info", "group " + name + " now uses " + member);
    return no_content(res);
  }
  message(res, 405, "method not allowed");
}

void Controller::delay_test(const httplib::Request& req, httplib::Response& res, const std::string& name) {
  auto timeout = integer_param(req, "timeout");
  // A missing or malformed timeout is refused like one that is too large.
  if (!timeout || *timeout > kMaxDelayTimeout) return message(res, 400, "Body invalid");
  if (req.get_param_value("url").empty()) return message(res, 503, "An error occurred in the delay test");
  // The script is asked for with each test rather than kept from the start.
  DelayScript script = model_.delay_script(name, read_delay_script(settings_.delays_file));
  if (script.kind == DelayScript::kNotFound) return message(res, 404, "resource not found");
  if (script.kind == DelayScript::kError) {
    // A failed test is recorded as 0 ms, as a timed-out one is below.
    model_.record_delay(script.node, 0);
    return message(res, 503, "An error occurred in the delay test");
  }
  const long long ms = jittered(script.ms, settings_.delay_jitter_ms);
  // With a script of 300 ms and no jitter, a timeout of 300 waits 300 ms and answers 300; a
  // timeout of 200 waits 200 ms, records 0 and answers 504.
  bool in_time = ms <= *timeout;
  // A test cut short by stop() records nothing, as it has no result.
  if (!pause(in_time ? ms : *timeout)) return message(res, 503, "shutting down");
  model_.record_delay(script.node, in_time ? ms : 0);
  if (!in_time) return message(res, 504, "Timeout");
  reply(res, 200, {{"delay", ms}});
}

void Controller::connections_route(const httplib::Request& req, httplib::Response& res,
                                   const std::vector<std::string>& parts) {
  if (parts.size() == 1 && req.method == "GET") return reply(res, 200, table_.snapshot());
  if (parts.size() == 1 && req.method == "DELETE") {
    table_.close_all();
    return no_content(res);
  }
  if (parts.size() == 2 && req.method == "DELETE") {
    table_.close(parts[1]);  // an id it does not know is closed all the same
    return no_content(res);
  }
  no_route(res);
}

}  // namespace standin
