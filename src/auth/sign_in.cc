/*
 * Signs a user in by login or by registration, both through open_session with a Variant that
 * supplies the path and texts. The request goes out, read_session takes the token and auth_data
 * from the reply, the credentials are saved and the cache is emptied, and only then is the profile
 * fetched with the new sign-in. Failures reach the caller as text.
 */
#include "auth/sign_in.h"

#include <chrono>

#include "app/logging.h"
#include "auth/credentials.h"
#include "auth/panel_call.h"
#include "panel/api_cache.h"
#include "panel/panel_request.h"
#include "panel/user_profile.h"
#include "utils/http_status.h"
#include "utils/json_reader.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::sign_in";
constexpr const char* kMasked = "***";

// What tells the two ways into a session apart.
struct Variant {
  // Selects the login-only logging and body reading in exchange, and the form of the refusal line
  // in log_refusal.
  bool is_login;
  std::string_view attempt_line;
  std::string_view path;
  std::string_view missing_token;
  std::string_view missing_auth_data;
  std::string_view fallback;
  std::string_view success_line;
};

constexpr Variant kLogin{true, "Login attempt for: ", "/passport/auth/login", "登录响应缺少 token",
                         "登录响应缺少 auth_data", "登录失败", "Login successful for: "};
constexpr Variant kRegister{false, "Register attempt for: ", "/passport/auth/register", "注册响应缺少 token",
                            "注册响应缺少 auth_data", "注册失败", "Register successful for: "};

// Whole seconds since the Unix epoch by the system clock, stored with the credentials as the time
// they were granted.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A member of another type counts as missing, so a numeric token is reported as an absent one; an
// empty text counts as present.
std::optional<std::string> text_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Sends the request and reads the reply as the variant does; failures are display texts.
Result<std::pair<int, Json>> exchange(const Variant& variant, const api::PanelContext& context, PanelCall call) {
  if (variant.is_login) {
    TV_LOG_INFO(kTarget, "Login request to: " +
                             api::join_url(context.endpoint.best_api, context.endpoint.api_path, call.path));
  }
  auto response = send_panel_call(context, call);
  if (!response) {
    if (variant.is_login) TV_LOG_ERROR(kTarget, "Login request failed: " + response.error().message);
    return fail(transport_error(response.error()).display());
  }
  // Registration uses the shared parse_reply and is done; everything below is login only, which
  // reads the body itself so that it can log each stage.
  if (!variant.is_login) {
    auto reply = parse_reply(response->status, response->body);
    if (!reply) return fail(reply.error().display());
    return std::pair{response->status, std::move(reply).value()};
  }
  TV_LOG_INFO(kTarget, "Login response status: " + status_text(response->status));
  TV_LOG_DEBUG(kTarget, "Login response body: " + mask_session_body(response->body));
  auto reply = api::read_reply_body(response->status, response->body);
  if (!reply || !reply->json) {
    const std::string reason = reply ? "not JSON" : reply.error();
    TV_LOG_ERROR(kTarget, "Failed to parse response JSON: " + reason + ", body: " + response->body);
    // Only a body the reader rejects ends here. One it accepts without finding JSON has been
    // logged above but goes on with the reader's value, and read_session then decides by status
    // and data.
    if (!reply) return fail(app::AppError::config_invalid("Invalid JSON response: " + reason).display());
  }
  return std::pair{response->status, std::move(reply->value)};
}

void log_refusal(const Variant& variant, int status, const std::string& message, const Json& reply) {
  if (variant.is_login) {
    TV_LOG_WARN(kTarget, "Login failed: " + message);
  } else {
    TV_LOG_WARN(kTarget, "[Register] Failed: status=" + status_text(status) + ", error=" + message +
                             ", body=" + reply.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

// The session the panel granted, or the display text of the E4004 error that says why not.
Result<state::AuthCredentials> read_session(const Variant& variant, int status, const Json& reply) {
  const Json* data = data_member(reply);
  // Both conditions matter: a 2xx reply without data grants no session and is treated as a
  // refusal, with the panel's message or the variant's fallback.
  if (!success_status(status) || data == nullptr) {
    auto refusal = api::refusal_error(status, reply, variant.fallback, app::ErrorKind::ApiRejected);
    log_refusal(variant, status, refusal.text(), reply);
    return fail(refusal.display());
  }
  // The token is checked first, so a reply lacking both members names only the token.
  auto token = text_of(*data, "token");
  if (!token) return fail(app::AppError::api_rejected(std::string(variant.missing_token)).display());
  auto auth_data = text_of(*data, "auth_data");
  if (!auth_data) return fail(app::AppError::api_rejected(std::string(variant.missing_auth_data)).display());
  return state::AuthCredentials{std::move(*token), std::move(*auth_data), now_seconds()};
}

Result<api::User> open_session(const Variant& variant, const std::string& email, PanelCall call) {
  TV_LOG_INFO(kTarget, std::string(variant.attempt_line) + email);
  auto context = api::panel_context();
  if (!context) return fail(std::move(context).error());
  // Method and path are set here for both variants; callers fill in just the body and extra
  // headers. No authorization is set, since there is no session yet.
  call.method = "POST";
  call.path = std::string(variant.path);
  auto reply = exchange(variant, *context, std::move(call));
  if (!reply) return fail(std::move(reply).error());
  auto credentials = read_session(variant, reply->first, reply->second);
  if (!credentials) return fail(std::move(credentials).error());
  {
    const auto held = api::hold_session();
    // Saving comes before the clear, so a fetch that starts after the clear already finds the new
    // sign-in. A failed save returns at once and leaves the cache as it was.
    if (auto saved = save_credentials(*credentials); !saved) return fail(saved.error().display());
    // The cache belongs to the stored sign-in: what the one before fetched, or is still fetching, is never shown.
    api::api_cache().clear_all();
  }
  // Uses the auth_data just received, outside the held block, so the session is not held during a
  // network request. If this fails the caller gets an error, though the credentials are already
  // stored.
  auto user = api::fetch_user_profile(*context, credentials->auth_data);
  if (!user) return fail(user.error().display());
  TV_LOG_INFO(kTarget, std::string(variant.success_line) + email);
  return std::move(user).value();
}

}  // namespace

Result<api::User> login(const std::string& email, const std::string& password) {
  PanelCall call;
  call.body = Json{{"email", email}, {"password", password}};
  call.extra_headers.emplace_back("Accept-Language", "zh-CN,zh;q=0.9");
  return open_session(kLogin, email, std::move(call));
}

Result<api::User> register_account(const RegisterForm& form) {
  Json body{{"email", form.email}, {"email_code", form.email_code}, {"password", form.password}};
  // Sent only when the form has one; otherwise the key is absent, not null.
  if (form.invite_code) body["invite_code"] = *form.invite_code;
  PanelCall call;
  call.body = std::move(body);
  return open_session(kRegister, form.email, std::move(call));
}

// Replaces the session values in a reply for the log: {"data":{"token":"abc"}} becomes
// {"data":{"token":"***"}}. A body that is not a JSON object, or has no data object, comes back as
// it was.
std::string mask_session_body(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::string(body);
  auto data = parsed->find("data");
  if (data == parsed->end() || !data->is_object()) return std::string(body);
  for (const char* key : {"token", "auth_data"}) {
    // The contains test keeps [] from adding a member the reply did not have, which would make the
    // log show a token that was never sent.
    if (data->contains(key)) (*data)[key] = kMasked;
  }
  // Invalid UTF-8 is replaced, not thrown on, so writing a log line cannot break off a login.
  return parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tv::auth
