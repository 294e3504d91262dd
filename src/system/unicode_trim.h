// Trimming of Unicode white space (the White_Space property) at both ends of UTF-8 text.
#pragma once

#include <string_view>

namespace tv::system {

std::string_view trim_unicode_space(std::string_view text);

}  // namespace tv::system
