/*
 * Turns GLib's ordered locale names into language tags and gives them to the web context as its
 * preferred languages.
 */
#include "shell/gtk/web_languages.h"

#include <algorithm>

namespace tv::shell::gtk {

std::string language_tag(const std::string& locale_name) {
  std::string name = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::vector<std::string> user_language_tags() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag = language_tag(*name);
    // GLib lists variants of a locale, so de_DE.UTF-8 and de_DE both give de-DE; the first keeps
    // its place.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

void apply_user_languages(WebKitWebContext* context) {
  const auto tags = user_language_tags();
  if (tags.empty()) return;  // the web view's own default
  // The pointers borrow from tags, and the list must end with null.
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace tv::shell::gtk
