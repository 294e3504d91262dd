// The stored sign-in as the application data keeps it, with its JSON form, and the one read of it that every
// panel request and account command goes through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json_value.h"

namespace tv::state {

struct AuthCredentials {
  std::string token;
  std::string auth_data;   // sent unchanged as the Authorization value of panel requests
  std::int64_t saved_at = 0;  // seconds since the Unix epoch
  bool operator==(const AuthCredentials&) const = default;
};

// {"token":..,"auth_data":..,"saved_at":..} in that order.
nlohmann::ordered_json write_auth_credentials(const AuthCredentials& credentials);

// The reader: every member required exactly once, other keys skipped; null reads as none where the record
// is optional.
inline auto json_record(json::RecordTag<AuthCredentials>) {
  using json::field;
  return json::record<AuthCredentials>("AuthCredentials", field("token", &AuthCredentials::token),
                                       field("auth_data", &AuthCredentials::auth_data),
                                       field("saved_at", &AuthCredentials::saved_at));
}

class AppDataStore;

// A copy of the stored record; none when nobody is signed in or the application data cannot be loaded (then
// with a warning). Logs "Loading credentials" and whether a record was found.
std::optional<AuthCredentials> load_credentials();
std::optional<AuthCredentials> load_credentials(AppDataStore& store);

}  // namespace tv::state
