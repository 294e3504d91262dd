// The diagnostics archive: recent log files, the stored settings without their secrets, the system
// facts and a small metadata document, packed into a ZIP in a private folder of the temporary folder,
// optionally turned into the password-protected form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::system {

struct DiagnosticExportOptions {
  bool include_logs = true;
  bool include_config = true;
  bool include_system_info = true;
  std::uint32_t log_days = 7;
  std::optional<std::string> password;
};

inline DiagnosticExportOptions default_export_options() { return {}; }

inline auto json_record(json::RecordTag<DiagnosticExportOptions>) {
  using json::field;
  return json::record<DiagnosticExportOptions>(
             "DiagnosticExportOptions", field("includeLogs", &DiagnosticExportOptions::include_logs),
             field("includeConfig", &DiagnosticExportOptions::include_config),
             field("includeSystemInfo", &DiagnosticExportOptions::include_system_info),
             field("logDays", &DiagnosticExportOptions::log_days),
             field("password", &DiagnosticExportOptions::password))
      .with_defaults(&default_export_options);
}

struct DiagnosticExportResult {
  std::string file_path;
  std::uint64_t file_size = 0;
  bool encrypted = false;
  std::uint64_t file_count = 0;
  std::int64_t timestamp = 0;
};

// {"filePath","fileSize","encrypted","fileCount","timestamp"}
nlohmann::ordered_json write_export_result(const DiagnosticExportResult& result);

// <temp>/Tessavorn-diagnostic
std::filesystem::path diagnostic_export_dir();

// Builds the archive; failure texts as the export reports them.
Result<DiagnosticExportResult> build_diagnostic_archive(const DiagnosticExportOptions& options);

// The settings document without its top-level secrets and with subscription links hidden, written pretty
// with sorted keys; none when the text is not JSON.
std::optional<std::string> redact_settings_json(std::string_view text);

}  // namespace tv::system
