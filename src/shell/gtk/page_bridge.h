// The page's side of the bridge as the native shell installs it: the "ipc" message handler with
// reply, and a top-frame script that names the platform and seals the page's calls with a token
// that frames and other pages never see.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include <nlohmann/json.hpp>

namespace tv::shell::gtk {

inline constexpr const char* kPlatformName = "linux";

// The platform name the page is told: kPlatformName unless a test switch names a phone platform.
const std::string& page_platform_name();
void set_page_platform_name(std::string name);

// Registers the "ipc" handler (with reply) and the top-frame script on `content`.
void install_page_bridge(WebKitUserContentManager* content, const std::string& token);

// The script the top frame runs before any page script.
std::string page_bridge_script(const std::string& token);

struct PageMessage {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string token;
  bool outcome_only = false;  // the page wants to know success or failure, not the reply
  bool reuse = false;         // the page keeps the reply, and takes the mark in its place when it is the same
  std::string known;          // the tag of the reply the page keeps for this call, if any
  std::string error;          // set when the message is not {cmd, args}
};

// Reads {cmd, args, token, outcomeOnly, reuse, known} from the page's message, sent as its JSON text or as the object;
// converted at once, while its context lives.
PageMessage read_page_message(JSCValue* value);

// The same from the message's JSON text.
PageMessage parse_page_message(const char* json);

}  // namespace tv::shell::gtk
