// The controller's /rules reply read straight into rule records when it has the plain shape a core writes, at a
// few ms for tens of thousands of rules; any other text is left to the strict reader.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/controller_records.h"

namespace tv::core {

// The rules of `text` when it is {"rules":[...]} of records with only the keys type, payload, proxy and size, each
// once, texts without escapes and valid UTF-8, size a whole 32-bit number or null; nullopt for anything else (other
// keys, escapes, faults), which the strict reader then reads with its own results and messages.
std::optional<std::vector<Rule>> read_plain_rules(std::string_view text);

}  // namespace tv::core
