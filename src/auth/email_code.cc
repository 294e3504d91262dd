/*
 * Runs both commands through post, which sends one request without a sign-in and returns either
 * nothing for success or a Refusal holding the error. The commands differ in how they hand that
 * error on: send_email_verify as a JSON error record, reset_password as display text. A missing
 * panel context stops either before a request is sent.
 */
#include "auth/email_code.h"

#include "app/logging.h"
#include "auth/panel_call.h"
#include "panel/panel_request.h"
#include "utils/http_status.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::email_code";

// A reply that says yes: a 2xx status and a "data" that is exactly true.
bool accepted(int status, const Json& reply) {
  // The type is checked before the value is read: {"data":true} with status 200 is a yes, while
  // {"data":1}, {"data":"true"} or a missing member is a refusal even with status 200.
  const Json* data = data_member(reply);
  return success_status(status) && data != nullptr && data->is_boolean() && data->get<bool>();
}

struct Refusal {
  app::AppError error;
  int status = 0;  // 0 when no answer came
  Json reply;
};

// One POST; nothing when the panel said yes.
std::optional<Refusal> post(const api::PanelContext& context, std::string path, Json body,
                            std::string_view fallback) {
  PanelCall call{"POST", std::move(path), std::move(body), std::nullopt, {}};
  auto response = send_panel_call(context, call);
  if (!response) return Refusal{transport_error(response.error())};
  auto reply = parse_reply(response->status, response->body);
  // Status stays 0 here as well, so a body that cannot be read looks to the caller like no answer,
  // whatever its HTTP status was.
  if (!reply) return Refusal{std::move(reply).error()};
  if (accepted(response->status, *reply)) return std::nullopt;
  // The kind is passed explicitly so that a panel that said no stays distinct from a request that
  // failed on the way.
  auto refusal = api::refusal_error(response->status, *reply, fallback, app::ErrorKind::ApiRejected);
  return Refusal{std::move(refusal), response->status, std::move(reply).value()};
}

}  // namespace

Result<void> send_email_verify(const std::string& email) {
  TV_LOG_INFO(kTarget, "Sending email verification to: " + email);
  auto context = api::panel_context();
  if (!context) return fail(std::move(context).error());
  auto refusal = post(*context, "/passport/comm/sendEmailVerify", Json{{"email", email}}, "发送验证码失败");
  if (refusal) {
    if (refusal->status != 0) {
      // The replace handler keeps dump from throwing on text that is not valid UTF-8.
      TV_LOG_WARN(kTarget, "[SendEmailVerify] Failed: status=" + status_text(refusal->status) +
                               ", error=" + refusal->error.text() +
                               ", body=" + refusal->reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return fail(app::error_record_json(refusal->error));
  }
  TV_LOG_INFO(kTarget, "Email verification sent to: " + email);
  return {};
}

Result<void> reset_password(const std::string& email, const std::string& password, const std::string& email_code) {
  TV_LOG_INFO(kTarget, "Password reset attempt for: " + email);
  auto context = api::panel_context();
  if (!context) return fail(std::move(context).error());
  Json body{{"email", email}, {"email_code", email_code}, {"password", password}};
  if (auto refusal = post(*context, "/passport/auth/forget", std::move(body), "重置密码失败")) {
    return fail(refusal->error.display());
  }
  TV_LOG_INFO(kTarget, "Password reset successful for: " + email);
  return {};
}

}  // namespace tv::auth
