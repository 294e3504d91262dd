// The panel client: account, shop, orders, invitations, notices, traffic records and their cache.
//
// The frame of every panel request: the panel context (API base and client), the stored sign-in, the URL,
// the panel headers, the transport and status error mapping, the one rule of the session's end, the reply
// envelope, and the session-expiry step that the end of the session triggers.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "remote/api_endpoint.h"
#include "remote/panel_http.h"
#include "state/auth_credentials.h"
#include "utils/http_client.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

using Json = nlohmann::json;

// The failure text of panel calls made without stored credentials.
inline constexpr std::string_view kNotLoggedIn = "未登录";
// What the panel answers, with HTTP 403, to a request whose sign-in it no longer accepts.
inline constexpr std::string_view kSignInRejected = "未登录或登陆已过期";

struct PanelContext {
  ApiEndpoint endpoint;
  HttpClient client;
};

// The chosen API endpoint and a panel client with the default time limit (15 s) and the panel user agent.
// Plain-text failures: "E_API_NOT_INIT" before an API base is chosen, or the client-building failure.
Result<PanelContext> panel_context();
Result<PanelContext> panel_context(std::chrono::milliseconds timeout);
// Tests shorten the default time limit; zero restores it.
void set_panel_timeout_for_tests(std::chrono::milliseconds timeout);

// The stored sign-in and a panel context, in that order; plain-text failures ("未登录", "E_API_NOT_INIT",
// the client-building failure).
struct SignedContext {
  PanelContext context;
  std::string auth_data;
};
Result<SignedContext> signed_panel_context();

// <best_api without trailing "/">/<api_path without leading or trailing "/"><path>
std::string join_url(std::string_view best_api, std::string_view api_path, std::string_view path);

struct PanelRequest {
  std::string method = "GET";
  std::string path;                          // begins with "/", may carry a query
  std::optional<std::string> authorization;  // the stored auth_data, sent exactly as stored
  std::optional<Json> body;                  // POST: compact JSON text
  bool accept_language = false;              // the login request only
};

struct PanelReply {
  int status = 0;
  Json body;
  bool json = true;  // false: an error status whose body was not JSON, read as null
};

// The whole body of an answer as one JSON value. A validation refusal's first field error, in the panel's
// order, becomes its "message". A body that is not JSON fails with the reader's text, except at an error
// status (outside 200 to 299), where it reads as null so that the status speaks, never the decoder.
struct ReplyBody {
  Json value;
  bool json = true;
};
Result<ReplyBody> read_reply_body(int status, std::string_view text);
// The prefix of the request failure for a 2xx body that is not JSON.
inline constexpr std::string_view kUndecodableBody = "error decoding response body: ";
// An answer as it came, read as a reply; a 2xx body that is not JSON fails as E4003 with the reader's text.
Result<PanelReply, app::AppError> read_reply(int status, std::string_view body);

// The one rule of the session's end: the panel itself says it no longer accepts the sign-in, with a 401 and a
// JSON body, or a 403 whose message is kSignInRejected. Any other refusal (a page of a CDN or firewall in front
// of the panel, a 403 of other words) leaves the sign-in alone.
bool ends_session(const PanelReply& reply);

// Sends the request and parses the whole body as JSON whatever the status. Transport failures and bodies
// that are empty or not JSON come back through map_request_error.
Result<PanelReply, app::AppError> send_panel_request(const PanelContext& context, const PanelRequest& request);
// An HttpError as E4006 (timeout) or E4003 (connection or other), with its WARN log line.
app::AppError map_request_error(const HttpError& error);
// E4005 where ends_session; a 401 or 403 that is not the panel's (no JSON) a request failure; another 403 →
// E4004 with its message; 5xx → E4003 "服务器错误: <message>"; a missing route → E4003 kServiceUnavailable;
// nothing for other statuses.
// `authorization` is the sign-in the request carried, which an E4005 names.
std::optional<app::AppError> check_reply_status(const PanelReply& reply,
                                                const std::optional<std::string>& authorization);
