/*
 * Builds the default settings record and checks a filled one against fixed word lists and number
 * ranges. Each section has its own default builder and validator, and the whole-record functions
 * combine them. The validators take the record by const reference and correct nothing: a bad value
 * comes back as an error carrying a dotted field path and a message.
 */
#include "config/settings.h"

#include <algorithm>
#include <initializer_list>

#include "app/locale.h"

namespace tv::config {
namespace {

Validation invalid(std::string field, std::string message) {
  return fail(app::AppError::validation(std::move(field), std::move(message)));
}

// The match is exact and case-sensitive, so "Dark" or an empty string fails against the lists
// below.
bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

std::string default_language() { return app::locale_language(); }

std::vector<std::string> default_bypass_list() {
  std::vector<std::string> list{"localhost", "127.*", "10.*"};
  for (int second = 16; second <= 31; ++second) list.push_back("172." + std::to_string(second) + ".*");
  list.push_back("192.168.*");
  list.push_back("<local>");
  return list;
}

// The struct leaves `language` empty, which validate_general_settings rejects, so it has to be
// filled in here.
GeneralSettings default_general_settings() {
  GeneralSettings s;
  s.language = default_language();
  return s;
}

ProxySettings default_proxy_settings() { return ProxySettings{}; }

TunSettings default_tun_settings() { return TunSettings{}; }

UserSettings default_user_settings() {
  // Aggregate initialization goes by position: the order must follow the members of UserSettings.
  return UserSettings{default_general_settings(), default_proxy_settings(), default_tun_settings(), UiSettings{}};
}

Validation validate_general_settings(const GeneralSettings& s) {
  if (!one_of(s.language, {"zh-CN", "en-US", "ja-JP", "ko-KR"}))
    return invalid("general.language", "无效的语言: " + s.language);
  if (!one_of(s.theme_mode, {"dark", "light", "system"}))
    return invalid("general.theme_mode", "无效的主题模式: " + s.theme_mode);
  if (!one_of(s.log_level, {"error", "warn", "info", "debug", "trace"}))
    return invalid("general.log_level", "无效的日志级别: " + s.log_level);
  // The count is unsigned, so a zero test covers the lower end; 1 and 365 both pass.
  if (s.log_retention_days == 0 || s.log_retention_days > 365)
    return invalid("general.log_retention_days", "日志保留天数必须在 1-365 之间");
  return {};
}

Validation validate_proxy_settings(const ProxySettings& s) {
  if (s.mixed_port == 0) return invalid("proxy.mixed_port", "混合端口不能为 0");
  if (s.controller_port == 0) return invalid("proxy.controller_port", "控制器端口不能为 0");
  // The clash involves two fields, so the error names the section: 9090 for both ports fails as
  // "proxy".
  if (s.mixed_port == s.controller_port) return invalid("proxy", "混合端口与控制器端口不能相同");
  if (!one_of(s.mode, {"global", "direct", "rule"})) return invalid("proxy.mode", "无效的代理模式: " + s.mode);
  return {};
}

Validation validate_tun_settings(const TunSettings& s) {
  if (!one_of(s.stack, {"mixed", "gvisor", "system"})) return invalid("tun.stack", "无效的 TUN 栈: " + s.stack);
  // Both bounds are inclusive, and the default of 9000 passes.
  if (s.mtu < 1280 || s.mtu > 65535) return invalid("tun.mtu", "MTU 必须在 1280-65535 之间");
  return {};
}

Validation validate_ui_settings(const UiSettings& s) {
  if (!one_of(s.mode, {"simple", "professional"})) return invalid("ui.mode", "无效的 UI 模式: " + s.mode);
  if (s.proxy_layout_column == 0 || s.proxy_layout_column > 8)
    return invalid("ui.proxy_layout_column", "代理页面列数必须在 1-8 之间");
  if (!one_of(s.notice_position, {"top-left", "top-right", "bottom-left", "bottom-right"}))
    return invalid("ui.notice_position", "无效的通知位置: " + s.notice_position);
  return {};
}

Validation validate_user_settings(const UserSettings& s) {
  // A Validation converts to false on failure, and the section's error is returned unchanged.
  if (auto r = validate_general_settings(s.general); !r) return r;
  if (auto r = validate_proxy_settings(s.proxy); !r) return r;
  if (auto r = validate_tun_settings(s.tun); !r) return r;
  return validate_ui_settings(s.ui);
}

}  // namespace tv::config
