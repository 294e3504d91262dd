#include "auth/credentials.h"

#include "app/logging.h"
#include "app/paths.h"

namespace tv::auth {
namespace {
constexpr const char* kTarget = "tessavorn::auth::credentials";
}  // namespace

std::optional<AuthCredentials> load_credentials(state::AppDataStore& store) {
  TV_LOG_DEBUG(kTarget, "Loading credentials");
  std::optional<AuthCredentials> found;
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

Result<void, app::AppError> save_credentials(const AuthCredentials& credentials, state::AppDataStore& store) {
  TV_LOG_INFO(kTarget, "Saving credentials");
  auto saved = store.update([&](state::EncryptedAppData& data) { data.credentials = credentials; });
  if (!saved) return saved;
  TV_LOG_INFO(kTarget, "Credentials saved to " + app::path_text(state::app_data_file_path()));
  return {};
}

}  // namespace tv::auth
