/*
 * Binds command names to handlers that make one system-layer call and turn its outcome into a
 * reply. The lookups take nothing from the call, while the diagnostics commands read their
 * arguments before any work starts. Where a call can fail, its error is moved into a failed reply
 * and the value is dereferenced only after that check. Nothing is kept here between calls.
 */
#include "commands/diagnostic_commands.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/dispatcher.h"
#include "system/diagnostic_archive.h"
#include "system/diagnostic_crypto.h"
#include "system/diagnostic_info.h"
#include "system/public_ip.h"
#include "system/recent_logs.h"
#include "system/system_info.h"

namespace tv::commands {

namespace {

using app::Call;
using app::Reply;
using app::ReplyJson;

// Shared by both IP commands so that they report success and failure alike; the record is read
// only once the error case has returned.
Reply ip_reply(Result<system::PublicIpRecord> record) {
  if (!record) return fail(std::move(record).error());
  return ReplyJson(system::write_public_ip_record(*record));
}

void register_lookups(app::Dispatcher& d) {
  d.add("get_real_ip", [](Call&) { return ip_reply(system::get_real_ip()); });
  d.add("get_proxy_ip", [](Call&) { return ip_reply(system::get_proxy_ip()); });
  d.add("get_system_info", [](Call&) -> Reply { return system::write_system_info(system::collect_system_info()); });
  d.add("get_platform_info",
        [](Call&) -> Reply { return system::write_platform_info(system::collect_platform_info()); });
  d.add("get_proxy_status", [](Call&) -> Reply { return system::write_proxy_status(system::collect_proxy_status()); });
  d.add("get_diagnostic_info",
        [](Call&) -> Reply { return system::write_diagnostic_info(system::collect_diagnostic_info()); });
}

void register_diagnostics(app::Dispatcher& d) {
  d.add("export_diagnostic_archive", [](Call& call) -> Reply {
    const auto options = call.args.required<system::DiagnosticExportOptions>("options");
    auto result = system::build_diagnostic_archive(options);
    if (!result) return fail(std::move(result).error());
    return system::write_export_result(*result);
  });
  d.add("export_diagnostic_logs", [](Call&) -> Reply {
    // Takes no options from the caller and replies with the path alone, where
    // export_diagnostic_archive replies with the whole export result.
    auto result = system::build_diagnostic_archive(system::default_export_options());
    if (!result) return fail(std::move(result).error());
    return ReplyJson(result->file_path);
  });
  d.add("decrypt_diagnostic_file", [](Call& call) -> Reply {
    const auto input = call.args.required<std::string>("filePath");
    const auto password = call.args.required<std::string>("password");
    const auto output = call.args.optional<std::string>("outputPath");
    // Stays empty when outputPath is absent, so decrypt_diagnostic_file can tell "no destination
    // given" from a path.
    std::optional<std::filesystem::path> target;
    if (output) target = std::filesystem::path(*output);
    auto written = system::decrypt_diagnostic_file(input, password, target);
    if (!written) return fail(std::move(written).error());
    return ReplyJson(*written);
  });
  d.add("copy_recent_logs", [](Call& call) -> Reply {
    // The default replaces only a missing maxLines: a caller that sends 0 has 0 passed on.
    const auto lines = call.args.optional<std::uint64_t>("maxLines").value_or(system::kDefaultRecentLines);
    auto text = system::copy_recent_logs(lines);
    if (!text) return fail(std::move(text).error());
    return ReplyJson(*text);
  });
}

}  // namespace

void register_diagnostic_commands(app::Dispatcher& dispatcher) {
  register_lookups(dispatcher);
  register_diagnostics(dispatcher);
}

}  // namespace tv::commands
