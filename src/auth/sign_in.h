// Sign-in and registration: post the user's data to the panel, store the session it answers with as the
// credentials, and fetch the signed-in user's profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "panel/user.h"
#include "utils/result.h"

namespace tv::auth {

struct RegisterForm {
  std::string email;
  std::string password;
  std::string email_code;
  std::optional<std::string> invite_code;  // sent only when given (an empty text too)
};

// Failures are plain texts: the panel context's, or the display text of the error met.
Result<api::User> login(const std::string& email, const std::string& password);
Result<api::User> register_account(const RegisterForm& form);

// A sign-in reply body for the debug log: the token and auth_data of its "data" object replaced by a
// placeholder; any other body unchanged.
std::string mask_session_body(std::string_view body);

}  // namespace tv::auth
