// The remote configuration document (OssConfig with its version and custom-domain records): strict
// reading, compact writing, and the test that turns a fetched Base64 body into a configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

// The published version number per platform.
struct VarnothVersion {
  std::optional<std::string> windows;
  std::optional<std::string> macos;
  std::optional<std::string> android;
  std::optional<std::string> ios;

  bool operator==(const VarnothVersion&) const = default;
};

// A panel URL reached at the addresses of another host.
struct CustDomain {
  bool status = false;  // enabled
  std::string ip_domain;
  std::string domain;
  bool open_not_safe = false;

  bool operator==(const CustDomain&) const = default;
};

struct OssConfig {
  std::vector<std::string> domain;
  std::optional<VarnothVersion> version;
  std::optional<std::string> download;
  std::optional<std::string> notes;
  std::optional<std::string> crisp_id;
  std::string api_path = "api/v1";
  std::optional<std::string> app_name_note;
  std::optional<std::string> invite_code;
  std::optional<CustDomain> cust_domain;

  bool operator==(const OssConfig&) const = default;
};

std::string_view default_api_path();

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

inline auto json_record(json::RecordTag<VarnothVersion>) {
  using json::field;
  return json::record<VarnothVersion>(
      "VarnothVersion", field("windows", &VarnothVersion::windows), field("macos", &VarnothVersion::macos),
      field("android", &VarnothVersion::android), field("ios", &VarnothVersion::ios));
}

inline auto json_record(json::RecordTag<CustDomain>) {
  using json::field;
  return json::record<CustDomain>("CustDomain",
                                  field("status", &CustDomain::status, json::read_lenient_flag).or_default(),
                                  field("ip_domain", &CustDomain::ip_domain).or_default(),
                                  field("domain", &CustDomain::domain).or_default(),
                                  field("open_not_safe", &CustDomain::open_not_safe, json::read_lenient_flag)
                                      .or_default());
}

inline auto json_record(json::RecordTag<OssConfig>) {
  using json::field;
  return json::record<OssConfig>(
      "OssConfig", field("domain", &OssConfig::domain), field("version", &OssConfig::version),
      field("download", &OssConfig::download), field("notes", &OssConfig::notes),
      field("crisp_id", &OssConfig::crisp_id), field("api_path", &OssConfig::api_path).or_default(),
      field("app_name_note", &OssConfig::app_name_note), field("invite_code", &OssConfig::invite_code),
      field("cust_domain", &OssConfig::cust_domain));
}

// Reads one whole JSON document; fails with the reader's message.
Result<OssConfig> read_oss_config(std::string_view text);
// Compact JSON, every field in declaration order, none as null.
std::string write_oss_config(const OssConfig& config);
nlohmann::ordered_json oss_config_json(const OssConfig& config);
// Write the "version" / "cust_domain" entry (the record or null) into an object being built.
void write_varnoth_version(nlohmann::ordered_json& object, const std::optional<VarnothVersion>& version);
void write_cust_domain(nlohmann::ordered_json& object, const std::optional<CustDomain>& cust);

// A fetched body: trimmed, strict padded Base64, UTF-8, an OssConfig with at least one domain.
std::optional<OssConfig> parse_oss_config_text(std::string_view body);

}  // namespace tv::api
