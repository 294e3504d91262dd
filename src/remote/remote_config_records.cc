/*
 * Converts the configuration records to and from JSON and decides whether a fetched body is
 * usable. Writing goes through an ordered object, so fields keep the order in which they are
 * added. The same writers serve the cache and the front-end replies, so a renamed key affects
 * both, and a key that is read back must also match its json_record entry in the header.
 */
#include "remote/remote_config_records.h"

#include "utils/base64.h"
#include "utils/json_reader.h"
#include "utils/utf8.h"

namespace tv::api {
namespace {

using OJson = nlohmann::ordered_json;

// An absent text becomes an explicit null, so the key stays in the object.
OJson optional_text(const std::optional<std::string>& text) { return text ? OJson(*text) : OJson(nullptr); }

// Unicode White_Space, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

}  // namespace

// Repeats passes over the table until one removes nothing, since cutting one character can expose
// another listed earlier: " \ta" loses the space in the first pass and the tab in the second. The
// result is a view into the caller's text and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (std::string_view ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        cut = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        cut = true;
      }
    }
  }
  return text;
}

// Has to stay equal to the initial value of OssConfig::api_path, which repeats the same text.
std::string_view default_api_path() { return "api/v1"; }

Result<OssConfig> read_oss_config(std::string_view text) { return json::read_text<OssConfig>(text); }

void write_varnoth_version(OJson& object, const std::optional<VarnothVersion>& version) {
  if (!version) {
    object["version"] = nullptr;
    return;
  }
  OJson v = OJson::object();
  v["windows"] = optional_text(version->windows);
  v["macos"] = optional_text(version->macos);
  v["android"] = optional_text(version->android);
  v["ios"] = optional_text(version->ios);
  object["version"] = std::move(v);
}

void write_cust_domain(OJson& object, const std::optional<CustDomain>& cust) {
  if (!cust) {
    object["cust_domain"] = nullptr;
    return;
  }
  OJson c = OJson::object();
  c["status"] = cust->status;
  c["ip_domain"] = cust->ip_domain;
  c["domain"] = cust->domain;
  c["open_not_safe"] = cust->open_not_safe;
  object["cust_domain"] = std::move(c);
}

OJson oss_config_json(const OssConfig& config) {
  OJson out = OJson::object();
  out["domain"] = config.domain;
  write_varnoth_version(out, config.version);
  out["download"] = optional_text(config.download);
  out["notes"] = optional_text(config.notes);
  out["crisp_id"] = optional_text(config.crisp_id);
  out["api_path"] = config.api_path;
  out["app_name_note"] = optional_text(config.app_name_note);
  out["invite_code"] = optional_text(config.invite_code);
  write_cust_domain(out, config.cust_domain);
  return out;
}

std::string write_oss_config(const OssConfig& config) {
  // With the replace handler, malformed UTF-8 in a field is written as U+FFFD instead of throwing.
  return oss_config_json(config).dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::optional<OssConfig> parse_oss_config_text(std::string_view body) {
  // Trimming comes first because strict Base64 would refuse a trailing newline.
  auto decoded = base64_decode(trim_white_space(body));
  if (!decoded || !utf8::is_valid(*decoded)) return std::nullopt;
  auto config = read_oss_config(*decoded);
  // The empty-domain test is made here and not in read_oss_config, which accepts such a document.
  if (!config || config->domain.empty()) return std::nullopt;
  return std::move(config).value();
}

}  // namespace tv::api
