/*
 * Answers HTTP requests for a fake panel from several sources tried in turn: scripted routes, a
 * check for missing routes, then built-in handlers that work on one JSON state. serve() logs a
 * request, parks it if a hold names its path and only then looks for its answer, while control()
 * lets a test change routes, state and holds in between. One mutex guards these shared members; it
 * is not recursive, so methods that lock it must be called without it. Sleeping answers run
 * outside the mutex and watch generation_ and stopping_, which is how reset() and stop() end them.
 */
#include "standin.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

namespace standin {
namespace {

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit table indexes; one
// or two left-over bytes are padded with "=". "Ma" is 0x4D61, whose bits split into 19, 22 and 4,
// giving "TWE=".
std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter: a plain char above 0x7F may be negative and would set the high bits, and n
    // >> 18 would then point outside the 64-entry table.
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16;
    out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
  }
  return out;
}

std::string substitute(std::string text, const std::string& base) {
  // The search resumes after the inserted text, so a base that itself contains "{{base}}" is not
  // expanded again and the loop ends.
  for (auto at = text.find("{{base}}"); at != std::string::npos; at = text.find("{{base}}", at + base.size())) {
    text.replace(at, 8, base);
  }
  return text;
}

// Descends through arrays and objects on a copy, so strings at any depth are replaced; object
// keys, numbers, booleans and null come back unchanged.
Json substitute(const Json& value, const std::string& base) {
  if (value.is_string()) return substitute(value.get<std::string>(), base);
  if (!value.is_structured()) return value;
  Json out = value;
  for (auto& item : out) item = substitute(item, base);
  return out;
}

bool is_control(const std::string& path) { return path.rfind("/__standin/", 0) == 0; }

}  // namespace

