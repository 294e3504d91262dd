/*
 * Puts the whole credentials record into the application data through one store update, and logs
 * the file path only once that update has succeeded; a store error goes back unchanged.
 */
#include "auth/credentials.h"

#include "app/logging.h"
#include "app/paths.h"

namespace tv::auth {
namespace {
constexpr const char* kTarget = "tessavorn::auth::credentials";
}  // namespace

Result<void, app::AppError> save_credentials(const AuthCredentials& credentials, state::AppDataStore& store) {
  TV_LOG_INFO(kTarget, "Saving credentials");
  auto saved = store.update([&](state::EncryptedAppData& data) { data.credentials = credentials; });
  if (!saved) return saved;
  TV_LOG_INFO(kTarget, "Credentials saved to " + app::path_text(state::app_data_file_path()));
  return {};
}

}  // namespace tv::auth
