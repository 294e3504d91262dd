// Signing in and the account: sign-in, e-mail codes, the session, the subscription and the shop's checkout.
//
// The client-side session: signing out, the silent session check and the signed-in user, fresh or cached.
#pragma once

#include <optional>
#include <string>

#include "panel/user.h"
#include "utils/result.h"

namespace tv::auth {

// Stops the user refresh, empties ApiCache and removes the stored credentials (file included). Fails with
// the display text of the application-data error; the refresh and the cache are stopped and emptied then.
Result<void> logout();

// Whether the panel still accepts the stored sign-in (one /user/info request, 10-second limit). Every
// failure, an expired session included, answers false and changes nothing.
bool check_session();

bool has_credentials();

// The user from ApiCache while fresh, else from the panel. refresh_user_info always asks the panel.
Result<api::User> get_user_info();
Result<api::User> refresh_user_info();

// The chosen API base; none before the endpoint selection ran.
std::optional<std::string> current_api_url();

}  // namespace tv::auth
