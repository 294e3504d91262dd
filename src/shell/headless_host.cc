/*
 * Reads one request per line and either waits for its reply, lets it run on while reading
 * continues, or calls a registered control on the reading thread. Replies and events may come from
 * several threads, so out_mutex_ covers the writing of each whole line; the window record and the
 * exit code have locks of their own. Controls and the exit hook have no lock and must be in place
 * before serve starts.
 */
#include "shell/headless_host.h"

#include <future>
#include <istream>
#include <ostream>

#include "app/reply_text.h"

namespace tv::shell {

using app::Json;
using app::Reply;

HeadlessHost::HeadlessHost(std::ostream& out) : out_(out) {}

void HeadlessHost::emit(std::string_view event, const app::EventJson& payload) {
  nlohmann::ordered_json line;
  line["event"] = event;
  line["payload"] = payload;
  write_line(line);
}

// Clears minimized as well, which HeadlessWindows::show does not do; focus is left as it was.
void HeadlessHost::show_main_window() {
  std::lock_guard lock(window_mutex_);
  window_.visible = true;
  window_.minimized = false;
}

void HeadlessHost::hide_main_window() {
  std::lock_guard lock(window_mutex_);
  window_.visible = false;
  window_.focused = false;
}

void HeadlessHost::focus_main_window() {
  std::lock_guard lock(window_mutex_);
  if (window_.visible) window_.focused = true;
}

bool HeadlessHost::main_window_visible() const {
  std::lock_guard lock(window_mutex_);
  return window_.visible;
}

void HeadlessHost::request_exit(int code) {
  std::lock_guard lock(exit_mutex_);
  // The first code stays: request_exit(3) followed by request_exit(0) ends with 3.
  if (!exit_code_) exit_code_ = code;
}

HeadlessHost::Window HeadlessHost::main_window() const {
  std::lock_guard lock(window_mutex_);
  return window_;
}

void HeadlessHost::set_main_window(const Window& window) {
  std::lock_guard lock(window_mutex_);
  window_ = window;
}

void HeadlessHost::add_control(std::string name, Control control) { controls_[std::move(name)] = std::move(control); }

void HeadlessHost::set_exit_hook(std::function<void()> hook) { exit_hook_ = std::move(hook); }

int HeadlessHost::serve(std::istream& in, app::Dispatcher& dispatcher) {
  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // With exceptions off, a syntax error gives a discarded value, which is no object either, so
    // broken text and [1] get the same answer, with a null id.
    const Json request = Json::parse(text, nullptr, false);
    if (!request.is_object()) {
      answer(nullptr, tv::fail(std::string("invalid request: expected one JSON object per line")));
      continue;
    }
    const Json id = request.value("id", Json());
    if (request.contains("cmd") && request.value("overlap", false)) {
      start_command(dispatcher, request);
    } else if (request.contains("cmd")) {
      answer(id, run_command(dispatcher, request));
    } else if (request.contains("shell")) {
      answer(id, run_control(request));
    } else {
      answer(id, tv::fail(std::string("invalid request: expected \"cmd\" or \"shell\"")));
    }
    // Checked after the request is handled, so a command that is waited for gets its answer even
    // if it asks for the exit. The lock ends with the loop body, so handlers finishing during
    // drain can still call request_exit.
    std::lock_guard lock(exit_mutex_);
    if (exit_code_) break;
  }
  dispatcher.drain();
  if (exit_hook_) exit_hook_();
  std::lock_guard lock(exit_mutex_);
  return exit_code_.value_or(0);
}

Reply HeadlessHost::run_command(app::Dispatcher& dispatcher, const Json& request) {
  const Json& cmd = request["cmd"];
  if (!cmd.is_string()) return tv::fail(std::string("invalid request: \"cmd\" must be a string"));
  const std::string name = cmd.get<std::string>();
  // Capturing the promise by reference works because get() below holds this frame until a taken
  // command has replied. No further line is read meanwhile.
  std::promise<Reply> promise;
  auto reply = promise.get_future();
  const bool taken = dispatcher.dispatch(name, request.value("args", Json::object()), shared_from_this(),
                                         [&promise](Reply r) { promise.set_value(std::move(r)); });
  if (!taken) return tv::fail(app::Dispatcher::not_found_text(name));
  return reply.get();
}

void HeadlessHost::start_command(app::Dispatcher& dispatcher, const Json& request) {
  const Json& cmd = request["cmd"];
  const Json id = request.value("id", Json());
  if (!cmd.is_string()) return answer(id, tv::fail(std::string("invalid request: \"cmd\" must be a string")));
  const std::string name = cmd.get<std::string>();
  // The shared pointer keeps the host alive until the reply comes; the id is copied because the
  // request is gone once serve moves on.
  auto self = shared_from_this();
  const bool taken = dispatcher.dispatch(name, request.value("args", Json::object()), self,
                                         [self, id](Reply r) { self->answer(id, std::move(r)); });
  if (!taken) answer(id, tv::fail(app::Dispatcher::not_found_text(name)));
}

Reply HeadlessHost::run_control(const Json& request) {
  const Json& control = request["shell"];
  // {"shell":5} is looked up as "5", so the error can name what was sent.
  const std::string name = control.is_string() ? control.get<std::string>() : control.dump();
  auto it = controls_.find(name);
  if (it == controls_.end()) return tv::fail("Unknown shell control " + name);
  return it->second(*this, request);
}

void HeadlessHost::answer(const Json& id, Reply reply) {
  // A value that is already JSON text is spliced in: id 7 and the text [1,2] give
  // {"id":7,"ok":true,"value":[1,2]}.
  if (reply.ok() && app::is_json_text(reply.value())) {
    // Written as the line the tree would make, with the value's text as it is.
    const std::string head = R"({"id":)" + nlohmann::ordered_json(id).dump() + R"(,"ok":true,"value":)";
    std::lock_guard lock(out_mutex_);
    out_ << head << app::json_text_view(reply.value()) << "}\n" << std::flush;
    return;
  }
  nlohmann::ordered_json line;
  line["id"] = id;
  line["ok"] = reply.ok();
  if (reply.ok()) {
    line["value"] = std::move(reply).value();
  } else {
    line["error"] = reply.error();
  }
  write_line(line);
}

void HeadlessHost::write_line(const nlohmann::ordered_json& line) {
  // The text is made before the lock is taken, so a large line holds up other writers only while
  // it is written.
  const std::string text = app::json_text_of(line);
  std::lock_guard lock(out_mutex_);
  out_ << text << '\n' << std::flush;
}

}  // namespace tv::shell
