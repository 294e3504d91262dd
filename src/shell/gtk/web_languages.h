// The page's preferred languages follow the user's locale settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace tv::shell::gtk {

// "de_DE.UTF-8" -> "de-DE", "zh_TW" -> "zh-TW", "C"/"POSIX" -> "" (no language).
std::string language_tag(const std::string& locale_name);

// The tags of the user's locale names in order, without duplicates or "C".
std::vector<std::string> user_language_tags();

void apply_user_languages(WebKitWebContext* context);

}  // namespace tv::shell::gtk
