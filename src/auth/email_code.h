// Requests for users who are not signed in: a verification code mailed to an address, and a new password
// set with such a code.
#pragma once

#include <string>

#include "utils/result.h"

namespace tv::auth {

// Failures: the panel context's plain text, else the JSON error record of the E4003/E4004 error.
Result<void> send_email_verify(const std::string& email);
// Failures: the panel context's plain text, else the display text of the E4003/E4004 error.
Result<void> reset_password(const std::string& email, const std::string& password, const std::string& email_code);

}  // namespace tv::auth
