// Windows-only parts of the elevation facility: the parameter text handed to the shell's "runas" verb.
#pragma once

#include <string>
#include <vector>

namespace tv::platform {

// Every argument preceded by one blank and quoted by the command-line rules (an empty one as "").
std::string runas_parameters(const std::vector<std::string>& arguments);

}  // namespace tv::platform
