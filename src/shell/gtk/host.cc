#include "shell/gtk/host.h"
#include "shell/gtk/web_languages.h"

#include <malloc.h>
#include <sys/random.h>

#include <cstdio>
#include <utility>

#include "app/logging.h"
#include "app/reply_text.h"
#include "platform/thread_policy.h"
#include "shell/asset_table.h"
#include "shell/gtk/indicator.h"
#include "shell/gtk/page_bridge.h"
#include "shell/gtk/render_policy.h"
#include "shell/gtk/window_commands.h"
#include "shell/permissions.h"
#include "shell/window_scale.h"
#include "tray/window_events.h"
#include "utils/files.h"
#include "utils/hex.h"

namespace tv::shell::gtk {

namespace {

constexpr const char* kTarget = "tessavorn::shell";
// How long after the page is served its first screen has settled.
constexpr unsigned kStartUpSettledSeconds = 2;
constexpr const char* kScheme = "app";
constexpr const char* kHomeUrl = "app://main/index.html";
constexpr const char* kEventScript =
    "window.dispatchEvent(new CustomEvent('tessavorn:event', "
    "{detail: {event: name, payload: JSON.parse(payload)}}));";

std::string random_token() {
  unsigned char bytes[24];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::fputs("cannot read random bytes\n", stderr);
    std::abort();
  }
  return hex_encode(bytes, sizeof bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GInputStream* stream = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Answers a scheme request with `body`.
void finish_with(WebKitURISchemeRequest* request, const std::string& content_type, std::string body) {
  auto* kept = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // fetch() sees only real headers, and setting headers replaces the whole set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves `path` of app://main from the embedded asset table.
void serve_asset(WebKitURISchemeRequest* request, std::string_view path) {
  auto asset = find_asset(path);
  if (!asset) {
    finish_not_found(request);
    return;
  }
  finish_with(request, std::string(asset->content_type), std::move(asset->bytes));
}

bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with("app://main/"); }

bool is_web_link(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// Frames the page makes itself (empty or from inline markup) belong to its own origin.
bool is_inline_frame(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

void open_externally(const std::string& uri) {
  if (!url_allowed_to_open(uri)) return;
  const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     nullptr, &error)) {
    TV_LOG_WARN(kTarget, std::string("Cannot open link: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
}

}  // namespace

// GObject signal trampolines.
struct Host::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* host = static_cast<Host*>(self);
    host->save_window_state();
    return tray::main_window_event_handler(*host, tray::kMainWindow, tray::WindowEventKind::CloseRequested) ==
           tray::CloseVerdict::Prevent;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    tray::main_window_event_handler(*static_cast<Host*>(self), tray::kMainWindow, tray::WindowEventKind::FocusGained);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    tray::main_window_event_handler(*static_cast<Host*>(self), tray::kMainWindow, tray::WindowEventKind::FocusLost);
    return FALSE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<Host*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self) {
    auto* host = static_cast<Host*>(self);
    host->emit(kScaleChangedEvent, scale_change_payload(*host));
  }
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<Host*>(self)->on_script_message(value, reply);
    return TRUE;
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri.c_str())) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links the user follows go to the desktop's browser; the page itself never leaves app://main.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed && is_web_link(uri)) {
      open_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Frames inside the page may load web addresses; the top frame is held by on_load_changed.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_web_link(uri) || is_inline_frame(uri))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) {
      static_cast<Host*>(self)->mark_page_served("load finished");
      // The engine's message threads for this page exist by now.
      platform::end_realtime_threads();
    }
    // Replies kept for the page that is going would never be fetched.
    if (event == WEBKIT_LOAD_STARTED) static_cast<Host*>(self)->replies_.clear();
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
    if (is_own_page(webkit_web_view_get_uri(view))) return;
    webkit_web_view_stop_loading(view);
    static_cast<Host*>(self)->load_page();
  }
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page shows no context menu
  }
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    TV_LOG_WARN(kTarget, "The page's web process ended (reason " + std::to_string(int(reason)) + ")");
    static_cast<Host*>(self)->mark_page_served("web process ended");
  }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
    static_cast<Host*>(self)->mark_page_served("load failed");
    return FALSE;
  }
  static WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    if (!is_own_page(webkit_uri_scheme_request_get_uri(request)) || !raw_path) {
      finish_not_found(request);
      return;
    }
    const std::string_view path = raw_path;
    if (path.starts_with(kReplyPath)) {
      static_cast<Host*>(self)->serve_reply(request, path.substr(kReplyPath.size()));
    } else {
      serve_asset(request, path);
    }
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Tessavorn");
    const auto& v = static_cast<Host*>(self)->context().identity.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
  }
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Host*>(self)->view_;
  }
  // The driver closes its browsing context when the session ends: end the program with it.
  static void on_view_close(WebKitWebView*, gpointer self) { static_cast<Host*>(self)->exit(0); }
};

