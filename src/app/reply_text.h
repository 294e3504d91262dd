// The JSON text of a reply as the shell hands it to the page: the library's compact form byte for byte (texts that
// are not valid UTF-8 get U+FFFD), written without its per-character pass over plain texts, which took the most of
// the time of a reply of tens of thousands of records.
#pragma once

#include <string>

#include "app/dispatcher.h"

namespace tv::app {

std::string reply_text(const ReplyJson& value);

}  // namespace tv::app
