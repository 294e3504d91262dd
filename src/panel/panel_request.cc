/*
 * Carries a panel request from the stored sign-in to a parsed reply and sorts failures into
 * AppError kinds. signed_panel_context supplies the sign-in, endpoint and client;
 * send_panel_request sends and parses; check_reply_status judges the status; open_envelope hands
 * out the reply's "data". A failure goes last to session_failure_text, which acts on an expired
 * sign-in by removing it, emptying the cache and stopping the refresh. The error names the refused
 * sign-in by a digest, so a late refusal can be matched against what is stored now. The mutex
 * behind hold_session guards that step.
 */
#include "panel/panel_request.h"

#include <atomic>

#include "app/app_handle.h"
#include "app/logging.h"
#include "panel/api_cache.h"
#include "panel/user_refresh.h"
#include "state/app_data.h"
#include "utils/digest.h"
#include "utils/json_reader.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::client";
constexpr std::chrono::milliseconds kPanelTimeout{15000};
constexpr std::string_view kRequestFailed = "请求失败";

std::atomic<std::chrono::milliseconds::rep> test_timeout_ms{0};

std::string trim_end(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

// Strips every repeat, so "//api/v1/" becomes "api/v1" and "///" becomes empty.
std::string trim_both(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return trim_end(text, c);
}

bool error_status(int status) { return status < 200 || status > 299; }

// The first text of the first field in a validation refusal's "errors", in the order the panel wrote them
// (the strict value keeps keys sorted, so the text is read again in document order).
std::optional<std::string> first_field_error(std::string_view text) {
  const auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!ordered.is_object()) return std::nullopt;
  const auto errors = ordered.find("errors");
  if (errors == ordered.end() || !errors->is_object()) return std::nullopt;
  // A field whose value is an empty array, or an array starting with a non-text, is passed over:
  // {"email": [], "code": ["expired"]} gives "expired".
  for (const auto& field : *errors) {
    if (field.is_string()) return field.get<std::string>();
    if (field.is_array() && !field.empty() && field.front().is_string()) return field.front().get<std::string>();
  }
  return std::nullopt;
}

bool rejects_sign_in(const Json& body) { return reply_message(body) == kSignInRejected; }

}  // namespace

Result<PanelContext> panel_context(std::chrono::milliseconds timeout) {
  auto endpoint = get_api_endpoint();
  if (!endpoint) return fail("E_API_NOT_INIT");
  auto client = build_panel_client(timeout, panel_user_agent());
  if (!client) return fail(client.error().display());
  return PanelContext{std::move(*endpoint), std::move(client).value()};
}

Result<PanelContext> panel_context() {
  const auto shortened = std::chrono::milliseconds(test_timeout_ms.load());
  return panel_context(shortened.count() > 0 ? shortened : kPanelTimeout);
}

void set_panel_timeout_for_tests(std::chrono::milliseconds timeout) { test_timeout_ms = timeout.count(); }

Result<SignedContext> signed_panel_context() {
  auto credentials = state::load_credentials();
  if (!credentials) return fail(std::string(kNotLoggedIn));
  auto context = panel_context();
  if (!context) return fail(std::move(context).error());
  return SignedContext{std::move(context).value(), std::move(credentials->auth_data)};
}

// Slashes at both joints are normalised but path is appended as it is, hence its leading "/":
// "host/", "/api/v1/" and "/user/info" give "host/api/v1/user/info".
std::string join_url(std::string_view best_api, std::string_view api_path, std::string_view path) {
  return trim_end(best_api, '/') + "/" + trim_both(api_path, '/') + std::string(path);
}

app::AppError map_request_error(const HttpError& error) {
  switch (error.kind) {
    case HttpError::Kind::Timeout:
      TV_LOG_WARN(kTarget, "[API] Request timeout: " + error.message);
      return app::AppError::timeout();
    case HttpError::Kind::Connect:
      TV_LOG_WARN(kTarget, "[API] Connection error: " + error.message);
      return app::AppError::request_failed("无法连接到服务器");
    default:
      TV_LOG_WARN(kTarget, "[API] Request error: " + error.message);
      return app::AppError::request_failed(error.message);
  }
}