void run_on_main(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Host::Host(const app::AppContext& context, app::Dispatcher& dispatcher, HostOptions options)
    : context_(context),
      dispatcher_(dispatcher),
      options_(std::move(options)),
      window_state_(options_.app_dir / kWindowStateFile),
      bridge_token_(random_token()) {}

Host::~Host() {
  indicator_.reset();
}

void Host::create_main_window() {
  const auto& spec = context_.main_window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(spec.title).c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_accept_focus(window_, spec.focus);
  restore_position();

  build_web_view();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  open_at_automatic_scale();

  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::on_window_state), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(Signals::on_scale_factor), this);

  load_page();
  // Decoded while the page's process starts: the icon is wanted only once the window shows.
  GdkPixbuf* icon = decode_tray_icon();
  GdkPixbuf* small = gdk_pixbuf_scale_simple(icon, 64, 64, GDK_INTERP_BILINEAR);
  gtk_window_set_icon(window_, small);
  g_object_unref(small);
  g_object_unref(icon);
  if (spec.visible) {
    show(tray::kMainWindow);
    // Focused as it appears, while the page has not started: a focus change makes the view's next draw wait
    // for the page, which later would be busy running its scripts.
    focus(tray::kMainWindow);
  }
}

// The page scales the window to the monitor as soon as it runs; a zoom change then lays the whole page out
// again, which on a first start costs about a second, and the first view would show in a narrower layout
// before it. Starting at the zoom and size the page will choose in automatic mode for its design makes its own
// request change nothing. A stored scale of the user's still applies when the page runs.
void Host::open_at_automatic_scale() {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const auto scaled = automatic_window_scale(area.width, area.height, kDesignWidth, kDesignHeight);
  gtk_window_set_default_size(window_, scaled.width, scaled.height);
  if (scaled.zoom != 1) webkit_web_view_set_zoom_level(view_, scaled.zoom);
}

void Host::build_web_view() {
  const auto data_dir = options_.app_dir / "webview";
  const auto cache_dir = options_.app_dir / "webview-cache";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(data);

  apply_user_languages(web_context_);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, Signals::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Signals::on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_page_bridge(content, bridge_token_);
  tell_page_render_policy(content);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(Signals::on_script_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(content);
  apply_render_policy(view_);
  // The page is one design zoomed to fit the monitor: at the smaller scales its smallest labels would draw at
  // 6-8 px. The engine keeps every text at least this size on screen, whatever the zoom.
  webkit_settings_set_minimum_font_size(webkit_web_view_get_settings(view_), 11);
  GdkRGBA dark{0x18 / 255.0, 0x16 / 255.0, 0x21 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &dark);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::on_web_process_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::on_load_failed), this);
  if (options_.automation) g_signal_connect(view_, "close", G_CALLBACK(Signals::on_view_close), this);
}

// The document comes with the load instead of through a scheme request, whose round trip through the event
// loop stood first on the start-up's path. Its address, and so its origin, stay those of the scheme.
void Host::load_page() {
  auto page = find_asset("/index.html");
  if (!page) {
    webkit_web_view_load_uri(view_, kHomeUrl);  // the scheme answers that it has no page
    return;
  }
  webkit_web_view_load_html(view_, page->bytes.c_str(), kHomeUrl);
}

