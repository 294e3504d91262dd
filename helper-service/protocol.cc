/*
 * Turns one request into one reply: the raw bytes are decoded, trimmed and split at the bars, and
 * the first field picks the command. START and STOP pass the caller's uid on to the core slot,
 * whose error text comes back behind "ERR|".
 */
#include "protocol.h"

#include "request_text.h"
#include "routine_exchange.h"
#include "service_log.h"
#include "utils/base64.h"
#include "utils/utf8.h"

namespace tv::service {
namespace {

// A path field: Base64 of the path's UTF-8 text.
Result<std::string> decode_path(std::string_view field) {
  auto bytes = base64_decode(field);
  if (!bytes) return fail("Invalid base64: " + bytes.error());
  if (auto valid = utf8::validate(*bytes); !valid) return fail("Invalid UTF-8: " + valid.error());
  return std::move(*bytes);
}

std::string start(const std::vector<std::string>& fields, const Caller& caller, CoreSlot& core) {
  // Fields past the third are ignored. The bar is not in the Base64 alphabet, so splitting cannot
  // cut an encoded path in two.
  if (fields.size() < 3) return "ERR|Invalid START command";
  auto config = decode_path(fields[1]);
  if (!config) return "ERR|Invalid config path: " + config.error();
  auto core_path = decode_path(fields[2]);
  if (!core_path) return "ERR|Invalid core path: " + core_path.error();
  auto started = core.start_core(*config, *core_path, caller.uid);
  return started ? "OK|Started" : "ERR|" + started.error();
}

}  // namespace

std::string reply_to(std::string_view request, const Caller& caller, CoreSlot& core) {
  const std::string text = decode_request_text(request);
  const std::string_view trimmed = trim_white_space(text);
  const std::vector<std::string> fields = split_fields(trimmed);
  // Even an empty request splits into one empty field, so front() is valid here; such a request
  // ends as an unknown command.
  if (!is_routine_command(fields.front())) {
    log_ipc("Received request from uid " + std::to_string(caller.uid) + ": " + escape_control(trimmed));
  }
  const std::string& command = fields.front();
  // Commands match whole and by case: "stop" or "STOP |x" is unknown, while "STOP|x" still stops.
  if (command == "VERSION") return std::string("OK|") + kServiceVersion;
  if (command == "START") return start(fields, caller, core);
  if (command == "STOP") {
    auto stopped = core.stop_core_for(caller.uid);
    return stopped ? "OK|Stopped" : "ERR|" + stopped.error();
  }
  if (command == "STATUS") return "OK|" + core.status();
  return "ERR|Unknown command: " + command;
}

}  // namespace tv::service