// The order of steps decides which field wins: body_hex replaces body, and body_base64 then
// encodes whichever is left. What is thrown here reaches a test as status 400 through control().
Route parse_route(const Json& spec, const std::string& base) {
  if (!spec.is_object()) throw std::runtime_error("a route is a JSON object");
  Route route;
  route.path = spec.at("path").get<std::string>();
  route.method = spec.value("method", "GET");
  route.status = spec.value("status", 200);
  if (spec.contains("body")) {
    Json body = substitute(spec["body"], base);
    route.body = body.is_string() ? body.get<std::string>() : body.dump();
  }
  if (spec.contains("body_hex")) {
    const std::string hex = spec["body_hex"].get<std::string>();
    route.body.clear();
    // Two digits make one byte, so "4869" gives "Hi". Placeholders are not replaced in such a
    // body.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) route.body.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  if (spec.value("body_base64", false)) route.body = base64(route.body);
  route.content_type = spec.value("content_type", route.content_type);
  if (spec.contains("headers")) {
    for (const auto& [name, value] : spec["headers"].items()) {
      route.headers.emplace_back(name, substitute(value.get<std::string>(), base));
    }
  }
  route.delay_ms = spec.value("delay_ms", 0);
  route.body_delay_ms = spec.value("body_delay_ms", 0);
  route.failure = spec.value("fail", "");
  if (route.failure != "" && route.failure != "close" && route.failure != "hang") {
    throw std::runtime_error("fail must be \"close\" or \"hang\"");
  }
  route.times = spec.value("times", -1);
  route.head = substitute(spec.value("head", std::string()), base);
  // The default's type is the type value() reads, so 1ULL keeps counts beyond the range of int.
  route.repeat = spec.value("repeat", 1ULL);
  route.chunked = spec.value("chunked", false);
  return route;
}

void send_repeated(httplib::Response& response, const std::string& content_type, std::string head, std::string body,
                   unsigned long long repeat, bool chunked, std::function<void(unsigned long long)> sent) {
  // The answer is treated as one long text of this many bytes, and write_from works out what lies
  // at a given offset. With an empty body total equals head.size(), so the remainder by the
  // block's size is not reached with zero.
  const unsigned long long total = head.size() + body.size() * repeat;
  // A short body goes out as a block of many copies, so the socket takes it in large pieces.
  const unsigned long long copies =
      std::clamp<unsigned long long>((1 << 16) / std::max<std::size_t>(body.size(), 1), 1, std::max(repeat, 1ULL));
  // A 3-byte body with repeat 100000 gives 65536 / 3 = 21845 copies, a block of 65535 bytes. The
  // block holds whole copies, so the text stays in step when reading wraps to its start.
  std::string block;
  for (unsigned long long i = 0; i < copies; ++i) block += body;
  // The provider runs after this function has returned, so head and block must be owned by it;
  // sharing them spares a copy of the text whenever the lambda is copied.
  const auto shared_head = std::make_shared<const std::string>(std::move(head));
  const auto shared_body = std::make_shared<const std::string>(std::move(block));
  const auto write_from = [shared_head, shared_body, total, sent](std::size_t offset, std::size_t length,
                                                                  httplib::DataSink& sink) {
    const std::string& head = *shared_head;
    const std::string& body = *shared_body;
    const std::size_t end = static_cast<std::size_t>(std::min<unsigned long long>(total, offset + length));
    while (offset < end) {
      std::string_view piece = offset < head.size() ? std::string_view(head).substr(offset)
                                                    : std::string_view(body).substr((offset - head.size()) % body.size());
      piece = piece.substr(0, std::min(piece.size(), end - offset));
      if (!sink.write(piece.data(), piece.size())) return false;
      offset += piece.size();
      if (sent) sent(offset);
    }
    return true;
  };
  if (chunked) {
    response.set_chunked_content_provider(content_type, [write_from, total](std::size_t offset, httplib::DataSink& sink) {
      // No length was announced, so the server keeps asking for more until done() ends the body.
      if (offset >= total) {
        sink.done();
        return true;
      }
      return write_from(offset, 1 << 16, sink);
    });
  } else {
    response.set_content_provider(total, content_type, write_from);
  }
}

Panel::Panel(Json fixture, std::string base) : fixture_(std::move(fixture)), base_(std::move(base)) { reset(); }

// Raising generation_ ends sleeping and parked answers. Parked requests take their own numbers out
// of parked_ once they get the mutex, so that list is not cleared here.
void Panel::reset() {
  std::lock_guard lock(mutex_);
  ++generation_;
  routes_.clear();
  builtins_ = default_builtins();
  state_ = default_state();
  // In a merge patch objects merge key by key, null removes a key and arrays are replaced whole: a
  // fixture that lists one plan leaves only that plan.
  if (fixture_.contains("state")) state_.merge_patch(substitute(fixture_["state"], base_));
  log_ = Json::array();
  holds_.clear();
  held_changed_.notify_all();
  // Fixture routes are appended without the replacement add_routes() does, so two with the same
  // method and path both stay: the later one answers first, and the earlier one takes over when
  // its times run out.
  if (fixture_.contains("routes")) {
    for (const auto& spec : fixture_["routes"]) routes_.push_back(parse_route(spec, base_));
  }
}

// Everything is parsed before the routes are touched, so one bad item throws and leaves them as
// they were. "*" and "GET" count as different methods when looking for a route to replace.
void Panel::add_routes(const Json& spec) {
  std::vector<Route> parsed;
  for (const auto& item : spec.is_array() ? spec : Json::array({spec})) parsed.push_back(parse_route(item, base_));
  std::lock_guard lock(mutex_);
  for (auto& route : parsed) {
    std::erase_if(routes_, [&](const Route& r) { return r.method == route.method && r.path == route.path; });
    routes_.push_back(std::move(route));
  }
}

Json Panel::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// The number is the entry's index in the log, so counting starts at 0 again once the log is
// emptied. Header names are lower-cased, and of a repeated header the last value stays.
std::size_t Panel::record(const httplib::Request& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    headers[lower] = value;
  }
  auto query = request.target.find('?');
  std::lock_guard lock(mutex_);
  const std::size_t seq = log_.size();
  log_.push_back(Json{
      {"seq", seq},
      {"method", request.method},
      {"path", request.path},
      {"query", query == std::string::npos ? "" : request.target.substr(query + 1)},
      {"headers", headers},
      {"body", request.body},
      {"time_ms", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count()},
  });
  return seq;
}

