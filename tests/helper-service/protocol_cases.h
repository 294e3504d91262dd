// The request/reply table every form of the helper service answers alike (the Linux socket and the Windows
// named pipe): `config` and `core` name an existing configuration and a core inside the installation folder.
#pragma once

#include <string>
#include <vector>

#include "utils/base64.h"

namespace tv::test {

struct ProtocolCase {
  std::string request, reply;
};

// The paths travel encoded because a '|' in a path would otherwise split the field; the base64
// alphabet has no such character.
inline std::string start_request_for(const std::string& config, const std::string& core) {
  return "START|" + base64_encode(config) + "|" + base64_encode(core);
}

// No row starts a core, so the table leaves the service stopped and its rows do not depend on each
// other. The numbers in the base64 errors are byte values and positions counted from zero: in
// "ab!c" the '!' is symbol 33 at offset 2. The caller has to pass paths that exist, and paths that
// no longer exist with an 'x' added, as the last two rows rely on it.
inline std::vector<ProtocolCase> protocol_reply_cases(const std::string& config, const std::string& core) {
  // A well-formed field for either place; the rows that use it fail on the other field or on its
  // absence.
  const std::string good = base64_encode(config);
  return {
      {"VERSION", "OK|0.1.0"},
      {"VERSION\r\n", "OK|0.1.0"},
      {"  VERSION  ", "OK|0.1.0"},
      {"VERSION|extra", "OK|0.1.0"},
      {"version", "ERR|Unknown command: version"},
      {"   ", "ERR|Unknown command: "},
      {"", "ERR|Unknown command: "},
      {"HELLO|x", "ERR|Unknown command: HELLO"},
      {"\xFF\xFE" "X", "ERR|Unknown command: \xEF\xBF\xBD\xEF\xBF\xBDX"},
      {"STATUS", "OK|Stopped"},
      {"STOP", "OK|Stopped"},
      {"STOP|", "OK|Stopped"},
      {"START", "ERR|Invalid START command"},
      {"START|" + good, "ERR|Invalid START command"},
      {"START||", "ERR|Config file not found: "},
      {"START|L3RtcA|" + good, "ERR|Invalid config path: Invalid base64: Invalid padding"},
      {"START|" + good + "|L3RtcA", "ERR|Invalid core path: Invalid base64: Invalid padding"},
      {"START|ab!c|", "ERR|Invalid config path: Invalid base64: Invalid symbol 33, offset 2."},
      {"START|QR==|", "ERR|Invalid config path: Invalid base64: Invalid last symbol 82, offset 1."},
      {"START|L3 RtcA==|", "ERR|Invalid config path: Invalid base64: Invalid symbol 32, offset 2."},
      {"START|/w==|", "ERR|Invalid config path: Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"START|" + good + "|4oI=", "ERR|Invalid core path: Invalid UTF-8: incomplete utf-8 byte sequence from index 0"},
      {start_request_for(config, core + "x"), "ERR|Core binary not found: " + core + "x"},
      {start_request_for(config + "x", core), "ERR|Config file not found: " + config + "x"},
  };
}

}  // namespace tv::test
