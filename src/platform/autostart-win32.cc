#include <windows.h>

#include <chrono>

#include "platform/autostart.h"
#include "platform/autostart_win32.h"
#include "platform/win32_text.h"
#include "utils/process.h"

namespace tv::platform {
namespace {

// `reg` answers at once; the limit only keeps a wedged tool from holding a worker for ever.
constexpr std::chrono::seconds kRegTimeout{60};

}  // namespace

std::vector<std::string> reg_query_arguments() { return {"reg", "query", kRunKey, "/v", kRunValueName}; }

std::vector<std::string> reg_add_arguments(std::string_view data) {
  return {"reg", "add", kRunKey, "/v", kRunValueName, "/t", "REG_SZ", "/d", std::string(data), "/f"};
}

std::vector<std::string> reg_delete_arguments() { return {"reg", "delete", kRunKey, "/v", kRunValueName, "/f"}; }

std::string autostart_entry_text(std::string_view program, bool minimized) {
  std::string data = "\"" + std::string(program) + "\"";
  if (minimized) data += " --minimized";
  return data;
}

Result<bool> autostart_entry_exists() {
  auto ran = run(reg_query_arguments(), kRegTimeout);
  if (!ran) return fail("Failed to query registry: " + ran.error());
  return ran->status.success();
}

Status write_autostart_entry_file(std::string_view program, bool minimized) {
  auto ran = run(reg_add_arguments(autostart_entry_text(program, minimized)), kRegTimeout);
  if (!ran) return fail("Failed to set registry: " + ran.error());
  if (!ran->status.success()) return fail("Failed to add auto start registry entry");
  return {};
}

// A value that is not there (reg fails) or a reg that cannot run: nothing to report.
Status remove_autostart_entry_file() {
  [[maybe_unused]] auto ran = run(reg_delete_arguments(), kRegTimeout);
  return {};
}

}  // namespace tv::platform
