// One-line flow collections of the narrow form panels write (`{ name: 'a', port: 1, ws-opts: { path: /p } }`), read
// by hand into the nodes the tree reader makes of them: libyaml spends most of a large subscription's time on such
// lines. Anything outside the form gives up, so that the caller has libyaml read the text instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/yaml.h"

namespace tv::yaml {

// Whether libyaml reads every character of `line` as a printable character within a line: no control character,
// tab, carriage return, byte order mark, other line break or broken UTF-8.
bool plain_line_characters(std::string_view line);

// A top-level `key:` line of the plain form panels write: a letter or `_`, then letters, digits and `_-.`, then
// the colon, at the line's end or before a space.
bool is_plain_key_line(std::string_view line);

// A cursor over one line, read as libyaml reads flow context, for the hand readers of one-line collections.
class FlowScanner {
 public:
  struct Scalar {
    std::string_view raw;         // between the quotes for a quoted scalar
    bool plain = false;
    bool doubled_quotes = false;  // a single-quoted scalar holding '' for '
  };

  // The scalar's text: `raw`, with '' read as ' where it holds those.
  static void text_of(const Scalar& scalar, std::string& out);

 protected:
  void start(std::string_view line) {
    s_ = line;
    i_ = 0;
  }
  char peek() const { return peek_at(i_); }
  char peek_at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // Nothing may follow but a comment, which needs a space before it.
  bool at_line_end() {
    skip_spaces();
    return i_ == s_.size() || (s_[i_] == '#' && s_[i_ - 1] == ' ');
  }
  // After a collection's item or entry: true at its closing bracket (then `closed`) or at a comma that another
  // item follows; false otherwise, a trailing comma too.
  bool next_item(char close, bool& closed);
  // The ": " after a mapping's key, and the spaces around it.
  bool key_colon();
  // A plain scalar may not start with an indicator; "-" only when a non-space follows, as in "-1".
  bool may_start_plain() const;
  // The quoted scalar at the cursor (single-quoted, or double-quoted without escapes), or the plain one that flow
  // context ends at `, [ ] { }` or ": "; false for forms libyaml versions read differently or that run past the line.
  bool scalar(Scalar& out);

  std::string_view s_;
  std::size_t i_ = 0;
};

// The flow mapping or list that `text` starts with, running to the end of the text (only spaces and a comment
// may follow it), as the tree reader would make it; nullopt for anything outside the form: other characters,
// escapes, anchors, tags, merge keys, a key twice in one mapping, empty values, deep nesting.
std::optional<Node> read_flow_line(std::string_view text);

}  // namespace tv::yaml
