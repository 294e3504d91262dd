#include "browser/cleanup.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/logging.h"

namespace tv::browser {

namespace {

std::string unicode_lower(const std::string& text) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

constexpr const char* kCookiesSnippet =
    "\n// Clear cookies\n"
    "document.cookie.split(\";\").forEach(function(c) {\n"
    "  document.cookie = c.replace(/^ +/, \"\").replace(/=.*/, \"=;expires=\" + new Date().toUTCString() + "
    "\";path=/\");\n"
    "});";
constexpr const char* kLocalStorageSnippet = "localStorage.clear();";
constexpr const char* kSessionStorageSnippet = "sessionStorage.clear();";
constexpr const char* kCacheSnippet =
    "\n// Clear caches\n"
    "if ('caches' in window) {\n"
    "  caches.keys().then(function(names) {\n"
    "    names.forEach(function(name) { caches.delete(name); });\n"
    "  });\n"
    "}";
constexpr const char* kIndexedDbSnippet =
    "\n// Clear IndexedDB\n"
    "if (indexedDB && indexedDB.databases) {\n"
    "  indexedDB.databases().then(function(dbs) {\n"
    "    dbs.forEach(function(db) { indexedDB.deleteDatabase(db.name); });\n"
    "  });\n"
    "}";
constexpr const char* kHistorySnippet = "// History cannot be cleared via JavaScript";

const char* snippet(BrowserDataType type) {
  switch (type) {
    case BrowserDataType::Cookies: return kCookiesSnippet;
    case BrowserDataType::LocalStorage: return kLocalStorageSnippet;
    case BrowserDataType::SessionStorage: return kSessionStorageSnippet;
    case BrowserDataType::Cache: return kCacheSnippet;
    case BrowserDataType::IndexedDB: return kIndexedDbSnippet;
    case BrowserDataType::History: return kHistorySnippet;
    case BrowserDataType::All: return "";
  }
  return "";
}

const char* debug_line(BrowserDataType type) {
  switch (type) {
    case BrowserDataType::Cookies: return "Clearing cookies";
    case BrowserDataType::LocalStorage: return "Clearing local storage";
    case BrowserDataType::SessionStorage: return "Clearing session storage";
    case BrowserDataType::Cache: return "Clearing cache";
    case BrowserDataType::IndexedDB: return "Clearing IndexedDB";
    case BrowserDataType::History: return "Clearing history";
    case BrowserDataType::All: return "Clearing all session data";
  }
  return "";
}

std::string wrap(const std::string& body) {
  return "(function() {\n'use strict';\ntry {\n" + body +
         "\nconsole.log('[Quorvane] Session data cleared');\n"
         "} catch (e) {\nconsole.error('[Quorvane] Failed to clear session data:', e);\n}\n})();";
}

}  // namespace

std::string_view data_type_name(BrowserDataType type) {
  switch (type) {
    case BrowserDataType::Cookies: return "Cookies";
    case BrowserDataType::LocalStorage: return "LocalStorage";
    case BrowserDataType::SessionStorage: return "SessionStorage";
    case BrowserDataType::Cache: return "Cache";
    case BrowserDataType::IndexedDB: return "IndexedDB";
    case BrowserDataType::History: return "History";
    case BrowserDataType::All: return "All";
  }
  return "All";
}

std::vector<BrowserDataType> parse_browser_data_types(const std::vector<std::string>& names) {
  static const std::pair<const char*, BrowserDataType> kNames[] = {
      {"cookies", BrowserDataType::Cookies},
      {"localstorage", BrowserDataType::LocalStorage},
      {"local_storage", BrowserDataType::LocalStorage},
      {"sessionstorage", BrowserDataType::SessionStorage},
      {"session_storage", BrowserDataType::SessionStorage},
      {"cache", BrowserDataType::Cache},
      {"indexeddb", BrowserDataType::IndexedDB},
      {"indexed_db", BrowserDataType::IndexedDB},
      {"history", BrowserDataType::History},
      {"all", BrowserDataType::All},
  };
  std::vector<BrowserDataType> out;
  for (const auto& name : names) {
    const std::string lower = unicode_lower(name);
    for (const auto& [accepted, type] : kNames) {
      if (lower == accepted) {
        out.push_back(type);
        break;
      }
    }
  }
  return out;
}

void clear_session_data(app::BrowserSessionStore& store, const std::vector<BrowserDataType>& types) {
  std::string list = "[";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) list += ", ";
    list += data_type_name(types[i]);
  }
  list += "]";
  TV_LOG_INFO(kLogTarget, "Clearing browser session data: " + list);
  mark_session_cleared(store);
  notify_clear_listeners(store);
  for (auto type : types) TV_LOG_DEBUG(kLogTarget, debug_line(type));
}

std::string build_cleanup_script(const std::vector<BrowserDataType>& types) {
  std::string body;
  bool first = true;
  for (auto type : types) {
    if (type == BrowserDataType::All) {
      return build_cleanup_script({BrowserDataType::Cookies, BrowserDataType::LocalStorage,
                                   BrowserDataType::SessionStorage, BrowserDataType::Cache,
                                   BrowserDataType::IndexedDB});
    }
    if (!first) body += '\n';
    body += snippet(type);
    first = false;
  }
  return wrap(body);
}

OJson cleanup_result_json(const SessionCleanupResult& result) {
  OJson out = OJson::object();
  out["success"] = result.success;
  OJson types = OJson::array();
  for (auto t : result.cleaned_types) types.push_back(std::string(data_type_name(t)));
  out["cleaned_types"] = std::move(types);
  out["errors"] = result.errors;
  out["timestamp"] = format_time(result.timestamp);
  return out;
}

}  // namespace tv::browser
