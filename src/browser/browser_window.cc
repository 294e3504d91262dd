/*
 * Drives the isolated browser window through a WindowShell and keeps the recorded status and label
 * in step with it. Opening reuses a visible window, or else claims the Opening status, creates a
 * window and records its label; closing ends the session and resets both records. Scripts and
 * address queries first look up the recorded label and confirm that the shell still has that
 * window. The shell is the authority on whether a window exists, as the record can outlive a
 * window closed from outside.
 */
#include "browser/browser_window.h"

#include "app/logging.h"
#include "browser/web_url.h"

namespace tv::browser {

namespace {

using app::AppError;
using app::BrowserStatus;
using app::BrowserStatusKind;

// Counts up for the life of the process and isn't reset on close, so a new window doesn't take the
// label of one just destroyed.
std::atomic<std::uint32_t> g_window_counter{0};

// Only web pages and the empty page are loaded: a file or script address would reach the machine's
// files or run code outside any page.
bool loadable_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "about";
}

// "Invalid URL: ..." when the window must not load `url`.
std::optional<std::string> unloadable_reason(const std::string& url) {
  auto parsed = parse_web_url(url);
  if (!parsed) return "Invalid URL: " + parsed.error();
  // An address can parse well and still be refused here for its scheme.
  if (!loadable_scheme(parsed->scheme)) return "Invalid URL: unsupported scheme `" + parsed->scheme + "`";
  return std::nullopt;
}

// Tells a label never recorded from one whose window is gone. It only reports the stale label;
// open_browser is what resets it.
Result<std::string, AppError> find_labelled_window(app::AppState& state, WindowShell& shell) {
  auto label = read_browser_window_label(state);
  if (!label) return fail(AppError::runtime("No browser window is open"));
  if (!shell.exists(*label)) return fail(AppError::runtime("Browser window not found"));
  return *label;
}

}  // namespace

// fetch_add answers the value before the increment, so the first label is isolated_browser_0, and
// callers on different threads get different numbers.
std::string next_window_label() { return "isolated_browser_" + std::to_string(g_window_counter.fetch_add(1)); }

// Answers the label of the window that now shows the page, whether reused or new. Failures before
// the claim of Opening leave the status alone; those after it turn the status into an error.
Result<std::string, AppError> open_browser(app::AppState& state, WindowShell& shell,
                                           const std::optional<std::string>& url, const OpenOptions& options) {
  TV_LOG_INFO(kLogTarget,
              "Opening isolated browser, url: " + debug_optional(url ? std::optional(address_for_log(*url)) : url));

  const auto config = read_browser_config(state);
  const auto check = check_proxy_reachable(config.proxy_host, config.proxy_port, options.resolver);
  // An unreachable proxy is only logged; the opening goes on.
  if (!check.available) TV_LOG_WARN(kLogTarget, "Proxy not available: " + check.error.value_or("Proxy unavailable"));

  start_browser_session(*state.browser_sessions);

  // The check and the switch to Opening are one step, so two opens arriving together never both create.
  bool already_opening = false;
  std::string status_text;
  // The text and the flag come from one read, so the logged status is the one the decision was
  // made on.
  state.browser_status.read([&](const BrowserStatus& s) {
    status_text = status_debug(s);
    already_opening = s.kind == BrowserStatusKind::Opening;
  });
  TV_LOG_INFO(kLogTarget, "open_browser_window called, current status: " + status_text);
  if (already_opening) {
    TV_LOG_INFO(kLogTarget, "Browser is already opening, ignoring request");
    return fail(AppError::runtime("Browser is already opening"));
  }

  if (auto label = read_browser_window_label(state)) {
    // The label outlived its window, so the records go back to idle and a new window is made
    // below.
    if (!shell.exists(*label)) {
      TV_LOG_INFO(kLogTarget, "Browser window was closed externally, resetting state");
      set_browser_window_label(state, std::nullopt);
      set_browser_status(state, BrowserStatus{});
    } else {
      auto visible = shell.is_visible(*label);
      // A failed visibility query counts as hidden, so the window is replaced rather than reused
      // in an unknown state.
      const bool shown = visible && *visible;
      TV_LOG_INFO(kLogTarget, "Browser window found: " + *label + ", visible: " + (shown ? "true" : "false"));
      if (shown) {
        // A new address is what the caller wants to see (a payment page over the support chat, say).
        if (url) {
          // A refused address leaves the open window, its page and the status as they were.
          if (auto invalid = unloadable_reason(*url)) return fail(AppError::runtime(*invalid));
          if (auto moved = shell.navigate(*label, *url); !moved) {
            return fail(AppError::runtime("Failed to navigate: " + moved.error()));
          }
          TV_LOG_INFO(kLogTarget, "Browser window shows: " + address_for_log(*url));
        } else {
          (void)shell.focus(*label);
        }
        return *label;
      }
      TV_LOG_INFO(kLogTarget, "Browser window is hidden, destroying and recreating");
      (void)shell.close(*label);
      set_browser_window_label(state, std::nullopt);
      set_browser_status(state, BrowserStatus{});
    }
  }

  // Tests and sets in a single write, because another open may have claimed Opening since the read
  // above. Whoever gets false must not create a window.
  const bool claimed = state.browser_status.write([](BrowserStatus& s) {
    if (s.kind == BrowserStatusKind::Opening) return false;
    s = BrowserStatus{BrowserStatusKind::Opening, {}};
    return true;
  });
  if (!claimed) {
    TV_LOG_INFO(kLogTarget, "Browser is already opening, ignoring request");
    return fail(AppError::runtime("Browser is already opening"));
  }
  TV_LOG_INFO(kLogTarget, "Creating new browser window...");

  const std::string label = next_window_label();
  const std::string target = url.value_or(kDefaultPage);
  // Read again here, so a config changed since the proxy check still shapes the window.
  const auto window_config = read_browser_config(state);

  // From the claim on, each failure has to replace Opening with an error; left at Opening, the
  // status would make later opens be refused as already under way.
  if (auto invalid = unloadable_reason(target)) {
    set_browser_status(state, error_status(*invalid));
    return fail(AppError::runtime(*invalid));
  }

  WindowOptions window;
  window.label = label;
  window.url = target;
  window.title = window_config.window_title;
  window.width = window_config.window_width;
  window.height = window_config.window_height;
  window.min_width = kMinWidth;
  window.min_height = kMinHeight;
  // The window's proxy comes from the options; the config's host and port serve only the
  // reachability check above.
  window.proxy = options.window_proxy;
  if (auto created = shell.create(window); !created) {
    const std::string message = "Failed to create browser window: " + created.error();
    TV_LOG_ERROR(kLogTarget, message);
    set_browser_status(state, error_status(message));
    return fail(AppError::runtime(message));
  }
  TV_LOG_INFO(kLogTarget, "Isolated browser window created: " + label);
  // The label is stored before the status becomes Open, so code that sees Open can already find
  // the window.
  set_browser_window_label(state, label);
  set_browser_status(state, BrowserStatus{BrowserStatusKind::Open, {}});
  return label;
}

