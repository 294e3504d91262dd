// The user's invitation codes and commission figures: GET /user/invite/fetch with the stored sign-in.
// Unlike the other lists it checks no status but the panel's refusal of the sign-in, which ends the session,
// and reads a misshapen "data" as empty.
#pragma once

#include "panel/invite.h"
#include "utils/result.h"

namespace tv::api {

// Failures as plain texts: "未登录", the panel context's text, the E4005 record after the session-expiry step,
// or the display text of an E4003 (transport failure, or the panel's "message" / "获取邀请信息失败" when the
// reply is no 2xx object with "data").
Result<InviteData> fetch_invite_data();

}  // namespace tv::api
