// The user's language as the locale names it: the one rule behind the settings' default language and the
// language of panel requests before the page names its own.
#pragma once

#include <string>

namespace tv::app {

// "zh-CN" when the locale's messages language begins with the bytes "zh", else "en-US"; read at each call.
// The first set, non-empty one of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG decides; a value
// that is not valid UTF-8, or none at all, gives "en-US".
std::string locale_language();

}  // namespace tv::app