std::optional<std::string> reply_message(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("message");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool ends_session(const PanelReply& reply) {
  return reply.json && (reply.status == 401 || (reply.status == 403 && rejects_sign_in(reply.body)));
}

bool missing_route(int status) { return status == 404 || status == 405; }

// Statuses without a rule here, such as 400 or 422, give none even though they are errors:
// send_checked then returns the reply, and open_envelope turns it into a refusal with the panel's
// message.
std::optional<app::AppError> check_reply_status(const PanelReply& reply,
                                                const std::optional<std::string>& authorization) {
  const int status = reply.status;
  const std::string message = reply_message(reply.body).value_or(std::string(kRequestFailed));
  if (status == 401 || status == 403) {
    // Without JSON it is not the panel's sign-in check that speaks but a page in front of it (a CDN's, a
    // firewall's): a request failure, which the page waits out instead of asking for the password.
    if (!reply.json) return map_request_error(HttpError{HttpError::Kind::Other, std::string(kRequestFailed)});
    TV_LOG_WARN(kTarget, (status == 401 ? "[API] Token expired (401): " : "[API] Forbidden (403): ") + message);
    // The panel refuses an expired sign-in with 401, or with 403 and its words.
    if (ends_session(reply)) return app::AppError::session_expired(authorization ? sign_in_digest(*authorization) : "");
    return app::AppError::api_rejected(message);
  }
  if (status >= 500 && status <= 599) {
    TV_LOG_ERROR(kTarget, "[API] Server error (" + std::to_string(status) + "): " + message);
    return app::AppError::request_failed("服务器错误: " + message);
  }
  if (missing_route(status)) {
    TV_LOG_WARN(kTarget, "[API] Not served (" + std::to_string(status) + "): " + message);
    return app::AppError::request_failed(std::string(kServiceUnavailable));
  }
  return std::nullopt;
}

// Passing json as true makes a 401 count as the session's end whatever the body holds, and without
// an authorization the error names no sign-in.
std::optional<app::AppError> check_response_status(int status, const Json& body) {
  return check_reply_status(PanelReply{status, body, true}, std::nullopt);
}

Result<ReplyBody> read_reply_body(int status, std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    // A 502 with an HTML page becomes a null body with json false, while the same page under 200
    // fails with the parser's text.
    if (error_status(status)) return ReplyBody{nullptr, false};
    return fail(std::move(value).error());
  }
  if (value->is_object() && value->contains("errors")) {
    // Overwrites a general message, so that reply_message later finds the specific one: message
    // "Invalid data" with errors {"email": ["Bad address"]} becomes "Bad address". Without a
    // usable field text the original message stays.
    if (auto field_error = first_field_error(text)) (*value)["message"] = std::move(*field_error);
  }
  return ReplyBody{std::move(value).value(), true};
}

Result<PanelReply, app::AppError> read_reply(int status, std::string_view text) {
  auto body = read_reply_body(status, text);
  if (!body) return fail(app::AppError::request_failed(std::string(kUndecodableBody) + body.error()));
  return PanelReply{status, std::move(body->value), body->json};
}

Result<PanelReply, app::AppError> send_panel_request(const PanelContext& context, const PanelRequest& request) {
  HttpRequest http;
  http.method = request.method;
  http.url = join_url(context.endpoint.best_api, context.endpoint.api_path, request.path);
  if (request.body) {
    http.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    http.body = request.body->dump();
  }
  if (request.authorization) http.headers.emplace_back("Authorization", *request.authorization);
  if (request.accept_language) http.headers.emplace_back("Accept-Language", "zh-CN,zh;q=0.9");

  auto response = context.client.send(std::move(http));
  if (!response) return fail(map_request_error(response.error()));
  auto body = read_reply_body(response->status, response->body);
  if (!body) {
    return fail(map_request_error(HttpError{HttpError::Kind::Other, std::string(kUndecodableBody) + body.error()}));
  }
  return PanelReply{response->status, std::move(body->value), body->json};
}

Result<PanelReply, app::AppError> send_checked(const PanelContext& context, const PanelRequest& request) {
  auto reply = send_panel_request(context, request);
  if (!reply) return reply;
  if (auto failure = check_reply_status(*reply, request.authorization)) return fail(std::move(*failure));
  return reply;
}

