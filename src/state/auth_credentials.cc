#include "state/auth_credentials.h"

namespace tv::state {

nlohmann::ordered_json write_auth_credentials(const AuthCredentials& credentials) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["token"] = credentials.token;
  out["auth_data"] = credentials.auth_data;
  out["saved_at"] = credentials.saved_at;
  return out;
}

}  // namespace tv::state
