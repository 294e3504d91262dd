/*
 * Passes each reply through the same gates: the send itself, the panel's envelope, then the
 * reading of its data; the first failure ends the call. The subscription is asked for first, so
 * when it fails no user info request is sent.
 */
#include "panel/user_profile.h"

namespace tv::api {
namespace {

PanelRequest user_request(std::string path, const std::string& auth_data) {
  return PanelRequest{.path = std::move(path), .authorization = auth_data};
}

}  // namespace

Result<UserInfo, app::AppError> fetch_user_info(const PanelContext& context, const std::string& auth_data) {
  auto reply = send_checked(context, user_request("/user/info", auth_data));
  if (!reply) return fail(std::move(reply).error());
  auto data = open_envelope(*reply, "获取用户信息失败", app::ErrorKind::ApiRejected);
  if (!data) return fail(std::move(data).error());
  auto info = read_user_info(**data);
  if (!info) return fail(app::AppError::config_invalid("解析用户信息失败: " + info.error()));
  return std::move(info).value();
}

Result<User, app::AppError> fetch_user_profile(const PanelContext& context, const std::string& auth_data) {
  auto reply = send_checked(context, user_request("/user/getSubscribe", auth_data));
  if (!reply) return fail(std::move(reply).error());
  auto data = open_envelope(*reply, "获取订阅信息失败", app::ErrorKind::ApiRejected);
  if (!data) return fail(std::move(data).error());
  // A copy of the envelope's data, held apart from the reply while the second request runs.
  const Json subscription = **data;
  // Its errors pass on unchanged, and the subscription already fetched is then dropped.
  auto info = fetch_user_info(context, auth_data);
  if (!info) return fail(std::move(info).error());
  return merge_user(subscription, *info);
}

}  // namespace tv::api
