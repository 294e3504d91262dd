/*
 * Gives the stored sign-in its JSON form and fetches it from the application-data store. A read
 * first makes the store load its file, then takes the record out of a snapshot, so the caller
 * holds its own copy.
 */
#include "state/auth_credentials.h"

#include "app/logging.h"
#include "state/app_data.h"

namespace tv::state {
namespace {
constexpr const char* kTarget = "tessavorn::auth::credentials";
}  // namespace

nlohmann::ordered_json write_auth_credentials(const AuthCredentials& credentials) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["token"] = credentials.token;
  out["auth_data"] = credentials.auth_data;
  out["saved_at"] = credentials.saved_at;
  return out;
}

std::optional<AuthCredentials> load_credentials() { return load_credentials(app_data_store()); }

std::optional<AuthCredentials> load_credentials(AppDataStore& store) {
  TV_LOG_DEBUG(kTarget, "Loading credentials");
  std::optional<AuthCredentials> found;
  // A failed load gives the same answer as nobody signed in; the warning is what tells the two
  // apart in the log.
  if (auto loaded = store.ensure_loaded(); !loaded) {
    TV_LOG_WARN(kTarget, "Failed to ensure loaded: " + loaded.error().display());
  } else {
    found = store.snapshot().credentials;
  }
  if (found) {
    TV_LOG_INFO(kTarget, "Credentials loaded");
  } else {
    TV_LOG_DEBUG(kTarget, "No credentials found");
  }
  return found;
}

}  // namespace tv::state
