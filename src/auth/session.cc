/*
 * Ties the stored credentials, the cached user and the panel's view of the sign-in together.
 * Logout changes credentials and cache as one step under hold_session, while the session check
 * only reads and answers false on failure.
 */
#include "auth/session.h"

#include <chrono>

#include "app/logging.h"
#include "auth/credentials.h"
#include "panel/api_cache.h"
#include "panel/panel_request.h"
#include "panel/user_profile.h"
#include "panel/user_refresh.h"
#include "remote/api_endpoint.h"
#include "state/app_data.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::session";
constexpr std::chrono::seconds kSessionCheckTimeout{10};

}  // namespace

Result<void> logout() {
  TV_LOG_INFO(kTarget, "Logging out");
  // Held until the function returns, so it spans both the credentials and the cache, as
  // open_session holds it while it replaces them.
  const auto held = api::hold_session();
  api::stop_user_refresh();
  // The sign-in goes first: a list fetched with it after the cache is emptied is then never stored.
  auto deleted = api::delete_stored_credentials();
  api::api_cache().clear_all();
  // Tested only now, so the cache is emptied even when deleting the credentials failed.
  if (!deleted) return deleted;
  TV_LOG_INFO(kTarget, "Logout successful");
  return {};
}

bool check_session() {
  auto credentials = load_credentials();
  if (!credentials) return false;
  auto context = api::panel_context(kSessionCheckTimeout);
  if (!context) return false;
  const bool valid = api::fetch_user_info(*context, credentials->auth_data).ok();
  TV_LOG_DEBUG(kTarget, std::string("Session check: ") + (valid ? "true" : "false"));
  return valid;
}

bool has_credentials() { return load_credentials().has_value(); }

Result<api::User> get_user_info() { return api::get_user_cached(); }

Result<api::User> refresh_user_info() {
  // Without this a fresh entry would be returned and the panel not asked.
  api::api_cache().invalidate(api::CacheKey::of(api::CacheKeyKind::UserInfo));
  return api::get_user_cached();
}

std::optional<std::string> current_api_url() {
  auto endpoint = api::get_api_endpoint();
  if (!endpoint) return std::nullopt;
  return endpoint->best_api;
}

}  // namespace tv::auth