app::AppError refusal_error(int status, const Json& body, std::string_view fallback, app::ErrorKind kind) {
  auto message = reply_message(body);
  // An absent message and an empty one differ: {} at 400 gives fallback, {"message": ""} gives
  // kServiceUnavailable. At 404 even a worded message is dropped.
  if (missing_route(status) || (message && message->empty())) {
    return app::AppError::request_failed(std::string(kServiceUnavailable));
  }
  return app::AppError(kind, message.value_or(std::string(fallback)));
}

Result<const Json*, app::AppError> open_envelope(const PanelReply& reply, std::string_view fallback,
                                                 app::ErrorKind kind) {
  const bool success = reply.status >= 200 && reply.status <= 299;
  if (success && reply.body.is_object()) {
    auto it = reply.body.find("data");
    // The pointer refers into reply.body, so the caller must keep the reply alive and unchanged
    // while using it. A "data" of null still counts as present.
    if (it != reply.body.end()) return &*it;
  }
  return fail(refusal_error(reply.status, reply.body, fallback, kind));
}

std::unique_lock<std::mutex> hold_session() {
  static std::mutex* session = new std::mutex();  // never destroyed: detached refresh tasks may end a session
  // The lock lasts as long as the caller keeps the returned object. The mutex is not recursive, so
  // a holder must not call session_failure_text with a session-expired error on the same thread.
  return std::unique_lock(*session);
}

Result<void> delete_stored_credentials() {
  TV_LOG_DEBUG("tessavorn::auth::session", "Deleting credentials");
  // Resets the credentials and leaves the rest of the application data as it is. No lock is taken
  // here, so the caller needs hold_session around it.
  auto removed = state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
  if (!removed) return fail(removed.error().display());
  TV_LOG_INFO("tessavorn::auth::session", "Credentials deleted");
  return {};
}

// check_reply_status hashes the text that was sent and end_refused_sign_in the text that is
// stored, so the two match just when the bytes are the same.
std::string sign_in_digest(std::string_view auth_data) { return sha256_hex(auth_data); }

namespace {

// Removes the stored sign-in where it is the refused one (any, where the refusal names none); whether the
// session ended.
bool end_refused_sign_in(const std::string& refused) {
  // An empty digest matches any sign-in, so the session ends even when none is stored. Otherwise
  // ended turns true on a match: sign-in A refused while B is stored leaves B and gives false.
  bool ended = refused.empty();
  auto removed = state::app_data_store().update([&](state::EncryptedAppData& data) {
    if (data.credentials && (refused.empty() || sign_in_digest(data.credentials->auth_data) == refused)) {
      data.credentials.reset();
      ended = true;
    }
  });
  // A sign-in the panel refuses is never sent again: the next start goes to the sign-in view. Where the store
  // could not be read or written, the session ends as the refusal says.
  if (!removed) {
    TV_LOG_WARN("tessavorn::api::auth", "[Auth] Could not remove the expired sign-in: " + removed.error().display());
    return true;
  }
  return ended;
}

}  // namespace

std::string session_failure_text(const app::AppError& error) {
  if (error.kind() == app::ErrorKind::SessionExpired) {
    const auto held = hold_session();
    // The comparison and the cleanup below share one lock, so a session opened under hold_session
    // cannot slip in between. A second refusal of the same named sign-in finds none stored and
    // emits no second event.
    if (!end_refused_sign_in(error.text())) {
      TV_LOG_INFO("tessavorn::api::auth", "[Auth] A sign-in no longer stored was refused; the session goes on");
      return app::error_record_json(error);
    }
    TV_LOG_WARN("tessavorn::api::auth", "[Auth] Token expired, clearing cache and stopping refresh task");
    api_cache().clear_all();
    stop_user_refresh();
    // Without an app handle there is no event, yet the cleanup above has been done.
    if (auto handle = app::global_app_handle()) {
      try {
        handle->emit("session_expired", Json{{"reason", "token_expired"}});
      } catch (...) {
        // The page may be gone; the session is over either way.
      }
    }
  }
  return app::error_record_json(error);
}

}  // namespace tv::api
