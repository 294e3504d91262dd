// The stored sign-in: reading and replacing AuthCredentials in the application-data store.
#pragma once

#include <optional>

#include "app/errors.h"
#include "state/app_data.h"
#include "state/auth_credentials.h"
#include "utils/result.h"

namespace tv::auth {

using state::AuthCredentials;
// The panel client below this area reads the sign-in through the same function.
using state::load_credentials;

// Replaces the stored record and writes the file. A failed load is returned with nothing changed; a failed
// write is returned with the new record kept in memory.
Result<void, app::AppError> save_credentials(const AuthCredentials& credentials,
                                             state::AppDataStore& store = state::app_data_store());

}  // namespace tv::auth
