/*
 * Fetches the panel's guest configuration over HTTP and turns the JSON reply into a V2bConfig.
 * fetch_v2b_config builds the URL, sends the GET, checks the status, parses the body and hands its
 * "data" member, or the whole body without one, to read_v2b_config. parse_v2b_reply does the
 * reading step alone on a body already received, insists on "data" and drops the reason of a
 * failure. Both paths end in the field list of json_record, whose flag and suffix readers turn odd
 * values into defaults instead of errors.
 */
#include "remote/guest_config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "app/logging.h"
#include "remote/panel_urls.h"
#include "remote/remote_config_runtime.h"
#include "utils/http_status.h"
#include "utils/json_reader.h"
#include "utils/json_value.h"
#include "utils/utf8.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::v2b_config";

// A JSON integer within i64, or a text that is exactly one; anything else reads as 0.
std::int64_t lenient_int(const nlohmann::json& value) {
  // nlohmann's is_number_integer is true for unsigned values too, so the second test leaves those
  // to the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Values from 2^63 up have no i64 form, so 9223372036854775808 reads as 0.
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n) : 0;
  }
  // Booleans, floats and null end here: true reads as 0, not 1.
  if (!value.is_string()) return 0;
  const std::string& text = value.get_ref<const std::string&>();
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so the plus has to go first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // A minus counts as a sign only when no plus was removed. After "+-5" digits no longer starts
  // where text does, so "-5" stays whole and the digit test rejects it.
  std::string_view unsigned_part = digits.starts_with('-') && digits.data() == text.data() ? digits.substr(1) : digits;
  if (unsigned_part.empty() || !std::all_of(unsigned_part.begin(), unsigned_part.end(),
                                            [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::int64_t out = 0;
  // The digit test sets no length limit; a number too long for i64 comes back with an error code
  // here and reads as 0.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size() ? out : 0;
}

Status read_flag_int(json::Source& source, std::int64_t& out) {
  auto value = json::take_json(source);
  if (!value) return fail(std::move(value).error());
  out = lenient_int(*value);
  return {};
}

Status read_suffixes(json::Source& source, std::vector<std::string>& out) {
  auto value = json::take_json(source);
  if (!value) return fail(std::move(value).error());
  out.clear();
  // A value of another type, null included, leaves the list empty and still succeeds.
  if (!value->is_array()) return {};
  for (const auto& item : *value) {
    // Items that are no strings are skipped: ["a.test", 5, null] gives one suffix.
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return {};
}

// Counts UTF-8 lead bytes rather than bytes, so the cut never splits a character: the 201st lead
// byte finds chars at 200 and the text ends just before it.
std::string body_prefix(const std::string& body) {
  std::string text = utf8::lossy(body);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == 200) return text.substr(0, i);
  }
  return text;
}

// A JSON dump supplies quotes and escapes. The replace handler matters for header bytes that are
// not UTF-8, on which the default handler would throw.
std::string debug_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string content_type_debug(const HttpResponse& response) {
  auto type = response.header("Content-Type");
  return type ? "Some(" + debug_quoted(*type) + ")" : "None";
}

std::string body_keys_debug(const nlohmann::json& body) {
  if (!body.is_object()) return "None";
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  std::string out = "Some([";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + debug_quoted(keys[i]);
  return out + "])";
}

}  // namespace

// Text members name no reader and so keep the strict one. Each field has a default, which means
// that a missing member alone does not fail the read.
inline auto json_record(json::RecordTag<V2bConfig>) {
  using json::field;
  return json::record<V2bConfig>(
      "V2bConfig", field("tos_url", &V2bConfig::tos_url).or_default(),
      field("is_email_verify", &V2bConfig::is_email_verify, read_flag_int).or_default(),
      field("is_invite_force", &V2bConfig::is_invite_force, read_flag_int).or_default(),
      field("email_whitelist_suffix", &V2bConfig::email_whitelist_suffix, read_suffixes).or_default(),
      field("is_recaptcha", &V2bConfig::is_recaptcha, read_flag_int).or_default(),
      field("recaptcha_site_key", &V2bConfig::recaptcha_site_key).or_default(),
      field("app_description", &V2bConfig::app_description).or_default(),
      field("app_url", &V2bConfig::app_url).or_default(), field("logo", &V2bConfig::logo).or_default());
}

std::string guest_config_path() {
  constexpr std::array<std::string_view, 3> segments = {"guest", "comm", "config"};
  std::string path;
  for (auto segment : segments) path += "/" + std::string(segment);
  return path;
}

// Only base is trimmed; api_path goes in as given and should have no slash at either end. "base//"
// and "api/v1" give "base/api/v1/guest/comm/config".
std::string guest_config_url(std::string_view base, std::string_view api_path) {
  return trim_trailing_slashes(base) + "/" + std::string(api_path) + guest_config_path();
}

Result<V2bConfig> read_v2b_config(const nlohmann::json& value) {
  // Only the object form: an array such as [] would otherwise pass as a record of defaults.
  if (value.is_array()) return fail("invalid type: " + json::describe(json::Kind::Array) + ", expected struct V2bConfig");
  return json::read_as<V2bConfig>(value);
}

std::optional<V2bConfig> parse_v2b_reply(const std::string& body) {
  auto parsed = json::parse(body);
  // "data" is demanded because an object without any known field could otherwise read as a record
  // of defaults.
  if (!parsed || !parsed->is_object() || !parsed->contains("data")) return std::nullopt;
  auto config = read_v2b_config((*parsed)["data"]);
  if (!config) return std::nullopt;
  return std::move(config).value();
}

Result<V2bConfig, app::AppError> fetch_v2b_config(const HttpClient& client, std::string_view base,
                                                  std::string_view api_path) {
  const std::string url = guest_config_url(base, api_path);
  TV_LOG_DEBUG(kTarget, "Fetching V2bConfig from: " + mask_url(url));
  auto response = client.get(url, oss_runtime().panel_limit);
  if (!response) return fail(app::AppError::request_failed(response.error().message));

  const std::string content_type = content_type_debug(*response);
  if (response->status < 200 || response->status > 299) {
    TV_LOG_WARN(kTarget, "[V2bConfig] HTTP error: " + status_text(response->status) + ", content-type=" +
                             content_type + ", body_prefix=" + body_prefix(response->body));
    return fail(app::AppError::request_failed("HTTP error: " + status_text(response->status)));
  }
  auto body = json::parse(response->body);
  if (!body) {
    TV_LOG_WARN(kTarget, "[V2bConfig] JSON parse failed: " + body.error() + ", content-type=" + content_type +
                             ", body_prefix=" + body_prefix(response->body));
    return fail(app::AppError::request_failed(body.error()));
  }
  // The contains test comes first because [] on a non-const object would insert a null member.
  // Both branches are lvalues, so chosen refers into body without a copy and must not outlive it.
  const nlohmann::json& chosen = body->is_object() && body->contains("data") ? (*body)["data"] : *body;
  auto config = read_v2b_config(chosen);
  if (!config) {
    std::string kind = chosen.is_object() ? "object" : chosen.is_array() ? "array" : "other";
    TV_LOG_WARN(kTarget, "[V2bConfig] Parse failed: " + config.error() + ", data_type=" + kind +
                             ", body_keys=" + body_keys_debug(*body));
    return fail(app::AppError::config_invalid("Failed to parse V2bConfig: " + config.error()));
  }
  return std::move(config).value();
}

}  // namespace tv::api
