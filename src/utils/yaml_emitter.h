// The YAML writer: block style, two spaces per mapping level, list items at their key's indentation,
// [] and {} for empty collections, no folding, and quotes only where a plain scalar would not read back.
#pragma once

#include <string>
#include <string_view>

#include "utils/yaml.h"

namespace tv::yaml {

// One document, ending with a line feed.
std::string emit(const Node& node);
// The same, appended to `out`.
void emit_to(std::string& out, const Node& node);

// One top-level entry (`key: value`) as the whole document would write it, appended to `out`: a large document
// can be written entry by entry as it is read.
void emit_entry_to(std::string& out, Node key, Node value);
// One item of a top-level list, written below its key's line ("key:\n" comes first, from the caller).
void emit_item_to(std::string& out, Node item);

// Whether `text` written plain reads back as this same string (in YAML 1.1 and 1.2 readers alike).
bool plain_reads_back(std::string_view text);

}  // namespace tv::yaml
