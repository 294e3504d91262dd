/*
 * Connects the page's browser commands to the in-app browser window, its sessions and its
 * configuration. Handlers that act on the window pass the shared application state together with
 * the current window shell, fetched anew for each call, so a shell installed later is picked up.
 * Opening the window and checking its readiness both ask for the core's mixed port at that moment.
 * Failures of the browser functions become display text, except in the readiness check, which
 * rejects with a JSON record written as text.
 */
#include "commands/browser_commands.h"

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/logging.h"
#include "browser/browser_state.h"
#include "browser/browser_window.h"
#include "browser/cleanup.h"
#include "browser/reachability.h"
#include "browser/web_url.h"
#include "browser/window_shell.h"
#include "platform/opener.h"
#include "system/system_proxy.h"

namespace tv::commands {

namespace {

using app::Call;
using app::Reply;
using app::ReplyJson;
namespace b = tv::browser;

// Turns a browser action without a value into a reply: null when it worked, else the error's
// display text.
Reply null_or(const b::AppResult& done) {
  if (!done) return fail(done.error().display());
  return ReplyJson(nullptr);
}

// The window's traffic goes through the running core's own mixed port on this machine, never another program's;
// the readiness checks try that port.
constexpr const char* kWindowProxyHost = "127.0.0.1";
Result<std::string> window_proxy() {
  auto port = system::get_mixed_port();
  if (!port) return fail(std::move(port).error());
  return std::string("http://") + kWindowProxyHost + ":" + std::to_string(*port);
}
b::ProxyCheckResult check_window_proxy() {
  auto port = system::get_mixed_port();
  // A failed port lookup is reported as an unavailable proxy, not as an error of the command, so
  // callers handle one record for both cases. The middle field stays empty because no connection
  // was tried.
  if (!port) return b::ProxyCheckResult{false, std::nullopt, "Connection failed: " + port.error()};
  return b::check_proxy_reachable(kWindowProxyHost, *port);
}

Reply check_browser_ready(Call& call) {
  // The page receives the record; the bridge carries a rejection as text, so it goes as its JSON text.
  if (!b::browser_window_is_open(call.state)) return fail(b::error_info_json(b::browser_not_open_error()).dump());
  const auto check = check_window_proxy();
  if (check.available) return ReplyJson(true);
  // The reason found by the check travels inside the record, so the page can show why the proxy is
  // unavailable.
  return fail(b::error_info_json(b::proxy_unavailable_error(check.error)).dump());
}

Reply open_browser(Call& call) {
  const auto url = call.args.optional<std::string>("url");
  b::OpenOptions options;
  auto proxy = window_proxy();
  // Stops before any window is made. A window created without a proxy would use the desktop's
  // settings, so its traffic could bypass the core.
  if (!proxy) return fail(std::move(proxy).error());
  options.window_proxy = std::move(proxy).value();
  // The dereferenced shell comes from a temporary shared_ptr, which lives until the end of this
  // statement. The shell therefore stays alive during the call even if another is installed
  // meanwhile.
  auto label = b::open_browser(call.state, *b::window_shell(), url, options);
  if (!label) return fail(label.error().display());
  // The reply is the window's label, the key by which the window shell finds it.
  return ReplyJson(*label);
}

// Shared by refresh, back and forward: `line` goes to the log and `script` to the window. The
// shell hands scripts over without waiting, so a null reply does not mean that the page has
// already moved.
Reply browser_script(Call& call, const char* line, const char* script) {
  TV_LOG_DEBUG(b::kLogTarget, line);
  return null_or(b::evaluate_in_browser_window(call.state, *b::window_shell(), script));
}

Reply get_browser_session_history(Call& call) {
  // Starts as an array so that an empty history replies [] and not null.
  ReplyJson out = ReplyJson::array();
  // The records are encoded inside the callback, so no reference to the history is kept after read
  // returns.
  call.state.browser_sessions->history.read([&out](const std::vector<app::BrowserSession>& history) {
    for (const auto& s : history) out.push_back(b::session_json(s));
  });
  return out;
}

Reply open_external_url(Call& call) {
  const auto url = call.args.required<std::string>("url");
  // Logged before the check below, so refused addresses appear in the log too, in the form
  // address_for_log gives them.
  TV_LOG_INFO(b::kLogTarget, "Opening URL in system browser: " + b::address_for_log(url));
  const bool web = (url.size() >= 7 && url.compare(0, 7, "http://") == 0) ||
                   (url.size() >= 8 && url.compare(0, 8, "https://") == 0);
  if (!web) return fail("Invalid URL: must start with http:// or https://");
  if (auto opened = platform::open_with_system(url); !opened) return fail("Failed to open URL: " + opened.error());
  return ReplyJson(nullptr);
}

}  // namespace

void register_browser_commands(app::Dispatcher& dispatcher) {
  // Proxy checks and error records.
  dispatcher.add("check_proxy", [](Call& call) -> Reply {
    const auto host = call.args.required<std::string>("host");
    // Read as a 16-bit unsigned number, the full range of a TCP port.
    const auto port = call.args.required<std::uint16_t>("port");
    // An unreachable proxy is still a successful reply; the page reads the outcome from the
    // record.
    return b::proxy_check_json(b::check_proxy_reachable(host, port));
  });
  dispatcher.add("check_browser_proxy", [](Call&) -> Reply { return b::proxy_check_json(check_window_proxy()); });
  // Here the error record is the successful reply, as a JSON value; check_browser_ready sends the
  // same kind of record as the text of a rejection.
  dispatcher.add("get_proxy_unavailable_error", [](Call& call) -> Reply {
    return b::error_info_json(b::proxy_unavailable_error(call.args.optional<std::string>("details")));
  });
  dispatcher.add("get_browser_not_open_error",
                 [](Call&) -> Reply { return b::error_info_json(b::browser_not_open_error()); });
  dispatcher.add("check_browser_ready", check_browser_ready);

  // The window.
  dispatcher.add("open_browser", open_browser);
  dispatcher.add("close_browser", [](Call& call) -> Reply {
    // An absent clearSession is passed on as no value, which close_browser can tell from an
    // explicit false.
    const auto clear = call.args.optional<bool>("clearSession");
    b::close_browser(call.state, *b::window_shell(), clear);
    return ReplyJson(nullptr);
  });
  dispatcher.add("get_browser_status", [](Call& call) -> Reply { return b::status_json(b::read_browser_status(call.state)); });
  dispatcher.add("is_browser_open", [](Call& call) -> Reply { return ReplyJson(b::browser_window_is_open(call.state)); });

  // Navigation and scripts.
  dispatcher.add("browser_navigate", [](Call& call) -> Reply {
    const auto url = call.args.required<std::string>("url");
    return null_or(b::browser_navigate(call.state, *b::window_shell(), url));
  });
  dispatcher.add("browser_get_url", [](Call& call) -> Reply {
    auto url = b::browser_get_url(call.state, *b::window_shell());
    if (!url) return fail(url.error().display());
    return ReplyJson(*url);
  });
  dispatcher.add("browser_refresh",
                 [](Call& call) { return browser_script(call, "Browser refresh", "window.location.reload();"); });
  dispatcher.add("browser_go_back",
                 [](Call& call) { return browser_script(call, "Browser go back", "window.history.back();"); });
  dispatcher.add("browser_go_forward",
                 [](Call& call) { return browser_script(call, "Browser go forward", "window.history.forward();"); });
  dispatcher.add("browser_execute_script", [](Call& call) -> Reply {
    const auto script = call.args.required<std::string>("script");
    return null_or(b::evaluate_in_browser_window(call.state, *b::window_shell(), script));
  });

  // Sessions and clearing.
  dispatcher.add("get_browser_session", [](Call& call) -> Reply {
    auto current = call.state.browser_sessions->current.get();
    // No current session is a normal state and replies null.
    if (!current) return ReplyJson(nullptr);
    return b::session_json(*current);
  });
  dispatcher.add("get_browser_session_history", get_browser_session_history);
  dispatcher.add("clear_browser_session_history", [](Call& call) -> Reply {
    // Empties the past sessions only; the current session is held separately and is not touched.
    call.state.browser_sessions->history.write([](std::vector<app::BrowserSession>& h) { h.clear(); });
    TV_LOG_INFO(b::kLogTarget, "Browser session history cleared");
    return ReplyJson(nullptr);
  });
  dispatcher.add("clear_browser_session", [](Call& call) -> Reply {
    // An absent list stays distinct from an empty one, and clear_browser_session receives that
    // difference.
    const auto types = call.args.optional<std::vector<std::string>>("dataTypes");
    return b::cleanup_result_json(b::clear_browser_session(call.state, *b::window_shell(), types));
  });

  // Configuration and outside links.
  dispatcher.add("get_browser_config", [](Call& call) -> Reply { return b::config_json(b::read_browser_config(call.state)); });
  dispatcher.add("update_browser_config", [](Call& call) -> Reply {
    auto config = call.args.required<app::BrowserConfig>("config");
    TV_LOG_INFO(b::kLogTarget, "Updating browser config");
    // The record from the page is handed over whole; to change just the port,
    // update_browser_proxy_port is the narrower command.
    b::replace_browser_config(call.state, std::move(config));
    return ReplyJson(nullptr);
  });
  dispatcher.add("update_browser_proxy_port", [](Call& call) -> Reply {
    const auto port = call.args.required<std::uint16_t>("port");
    TV_LOG_INFO(b::kLogTarget, "Updating browser proxy port to: " + std::to_string(port));
    b::set_browser_proxy_port(call.state, port);
    return ReplyJson(nullptr);
  });
  dispatcher.add("open_external_url", open_external_url);
}

}  // namespace tv::commands