// Uses up one count of the first hold for this path. Waiting gives up the mutex, so control
// requests still get in, and since the answer is chosen afterwards it reflects routes and state at
// the time of release.
void Panel::wait_if_held(const std::string& path, std::size_t seq) {
  std::unique_lock lock(mutex_);
  auto hold = std::find_if(holds_.begin(), holds_.end(), [&](const auto& h) { return h.first == path; });
  if (hold == holds_.end()) return;
  if (--hold->second == 0) holds_.erase(hold);
  parked_.push_back(seq);
  held_changed_.notify_all();
  // Read under the mutex that reset() also holds when it raises the number, so a reset from here
  // on is noticed.
  const unsigned generation = generation_;
  // stop() comes from a signal handler, which cannot notify: a parked answer looks for it now and then.
  const auto done = [&] {
    return stopping_ || generation_ != generation || std::find(released_.begin(), released_.end(), seq) != released_.end();
  };
  while (!held_changed_.wait_for(lock, std::chrono::milliseconds(20), done)) {
  }
  std::erase(parked_, seq);
  std::erase(released_, seq);
}

// Searches from the newest route back, so a later addition wins over an earlier one, also over a
// "*" route for the same path.
std::optional<Route> Panel::take_route(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->path != path || (it->method != "*" && it->method != method)) continue;
    Route found = *it;
    // A count of 1 drops to 0 and the route is erased; zero and negative counts are left alone and
    // mean no limit. base() of the next reverse iterator points at this same element, and found is
    // a copy because the erase destroys the original.
    if (it->times > 0 && --it->times == 0) routes_.erase(std::next(it).base());
    return found;
  }
  return std::nullopt;
}

