// Start at sign-in on Windows: the user's Run value "Tessavorn", read and written with the registry tool
// `reg` (never by opening the registry ourselves).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::platform {

inline constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "Tessavorn";

// The argument vectors handed to `reg`.
std::vector<std::string> reg_query_arguments();
std::vector<std::string> reg_add_arguments(std::string_view data);
std::vector<std::string> reg_delete_arguments();

}  // namespace tv::platform
