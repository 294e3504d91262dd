/*
 * Checks the text of a mode and sends it to the running core's controller as a PATCH of /configs,
 * and reads the current mode back from the fetched configs. Parsing comes before the request, so
 * text that names no known mode is never sent. Errors of the controller calls are flattened to
 * their display text.
 */
#include "system/proxy_mode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "app/logging.h"
#include "core/core_manager.h"

namespace tv::system {

namespace {

constexpr const char* kTarget = "tessavorn::system::mode";

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system language: under Turkish rules the
  // "I" of "DIRECT" would become a dotless letter and match nothing.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace

Result<ProxyMode> parse_proxy_mode(std::string_view text) {
  const std::string lower = unicode_lower(text);
  if (lower == "rule") return ProxyMode::Rule;
  if (lower == "global") return ProxyMode::Global;
  if (lower == "direct") return ProxyMode::Direct;
  return fail("Invalid proxy mode: " + std::string(text));
}

namespace {

Status patch_proxy_mode(const std::string& mode) {
  // Only the verdict of the parse is used; the request carries the caller's spelling, so "Global"
  // passes and is sent as "Global".
  if (auto parsed = parse_proxy_mode(mode); !parsed) return fail(std::move(parsed).error());
  const core::CoreApi api = core::core_manager().api_client();
  HttpRequest request = api.build_request("PATCH", "/configs");
  set_json_body(request, nlohmann::json{{"mode", mode}});
  auto response = api.send(request);
  if (!response) return fail(response.error().display());
  if (response->status < 200 || response->status > 299) {
    return fail(app::AppError::validation("config", response->body).display());
  }
  return {};
}

}  // namespace

Status set_proxy_mode(const std::string& mode) {
  TV_LOG_INFO(kTarget, "Setting proxy mode: " + mode);
  if (auto set = patch_proxy_mode(mode); !set) {
    TV_LOG_ERROR(kTarget, "Failed to set proxy mode: " + set.error());
    return set;
  }
  TV_LOG_INFO(kTarget, "Proxy mode set to: " + mode);
  return {};
}

Result<std::string> get_proxy_mode() {
  auto configs = core::core_manager().api_client().fetch_configs();
  if (!configs) return fail(configs.error().display());
  // A core that reports no mode reads as "rule".
  return configs->mode.value_or("rule");
}

Status set_proxy_mode_android(const std::string& mode) {
  TV_LOG_INFO(kTarget, "Setting proxy mode (Android file): " + mode);
  // An unknown mode gets its parse error first; a valid one gets the platform refusal.
  if (auto parsed = parse_proxy_mode(mode); !parsed) return fail(std::move(parsed).error());
  return fail(std::string("set_proxy_mode_android 仅支持 Android"));
}

}  // namespace tv::system