// Sleeps in 5 ms slices so that reset() or stop() cuts even a long wait short. Call it without
// mutex_, or reset() could not get in to raise generation_.
void Panel::sleep_ms(int ms) const {
  const unsigned generation = generation_;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until && !stopping_ && generation_ == generation) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Panel::answer(const Route& route, httplib::Response& response) {
  if (route.failure == "hang") {
    sleep_ms(24 * 3600 * 1000);
  } else {
    sleep_ms(route.delay_ms);
  }
  response.status = route.status;
  for (const auto& [name, value] : route.headers) response.set_header(name, value);
  if (route.failure == "hang" || route.failure == "close") {
    // A provider that returns false makes the server give up the body and drop the connection. A
    // hanging answer gets here only after its day-long sleep was cut short or ran out.
    response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (route.body_delay_ms > 0) {
    // Chunked, so the head can go out before the provider sleeps. The route is captured by copy
    // because the provider runs after serve() has returned and its own route is gone.
    response.set_chunked_content_provider(route.content_type, [this, route](std::size_t, httplib::DataSink& sink) {
      sleep_ms(route.body_delay_ms);
      sink.write(route.body.data(), route.body.size());
      sink.done();
      return true;
    });
    return;
  }
  if (route.repeat != 1 || !route.head.empty() || route.chunked) {
    return send_repeated(response, route.content_type, route.head, route.body, route.repeat, route.chunked);
  }
  if (!route.body.empty() || route.status != 204) response.set_content(route.body, route.content_type);
}

// Control requests branch off first, so they are neither logged nor held. Scripted routes come
// before built-ins, which lets a test override any built-in endpoint.
void Panel::serve(const httplib::Request& request, httplib::Response& response) {
  if (is_control(request.path)) return control(request, response);
  wait_if_held(request.path, record(request));
  if (auto route = take_route(request.method, request.path)) return answer(*route, response);
  // Stays locked while a handler runs, since handlers read and change state_ in place; a handler
  // must not call a Panel method that locks.
  std::unique_lock lock(mutex_);
  if (answer_missing_route(request, response, state_)) return;
  for (const auto& builtin : builtins_) {
    if (builtin.method == request.method && std::regex_match(request.path, builtin.path)) {
      builtin.handle(request, response, state_);
      return;
    }
  }
  lock.unlock();
  response.status = 404;
  response.set_content(R"({"message":"Not Found"})", "application/json");
}

// Malformed JSON or a missing field throws and ends in the catch as status 400. Bodies are parsed
// before state or holds are touched, so such a request changes nothing.
void Panel::control(const httplib::Request& request, httplib::Response& response) {
  auto ok = [&](const Json& body) { response.set_content(body.dump(), "application/json"); };
  try {
    if (request.path == "/__standin/routes" && request.method == "POST") {
      add_routes(Json::parse(request.body));
      return ok(Json{{"ok", true}});
    }
    if (request.path == "/__standin/state" && request.method == "POST") {
      Json patch = substitute(Json::parse(request.body), base_);
      std::lock_guard lock(mutex_);
      state_.merge_patch(patch);
      return ok(state_);
    }
    if (request.path == "/__standin/state" && request.method == "GET") {
      std::lock_guard lock(mutex_);
      return ok(state_);
    }
    if (request.path == "/__standin/order" && request.method == "POST") {
      // A test settles an order as the payment provider would: {"trade_no": ..., "status": 1}.
      const Json body = Json::parse(request.body);
      std::lock_guard lock(mutex_);
      for (auto& order : state_["shop"]["orders"]) {
        if (order["trade_no"] == body.at("trade_no")) {
          order["status"] = body.at("status");
          open_paid_order(state_, order);
          return ok(order);
        }
      }
      response.status = 404;
      return ok(Json{{"message", "no such order"}});
    }
    if (request.path == "/__standin/hold" && request.method == "POST") {
      // {"path": P, "times": N (1)}: the next N requests to P are logged, then parked until released; 0 ends
      // the holds of P.
      const Json body = Json::parse(request.body);
      const std::string path = body.at("path").get<std::string>();
      const int times = body.value("times", 1);
      std::lock_guard lock(mutex_);
      if (times > 0) {
        // Holds for one path add up: times 2 and then times 1 park three requests, the first entry
        // being used up before the second.
        holds_.emplace_back(path, times);
      } else {
        std::erase_if(holds_, [&](const auto& hold) { return hold.first == path; });
      }
      return ok(Json{{"ok", true}});
    }
    if (request.path == "/__standin/held" && request.method == "GET") {
      std::lock_guard lock(mutex_);
      return ok(Json{{"seqs", parked_}});
    }
    if (request.path == "/__standin/release" && request.method == "POST") {
      // {"seq": N}: the parked request of that log number is answered, from the state as it is now.
      const std::size_t seq = Json::parse(request.body).at("seq").get<std::size_t>();
      std::lock_guard lock(mutex_);
      const bool parked = std::find(parked_.begin(), parked_.end(), seq) != parked_.end();
      // A number that is not parked is not stored, since it would let a later request with that
      // number through at once.
      if (parked) released_.push_back(seq);
      held_changed_.notify_all();
      return ok(Json{{"released", parked}});
    }
    if (request.path == "/__standin/log" && request.method == "GET") return ok(log());
    if (request.path == "/__standin/log" && request.method == "DELETE") {
      std::lock_guard lock(mutex_);
      log_ = Json::array();
      return ok(Json{{"ok", true}});
    }
    if (request.path == "/__standin/reset" && request.method == "POST") {
      reset();
      return ok(Json{{"ok", true}});
    }
    response.status = 404;
    ok(Json{{"message", "unknown control request"}});
  } catch (const std::exception& e) {
    response.status = 400;
    ok(Json{{"message", e.what()}});
  }
}

}  // namespace standin
