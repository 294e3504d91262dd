// The active core configuration as YAML text for a VPN service: a controller address and a usable DNS
// block made sure of, and the client's controller users pointed at the controller it names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/core_lifecycle.h"
#include "utils/yaml.h"

namespace tv::core {

// "0.0.0.0:9097" and ":9097" → "http://127.0.0.1:9097"; http(s) URLs unchanged; blank → the default.
std::string normalize_controller_url(std::string_view text);

// Adds `external-controller` when missing and mends or adds the DNS block (document order kept).
void adjust_config_document(yaml::Node& document);

// The controller named by a (adjusted) document: its URL and its non-blank secret.
ControllerTarget document_controller(const yaml::Node& document);

// Reads the active configuration, adjusts it, points the controller client and the emitters (interval
// 1000 ms) at its controller (unless a core runs: its controller is its run's), and returns the adjusted YAML.
// The file is not changed.
Result<std::string> get_config_content(const CoreHooks& hooks);

// The same, the text handed to `piece` as it is made (each piece whole UTF-8), after `expect` was told the
// file's size: a reply written as it comes never holds the whole text twice.
Status write_config_content(const CoreHooks& hooks, const std::function<void(std::size_t)>& expect,
                            const std::function<void(std::string_view)>& piece);

}  // namespace tv::core
