/*
 * Makes one signed GET and turns the reply into InviteData, flattening each failure to a plain
 * text where it occurs. The sign-in must be ready before the request is built, since it supplies
 * both the address and the Authorization header.
 */
#include "panel/invite_fetch.h"

#include "panel/panel_request.h"

namespace tv::api {

Result<InviteData> fetch_invite_data() {
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  const PanelContext& context = signed_context->context;
  HttpRequest http;
  http.url = join_url(context.endpoint.best_api, context.endpoint.api_path, "/user/invite/fetch");
  // Copied rather than moved, because sign_in_digest needs auth_data again if the session has
  // ended.
  http.headers.emplace_back("Authorization", signed_context->auth_data);
  auto response = context.client.send(std::move(http));
  if (!response) return fail(app::AppError::request_failed(response.error().message).display());
  auto reply = read_reply(response->status, response->body);
  if (!reply) return fail(reply.error().display());
  if (ends_session(*reply)) {
    return fail(session_failure_text(app::AppError::session_expired(sign_in_digest(signed_context->auth_data))));
  }
  auto data = open_envelope(*reply, "获取邀请信息失败");
  if (!data) return fail(data.error().display());
  return invite_data_from_reply(**data);
}

}  // namespace tv::api
