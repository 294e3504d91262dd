/*
 * Turns the browser's status, config and session records into JSON and log text, and wraps single
 * reads and writes of the shared state. Two wrappers called in a row are two separate accesses, so
 * a decision that depends on the old value has to be made inside one write callback. A session
 * lives in `current` from its start until it is ended or another start displaces it, and then
 * moves to `history`. Domain and cleared marks reach only the session in `current`.
 */
#include "browser/browser_state.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/logging.h"
#include "utils/time_format.h"

namespace tv::browser {

using app::BrowserSession;
using app::BrowserSessionStore;
using app::BrowserStatus;
using app::BrowserStatusKind;

std::string format_time(std::chrono::system_clock::time_point t) {
  return format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

// Error is the one kind written as an object; the others are bare strings, so a reader has to test
// the JSON type first.
OJson status_json(const BrowserStatus& status) {
  switch (status.kind) {
    case BrowserStatusKind::Idle: return "idle";
    case BrowserStatusKind::Opening: return "opening";
    case BrowserStatusKind::Open: return "open";
    case BrowserStatusKind::Closing: return "closing";
    case BrowserStatusKind::Error: {
      OJson object = OJson::object();
      object["error"] = status.error;
      return object;
    }
  }
  // Reached only by a value outside the enum, which then reads as idle.
  return "idle";
}

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Taken as unsigned, bytes from 0x80 up stay above 0x20 and pass through unchanged, which keeps
  // UTF-8 text whole.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string status_debug(const BrowserStatus& status) {
  switch (status.kind) {
    case BrowserStatusKind::Idle: return "Idle";
    case BrowserStatusKind::Opening: return "Opening";
    case BrowserStatusKind::Open: return "Open";
    case BrowserStatusKind::Closing: return "Closing";
    case BrowserStatusKind::Error: return "Error(" + debug_quoted(status.error) + ")";
  }
  return "Idle";
}

BrowserStatus error_status(std::string text) { return BrowserStatus{BrowserStatusKind::Error, std::move(text)}; }

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

OJson config_json(const app::BrowserConfig& config) {
  OJson out = OJson::object();
  out["proxy_host"] = config.proxy_host;
  out["proxy_port"] = config.proxy_port;
  out["window_width"] = config.window_width;
  out["window_height"] = config.window_height;
  out["window_title"] = config.window_title;
  out["devtools_enabled"] = config.devtools_enabled;
  // An unset user agent is written as null, so the key is present either way.
  out["user_agent"] = config.user_agent ? OJson(*config.user_agent) : OJson(nullptr);
  return out;
}

OJson session_json(const BrowserSession& session) {
  OJson out = OJson::object();
  out["id"] = session.id;
  out["created_at"] = format_time(session.created_at);
  out["last_activity"] = format_time(session.last_activity);
  out["domains"] = session.domains;
  out["cleared"] = session.cleared;
  return out;
}

std::string new_uuid_v4() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may fill less than was asked for, so the loop goes on from the bytes already there.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave bytes; it is simply tried again.
      if (errno == EINTR) continue;
      std::fputs("cannot read random bytes\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  // The high four bits of byte 6 carry version 4 and the top two bits of byte 8 the variant: 0xab
  // becomes 0x4b, and 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

BrowserStatus read_browser_status(const app::AppState& state) { return state.browser_status.get(); }

bool browser_window_is_open(const app::AppState& state) {
  return state.browser_status.read([](const BrowserStatus& s) { return s.kind == BrowserStatusKind::Open; });
}

void set_browser_status(app::AppState& state, BrowserStatus status) { state.browser_status.set(std::move(status)); }

app::BrowserConfig read_browser_config(const app::AppState& state) { return state.browser_config.get(); }

void replace_browser_config(app::AppState& state, app::BrowserConfig config) {
  state.browser_config.set(std::move(config));
}

void set_browser_proxy_port(app::AppState& state, std::uint16_t port) {
  // Changes the port in place; reading the config and replacing it whole could undo another
  // field's change made in between.
  state.browser_config.write([port](app::BrowserConfig& c) { c.proxy_port = port; });
}

std::optional<std::string> read_browser_window_label(const app::AppState& state) {
  return state.browser_window_label.get();
}

void set_browser_window_label(app::AppState& state, std::optional<std::string> label) {
  state.browser_window_label.set(std::move(label));
}

BrowserSession start_browser_session(BrowserSessionStore& store) {
  // A session still running is moved to the history first, so starting again doesn't lose its
  // record.
  store.current.write([&store](std::optional<BrowserSession>& current) {
    if (!current) return;
    BrowserSession ended = std::move(*current);
    current.reset();
    store.history.write([&ended](std::vector<BrowserSession>& history) { history.push_back(std::move(ended)); });
  });
  BrowserSession session;
  session.id = new_uuid_v4();
  session.created_at = std::chrono::system_clock::now();
  session.last_activity = session.created_at;
  store.current.set(session);
  TV_LOG_INFO(kLogTarget, "Browser session started: " + session.id);
  return session;
}

std::optional<BrowserSession> end_browser_session(BrowserSessionStore& store) {
  auto ended = store.current.write([](std::optional<BrowserSession>& current) {
    std::optional<BrowserSession> out = std::move(current);
    // A moved-from optional still counts as holding a value, so without the reset the ended
    // session would seem to be running.
    current.reset();
    return out;
  });
  if (!ended) return std::nullopt;
  TV_LOG_INFO(kLogTarget, "Browser session ended: " + ended->id);
  // Pushes a copy, since the caller is given the same record.
  store.history.write([&ended](std::vector<BrowserSession>& history) { history.push_back(*ended); });
  return ended;
}

// Without a current session the host is dropped. A host already listed isn't added again, which
// keeps the order of first visits, but it still renews last_activity.
void record_session_domain(BrowserSessionStore& store, const std::string& host) {
  store.current.write([&host](std::optional<BrowserSession>& current) {
    if (!current) return;
    bool seen = false;
    for (const auto& d : current->domains) seen = seen || d == host;
    if (!seen) current->domains.push_back(host);
    current->last_activity = std::chrono::system_clock::now();
  });
}

void mark_session_cleared(BrowserSessionStore& store) {
  store.current.write([](std::optional<BrowserSession>& current) {
    if (current) current->cleared = true;
  });
}

// The listeners run inside the read of their own list, so a listener must not change that list.
void notify_clear_listeners(BrowserSessionStore& store) {
  store.clear_listeners.read([](const std::vector<std::function<void()>>& listeners) {
    for (const auto& listener : listeners) listener();
  });
}

}  // namespace tv::browser
