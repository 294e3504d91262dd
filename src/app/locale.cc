/*
 * Chooses between two language tags by the first locale variable that is set and not empty,
 * without consulting the later ones.
 */
#include "app/locale.h"

#include <cstdlib>
#include <string_view>

#include "utils/utf8.h"

namespace tv::app {

std::string locale_language() {
  // The order gettext reads them in.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view text(value);
    const std::string_view first = text.substr(0, text.find(':'));
    // The whole value must be valid UTF-8, not just its first entry.
    return first.starts_with("zh") && utf8::is_valid(text) ? "zh-CN" : "en-US";
  }
  return "en-US";
}

}  // namespace tv::app