void close_browser(app::AppState& state, WindowShell& shell, std::optional<bool> clear_session) {
  TV_LOG_INFO(kLogTarget, "Closing isolated browser");
  // Left out, clear_session means yes; only an explicit false keeps the session data.
  const bool clear = clear_session.value_or(true);
  end_browser_session(*state.browser_sessions);
  set_browser_status(state, BrowserStatus{BrowserStatusKind::Closing, {}});
  // With no label or no such window, this step is skipped, and the clearing and the reset below
  // still take place.
  if (auto label = read_browser_window_label(state); label && shell.exists(*label)) {
    (void)shell.close(*label);
    TV_LOG_INFO(kLogTarget, "Isolated browser window closed: " + *label);
  }
  if (clear) {
    clear_session_data(*state.browser_sessions, {BrowserDataType::All});
    TV_LOG_INFO(kLogTarget, "Browser session data cleared");
  }
  set_browser_window_label(state, std::nullopt);
  set_browser_status(state, BrowserStatus{});
}

// Reports only whether the script could be run; a value it yields isn't handed back.
AppResult evaluate_in_browser_window(app::AppState& state, WindowShell& shell, const std::string& script) {
  auto label = find_labelled_window(state, shell);
  if (!label) return fail(std::move(label).error());
  if (auto done = shell.evaluate(*label, script); !done) {
    return fail(AppError::runtime("Failed to execute script: " + done.error()));
  }
  return {};
}

AppResult browser_navigate(app::AppState& state, WindowShell& shell, const std::string& url) {
  TV_LOG_INFO(kLogTarget, "Browser navigating to: " + address_for_log(url));
  // The host is noted before the window is looked up, so it counts for the session even when no
  // window is open. An address without a host adds nothing.
  if (auto parsed = parse_web_url(url); parsed && parsed->host) {
    record_session_domain(*state.browser_sessions, *parsed->host);
  }
  auto label = find_labelled_window(state, shell);
  if (!label) return fail(std::move(label).error());
  // The address sits inside a single-quoted script literal; put in raw, one with a quote, such as
  // /it's, would end the literal early.
  const std::string script = "window.location.href = '" + js_single_quoted_body(url) + "';";
  if (auto done = shell.evaluate(*label, script); !done) {
    return fail(AppError::runtime("Failed to navigate: " + done.error()));
  }
  // Logged once the shell has taken the script, which doesn't mean that the page has finished
  // loading.
  TV_LOG_INFO(kLogTarget, "Browser navigated to: " + address_for_log(url));
  return {};
}

// Asks the shell for the live address, as the page may have moved on by itself since it was
// opened.
Result<std::string, AppError> browser_get_url(app::AppState& state, WindowShell& shell) {
  auto label = find_labelled_window(state, shell);
  if (!label) return fail(std::move(label).error());
  auto address = shell.current_url(*label);
  if (!address) return fail(AppError::runtime("Failed to get URL: " + address.error()));
  return *address;
}

SessionCleanupResult clear_browser_session(app::AppState& state, WindowShell& shell,
                                           const std::optional<std::vector<std::string>>& data_types) {
  TV_LOG_INFO(kLogTarget, "Clearing browser session data");
  SessionCleanupResult result;
  // No list at all means every type, while an empty list goes to the parser like any other.
  result.cleaned_types =
      data_types ? parse_browser_data_types(*data_types) : std::vector<BrowserDataType>{BrowserDataType::All};
  clear_session_data(*state.browser_sessions, result.cleaned_types);
  // The cleanup script needs a page to run in, so it runs only while the status is Open; the store
  // above is cleared either way.
  if (browser_window_is_open(state)) {
    const std::string script = build_cleanup_script(result.cleaned_types);
    if (auto done = evaluate_in_browser_window(state, shell, script); !done) {
      // A script failure, such as a window that vanished while the status still said Open, is
      // collected here instead of ending the call, so the caller still learns which types were
      // handled.
      result.errors.push_back("Script execution error: " + done.error().display());
    }
  }
  result.success = result.errors.empty();
  result.timestamp = std::chrono::system_clock::now();
  return result;
}

}  // namespace tv::browser
