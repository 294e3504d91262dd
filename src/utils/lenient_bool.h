// Flags that outside servers send as booleans, numbers or texts, read leniently into a bool.
#pragma once

#include <nlohmann/json.hpp>

namespace tv {

// true/false as given; an integer within signed 64 bits is true unless 0; a text is true when, lower-cased,
// it is exactly "1", "yes" or "true"; everything else (fractions, exponents, huge integers, null, arrays,
// objects) is false. Never fails: malformed JSON is the text reader's failure, before this runs.
bool read_lenient_bool(const nlohmann::json& value);

}  // namespace tv
