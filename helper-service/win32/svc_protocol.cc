/*
 * Turns the raw bytes of one request into one reply text: they are decoded, trimmed and split, and
 * the first field selects the command. START, STOP and STATUS go on to the core slot, and a
 * failure at any step becomes an ERR text.
 */
#include "svc_protocol.h"

#include <vector>

#include "request_text.h"
#include "routine_exchange.h"
#include "svc_log.h"
#include "utils/base64.h"
#include "utils/utf8.h"

namespace tv::service {
namespace {

// Base64 lets a path contain the "|" that separates fields; the decoded bytes must still be UTF-8.
Result<std::string> decode_path(std::string_view field) {
  auto bytes = base64_decode(field);
  if (!bytes) return fail("Invalid base64: " + bytes.error());
  if (auto valid = utf8::validate(*bytes); !valid) return fail("Invalid UTF-8: " + valid.error());
  return std::move(*bytes);
}

std::string start(const std::vector<std::string>& fields, CoreSlot& core, const ReadCheck& may_read,
                  const CoreCaller& caller) {
  // Fields after the third are ignored. The configuration is decoded first, so its error is the
  // one reported when both paths are bad.
  if (fields.size() < 3) return "ERR|Invalid START command";
  auto config = decode_path(fields[1]);
  if (!config) return "ERR|Invalid config path: " + config.error();
  auto core_path = decode_path(fields[2]);
  if (!core_path) return "ERR|Invalid core path: " + core_path.error();
  auto started = core.start_core(*config, *core_path, may_read, caller);
  return started ? "OK|Started" : "ERR|" + started.error();
}

}  // namespace

std::string reply_to(std::string_view request, CoreSlot& core, const ReadCheck& may_read, const CoreCaller& caller) {
  const std::string text = decode_request_text(request);
  // A view into `text`, which must therefore stay alive until the function returns.
  const std::string_view trimmed = trim_white_space(text);
  const std::vector<std::string> fields = split_fields(trimmed);
  const std::string& command = fields.front();
  if (!is_routine_command(command)) log_ipc("Received request: " + escape_control(trimmed));
  if (command == "VERSION") return std::string("OK|") + kServiceVersion;
  if (command == "START") return start(fields, core, may_read, caller);
  if (command == "STOP") {
    auto stopped = core.stop_core_for(caller);
    return stopped ? "OK|Stopped" : "ERR|" + stopped.error();
  }
  if (command == "STATUS") return "OK|" + core.status();
  return "ERR|Unknown command: " + command;
}

}  // namespace tv::service
