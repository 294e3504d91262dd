// Reads a YAML document into a JSON value, the way the stand-in core reads its configuration.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace standin {

// Throws std::runtime_error with the parser's message (and line) when the text is not one YAML document.
nlohmann::json yaml_to_json(std::string_view text);

}  // namespace standin
