// The user's profile from the panel: the subscription (/user/getSubscribe) and the user information
// (/user/info), fetched one after the other and merged into a User.
#pragma once

#include <string>

#include "app/errors.h"
#include "panel/panel_request.h"
#include "panel/user.h"
#include "utils/result.h"

namespace tv::api {

// Both requests in turn; a failure of either is the result. Nothing is cached.
Result<User, app::AppError> fetch_user_profile(const PanelContext& context, const std::string& auth_data);
// GET /user/info: E4004 with the panel's message (or "获取用户信息失败") when the envelope fails, E5001
// "解析用户信息失败: ..." when "data" is no UserInfo.
Result<UserInfo, app::AppError> fetch_user_info(const PanelContext& context, const std::string& auth_data);

}  // namespace tv::api
