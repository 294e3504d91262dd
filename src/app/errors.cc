/*
 * Derives everything an AppError reports from one table row, picked by the numeric value of its
 * kind. The row gives the category and two text patterns, which fill completes with the carried
 * texts, and the row's place among its category's rows gives the code number. The rows must
 * therefore stand in the order of ErrorKind, with each category's rows side by side.
 * error_record_json joins the results into one JSON object.
 */
#include "app/errors.h"

#include <nlohmann/json.hpp>

namespace tv::app {

namespace {

// "{0}" and "{1}" stand for the carried texts.
struct KindInfo {
  ErrorCategory category;
  std::string_view display;
  std::string_view user_message;
};

using C = ErrorCategory;
// Adding a row inside a category raises the codes of the rows after it in that category; adding it
// at the category's end leaves existing codes alone. Too many rows do not compile, but a missing
// one leaves an empty last row that counts as Core.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {C::Core, "Failed to start core: {0}", "代理核心启动失败"},
    {C::Core, "Core executable not found", "未找到代理核心程序"},
    {C::Core, "Core error ({0}): {1}", "代理核心运行出错"},
    {C::Permission, "Permission denied: {0}", "权限不足"},
    {C::Permission, "Elevation failed: {0}", "获取管理员权限失败"},
    {C::Permission, "Administrator privileges are required", "需要管理员权限"},
    {C::Permission, "Elevation was declined", "已取消授权"},
    {C::Runtime, "Not initialized", "程序尚未初始化完成"},
    {C::Runtime, "Core API is not available", "代理核心接口不可用"},
    {C::Runtime, "{0}", "运行出错"},
    {C::Network, "Network error: {0}", "网络错误"},
    {C::Network, "HTTP request failed: {0}", "网络请求失败"},
    {C::Network, "{0}", "服务器错误，请稍后重试"},
    {C::Network, "{0}", "{0}"},
    {C::Network, "Session expired", "登录已过期，请重新登录"},
    {C::Network, "Request timed out", "请求超时，请检查网络连接"},
    {C::Network, "{0}", "获取远程配置失败"},
    {C::Network, "No reachable API endpoint", "没有可用的服务器"},
    {C::Config, "{0}", "配置错误"},
    {C::Config, "{0}: {1}", "{1}"},
    {C::Config, "Configuration file not found: {0}", "配置文件不存在"},
    {C::Mobile, "Only available on mobile platforms", "此功能仅在移动平台可用"},
    {C::Mobile, "VPN permission denied", "VPN 权限被拒绝"},
    {C::Browser, "Browser error: {0}", "浏览器出错"},
    {C::Browser, "Browser is not open", "浏览器未打开"},
    {C::Browser, "Navigation failed: {0}", "页面加载失败"},
    {C::Browser, "Script execution failed: {0}", "脚本执行失败"},
    {C::Browser, "Proxy is not available", "代理不可用"},
}};

// Indexed by ErrorCategory, so it follows that enum's order.
constexpr std::array<int, 7> kCategoryBase{1000, 2000, 3000, 4000, 5000, 6000, 7000};

const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Makes a single pass over the pattern, so braces inside a carried text are copied as they are.
// "{0}: {1}" with "port" and "too large" gives "port: too large"; an empty text simply leaves its
// place blank.
std::string fill(std::string_view pattern, const std::string& first, const std::string& second) {
  std::string out;
  out.reserve(pattern.size() + first.size() + second.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      out += pattern[i + 1] == '0' ? first : second;
      // Together with the loop's own step this passes the three characters of the placeholder.
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

AppError::AppError(ErrorKind kind, std::string first, std::string second)
    : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

ErrorCategory AppError::category() const { return info(kind_).category; }

// The app:: prefix is needed because this member hides the free function of the same name.
std::string_view AppError::category_name() const { return app::category_name(category()); }

int AppError::code_number() const {
  const auto index = static_cast<std::size_t>(kind_);
  const ErrorCategory cat = info(kind_).category;
  std::size_t position = 1;
  // Counts back to the first row of the category. HttpFailed is row 11: row 10 is also Network,
  // row 9 is Runtime, so the position is 2 and the code 4002.
  for (std::size_t i = index; i > 0 && kKinds[i - 1].category == cat; --i) ++position;
  return kCategoryBase[static_cast<std::size_t>(cat)] + static_cast<int>(position);
}

std::string AppError::code() const { return "E" + std::to_string(code_number()); }

std::string AppError::display() const { return fill(info(kind_).display, first_, second_); }

std::string AppError::user_message() const { return fill(info(kind_).user_message, first_, second_); }

std::string_view category_name(ErrorCategory category) {
  static constexpr std::array<std::string_view, 7> kNames{"core",   "permission", "runtime", "network",
                                                          "config", "mobile",     "browser"};
  return kNames[static_cast<std::size_t>(category)];
}

std::string error_record_json(const AppError& error, std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The ordered type writes the keys in the order they are assigned here. The digest a
  // SessionExpired error may carry stays out of the record, as neither of its patterns has a
  // placeholder.
  nlohmann::ordered_json record;
  record["code"] = error.code();
  record["category"] = error.category_name();
  record["message"] = error.user_message();
  record["details"] = error.display();
  record["timestamp"] = ms;
  // Carried texts come from outside (panel replies); never let a bad byte turn the record into a throw.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tv::app