bool Host::view_on_own_page() const { return view_ && is_own_page(webkit_web_view_get_uri(view_)); }

void Host::when_page_served(std::function<void()> task) {
  run_on_main([self = shared_from_this(), task = std::move(task)]() mutable {
    if (self->page_served_) {
      task();
    } else {
      self->page_waiters_.push_back(std::move(task));
    }
  });
}

void Host::mark_page_served(const char* why) {
  if (page_served_) return;
  page_served_ = true;
  TV_LOG_DEBUG(kTarget, std::string("Page served: ") + why);
  auto waiters = std::move(page_waiters_);
  page_waiters_.clear();
  // After what the loop has pending now (the page's message, its requests), not inside it.
  for (auto& task : waiters) {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  // The start-up's copies of the page's files (decompressed, handed over, freed) leave the heap grown; once the
  // page's first screen is in, what is free goes back to the system.
  g_timeout_add_seconds_full(G_PRIORITY_LOW, kStartUpSettledSeconds, [](gpointer) -> gboolean {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void Host::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!first_message_seen_) {
    first_message_seen_ = true;
    TV_LOG_DEBUG(kTarget, "First page message");  // the start-up benchmark's mark
    mark_page_served("first message");
  }
  auto message = read_page_message(value);
  const Caller caller{tray::kMainWindow, view_on_own_page(), message.token == bridge_token_};
  if (auto allowed = check_call(message.command, caller); !allowed) {
    webkit_script_message_reply_return_error_message(reply, allowed.error().c_str());
    return;
  }
  if (!message.error.empty()) {
    webkit_script_message_reply_return_error_message(reply, message.error.c_str());
    return;
  }
  // The answer is made in the message's own JavaScript context, kept until the answer goes: a context of the
  // client's own gave this process a second JavaScript heap, under which its allocator failed with large replies.
  JSCContext* context = jsc_value_get_context(value);
  if (is_facility_command(message.command) && !dispatcher_.routes_to_plugin(message.command)) {
    auto result = run_facility_command(*this, message.command, message.args);
    answer(reply, context, reply_text(result, message));
    return;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto self = shared_from_this();
  auto args = std::move(message.args);  // the reply needs only what the page asked of it
  const bool known = dispatcher_.dispatch(message.command, std::move(args), self,
                                          [self, reply, context, message](app::Reply result) {
                                            auto text = reply_text(result, message);
                                            run_on_main([self, reply, context, text = std::move(text)]() mutable {
                                              self->answer(reply, context, std::move(text));
                                              g_object_unref(context);
                                              webkit_script_message_reply_unref(reply);
                                            });
                                          });
  if (!known) {
    webkit_script_message_reply_return_error_message(reply, app::Dispatcher::not_found_text(message.command).c_str());
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  }
}

Result<TaggedReply, std::string> Host::reply_text(const app::Reply& result, const PageMessage& message) {
  if (!result) return fail(result.error());
  if (message.outcome_only) return TaggedReply{{}, "null"};
  // The reply goes over as JSON text that the page's bridge parses: building a large reply (thousands of
  // nodes) as objects in this process's own JavaScript heap brought its allocator down. A text that is not
  // valid UTF-8 (a node name from a subscription, say) is replaced rather than failing the reply.
  std::string text = app::json_text_of(result.value());
  if (!message.reuse) return TaggedReply{{}, std::move(text)};
  return tagged_reply(std::move(text), message.known);
}

void Host::answer(WebKitScriptMessageReply* reply, JSCContext* context, Result<TaggedReply, std::string> tagged) {
  if (!tagged) {
    webkit_script_message_reply_return_error_message(reply, tagged.error().c_str());
    return;
  }
  std::string text = std::move(tagged->body);
  if (text.size() >= kFetchedReplyBytes) {
    std::string id = random_token();
    std::string marker = std::string(kReplyMarker) + id;
    replies_.keep(std::move(id), std::move(text));
    text = std::move(marker);
  }
  if (!tagged->tag.empty()) text = std::string(kTagMarker) + tagged->tag + ";" + text;
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void Host::serve_reply(WebKitURISchemeRequest* request, std::string_view id) {
  // Only the page the reply was made for reads it.
  auto text = webkit_uri_scheme_request_get_web_view(request) == view_ ? replies_.take(id) : std::nullopt;
  if (!text) {
    finish_not_found(request);
    return;
  }
  finish_with(request, "application/json; charset=utf-8", std::move(*text));
}

void Host::push_event(const std::string& event, const std::string& payload_json) {
  if (!view_on_own_page()) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
  // The call does not take the floating arguments for its own: unsunk, every event's arguments stayed behind.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view_, kEventScript, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  g_variant_unref(arguments);
}

int Host::run_loop() {
  gtk_main();
  return exit_code_;
}

// --- app::AppHandle ---

void Host::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  run_on_main([self = shared_from_this(), event = std::string(event), payload = payload.dump()] {
    self->push_event(event, payload);
  });
}

void Host::show_main_window() {
  run_on_main([self = shared_from_this()] { self->show(tray::kMainWindow); });
}

void Host::hide_main_window() {
  run_on_main([self = shared_from_this()] { self->hide(tray::kMainWindow); });
}

void Host::focus_main_window() {
  run_on_main([self = shared_from_this()] { self->focus(tray::kMainWindow); });
}

bool Host::main_window_visible() const { return visible_; }

void Host::request_exit(int code) {
  run_on_main([self = shared_from_this(), code] { self->exit(code); });
}

// --- tray::WindowSystem ---

bool Host::has_window(std::string_view label) const { return label == tray::kMainWindow && window_; }

bool Host::show(std::string_view label) {
  if (!has_window(label)) return false;
  gtk_widget_show_all(GTK_WIDGET(window_));
  visible_ = true;
  return true;
}

bool Host::hide(std::string_view label) {
  if (!has_window(label)) return false;
  gtk_widget_hide(GTK_WIDGET(window_));
  visible_ = false;
  return true;
}

bool Host::focus(std::string_view label) {
  // Focus goes only to a visible window that is not minimised; it never restores one.
  if (!has_window(label) || !visible_ || minimized_) return false;
  gtk_window_present(window_);
  return true;
}

std::optional<bool> Host::is_minimized(std::string_view label) const {
  if (!has_window(label)) return std::nullopt;
  return minimized_.load();
}

void Host::exit(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// --- SetupHost ---

std::shared_ptr<app::AppHandle> Host::app_handle() { return shared_from_this(); }

bool Host::has_main_window() { return has_window(tray::kMainWindow); }

bool Host::set_main_decorations(bool on) {
  if (!window_) return false;
  gtk_window_set_decorated(window_, on);
  return true;
}

// GTK draws no shadow of its own for an undecorated window; nothing to switch.
bool Host::set_main_shadow(bool) { return window_ != nullptr; }

bool Host::show_main() { return show(tray::kMainWindow); }

bool Host::focus_main() { return focus(tray::kMainWindow); }

Status Host::create_tray(std::span<const tray::MenuEntry> menu, std::string_view tooltip) {
  const auto icon_dir = options_.app_dir / "icons";
  if (auto made = ensure_private_dir(icon_dir); !made) return fail(made.error().message);
  auto indicator = Indicator::create(*this, menu, tooltip, icon_dir);
  if (!indicator) return fail(indicator.error());
  indicator_ = std::move(indicator.value());
  tray_watch_ = std::make_unique<TrayHostWatch>();
  return {};
}

// A status-notifier host shows it, or the library's legacy tray icon where there is no watcher.
bool Host::tray_shown() const {
  return indicator_ && ((tray_watch_ && tray_watch_->host_present()) || indicator_->legacy_icon_shown());
}

// --- window state ---

void Host::restore_position() {
  window_state_.load();
  if (auto pos = window_state_.position(context_.main_window.label)) gtk_window_move(window_, pos->x, pos->y);
}

void Host::save_window_state() {
  if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_, &x, &y);
  window_state_.set_position(context_.main_window.label, {x, y});
  if (auto saved = window_state_.save(); !saved) {
    TV_LOG_WARN(kTarget, "Cannot save the window state: " + saved.error());
  }
}

}  // namespace tv::shell::gtk