// check_reply_status of a parsed JSON body.
std::optional<app::AppError> check_response_status(int status, const Json& body);
// send_panel_request followed by check_reply_status.
Result<PanelReply, app::AppError> send_checked(const PanelContext& context, const PanelRequest& request);

// The body's "message" when it is an object holding a string there.
std::optional<std::string> reply_message(const Json& body);

// What every call tells the page for a route the panel does not have and for a refusal without words: no
// other input can succeed there.
inline constexpr std::string_view kServiceUnavailable = "服务暂时不可用，请稍后重试";
// A route the panel does not have (404), or serves with another method only (405, with a developer's text).
bool missing_route(int status);
// Why the panel refused: E4003 kServiceUnavailable for a missing route or an empty message, whatever `kind`;
// else `kind` (E4003 or E4004) with the panel's message, or `fallback` when it gave none.
app::AppError refusal_error(int status, const Json& body, std::string_view fallback,
                            app::ErrorKind kind = app::ErrorKind::RequestFailed);
// The value of "data" when the status is 2xx and the body an object that has it; otherwise refusal_error.
Result<const Json*, app::AppError> open_envelope(const PanelReply& reply, std::string_view fallback,
                                                 app::ErrorKind kind = app::ErrorKind::RequestFailed);
Result<const Json*, app::AppError> open_envelope(PanelReply&& reply, std::string_view fallback,
                                                 app::ErrorKind kind = app::ErrorKind::RequestFailed) = delete;  // would dangle

// Held while the stored sign-in changes: a session opening (its sign-in stored and the cache emptied), a sign-out
// and the session-expiry step, so that the expiry of one sign-in never ends a session opened meanwhile.
std::unique_lock<std::mutex> hold_session();

// Removes the stored sign-in from the application data; fails with the display text of the store's error.
Result<void> delete_stored_credentials();

// How an E4005 names the sign-in the panel refused, without keeping it.
std::string sign_in_digest(std::string_view auth_data);

// The session-expiry step: an E4005 empties ApiCache, stops the user refresh, removes the stored sign-in the
// panel no longer accepts and emits "session_expired"; then any failure is given as the JSON text of its error
// record. A refusal of a sign-in that is no longer the stored one (the user signed in again or out meanwhile, or
// another refusal of it ended the session first) ends nothing.
std::string session_failure_text(const app::AppError& error);

template <class T>
Result<T> handle_session_expired(Result<T, app::AppError> result) {
  if (result) return std::move(result).value();
  return fail(session_failure_text(result.error()));
}

// The shape shared by the panel's list endpoints: "data" must be an array whose every element reads as
// the record, else the endpoint's E5001 with its prefix.
template <class T>
Result<std::vector<T>, app::AppError> read_data_list(const Json& data, std::string_view prefix,
                                                     Result<T> (*read_one)(const Json&)) {
  if (!data.is_array()) {
    auto source = json::value_source(data);
    return fail(app::AppError::config_invalid(std::string(prefix) + json::invalid_type(*source, "a sequence").error));
  }
  std::vector<T> out;
  out.reserve(data.size());
  for (const auto& item : data) {
    auto record = read_one(item);
    if (!record) return fail(app::AppError::config_invalid(std::string(prefix) + record.error()));
    out.push_back(std::move(record).value());
  }
  return out;
}

// GET `path` with the stored sign-in, checked statuses, the E4003 envelope with `fallback`, and "data"
// read as a list with `prefix`; every failure after the request passes the session-expiry step.
template <class T>
Result<std::vector<T>> fetch_checked_list(std::string_view path, std::string_view fallback, std::string_view prefix,
                                          Result<T> (*read_one)(const Json&)) {
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  auto fetch = [&]() -> Result<std::vector<T>, app::AppError> {
    auto reply = send_checked(signed_context->context,
                              PanelRequest{.path = std::string(path), .authorization = signed_context->auth_data});
    if (!reply) return fail(std::move(reply).error());
    auto data = open_envelope(*reply, fallback);
    if (!data) return fail(std::move(data).error());
    return read_data_list<T>(**data, prefix, read_one);
  };
  return handle_session_expired(fetch());
}

}  // namespace tv::api
