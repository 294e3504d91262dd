/*
 * Turns YAML text into Node trees by pulling events from libyaml, and converts those trees to and
 * from JSON. Scalars get their type from TreeBuilder as they arrive, while open collections wait
 * as frames and their finished children gather on one shared stack. When a collection closes it
 * takes its share of that stack, has its keys checked and its merge keys expanded, and goes to its
 * parent. With an EntrySink the same loop hands out top-level entries instead of keeping them.
 * TreeSource walks a finished tree by pointer as a source for the JSON reading code, so the tree
 * must outlive it and stay unchanged.
 */
#include "utils/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_set>

namespace tv::yaml {
namespace {

// libyaml reports a tag written as "!!int" in full, as "tag:yaml.org,2002:int". short_tag folds
// this prefix back to "!!", and the rest of the code compares the short form.
constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

bool is_dec(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  // A lone sign is no integer because of this: for "-", parse_int has nothing left after removing
  // the sign.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

// Integer forms: [-+]?(0|[1-9][0-9]*), [-+]?0x.., [-+]?0o.., [-+]?0b..; a leading zero makes a string.
bool parse_int(std::string_view s, bool& negative, std::uint64_t& magnitude, bool& overflow) {
  // The return value tells only whether the text has the form of an integer. One that does not fit
  // still returns true, with `overflow` set, and `magnitude` must then not be used.
  negative = false;
  overflow = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The length test asks for at least one character after the prefix. A bare "0x" therefore goes
  // to the decimal branch and fails there on the "x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
    if (!all_of(s, base == 16 ? is_hex : base == 8 ? is_oct : is_bin)) return false;
  } else {
    if (!all_of(s, is_dec)) return false;
    if (s.size() > 1 && s[0] == '0') return false;
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) overflow = true;
  // The negative range ends at 2^63, so -9223372036854775808 fits and -9223372036854775809
  // overflows, while positive values may use all 64 bits.
  if (!overflow && negative && magnitude > (std::uint64_t(1) << 63)) overflow = true;
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, plus .inf and .nan in three spellings.
bool parse_float(std::string_view s, double& value) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Infinity is looked for behind the sign but NaN in the whole text, so "-.inf" is a number and
  // "-.nan" is not.
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < body.size() && is_dec(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_dec(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  // `i` has passed the digits and, if there was one, the dot: "12." gives 3 against 2 integer
  // digits, "12" gives 2 against 2.
  const bool has_dot = i > int_digits;
  // Digits with neither dot nor exponent are parse_int's business. Refusing them here also keeps
  // "007" a string after parse_int has turned it down.
  if (!has_dot && (i == body.size() || (body[i] != 'e' && body[i] != 'E'))) return false;  // integer-like
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_dec(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != body.size()) return false;
  // from_chars takes neither a leading '+' nor a bare leading '.'.
  std::string digits = negative ? "-" : "";
  // So ".5" is read as "0.5" and "-.5e3" as "-0.5e3"; a leading '+' went away with the sign above.
  if (body[0] == '.') digits += '0';
  digits.append(body);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    const auto e = digits.find_first_of("eE");
    // The same error code stands for too large and too small, so the sign of the exponent decides:
    // "1e-999" becomes zero and "-1e999" becomes negative infinity.
    const bool tiny = e != std::string::npos && e + 1 < digits.size() && digits[e + 1] == '-';
    value = tiny ? (negative ? -0.0 : 0.0)
                 : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  return true;
}

// A decimal integer beyond 64 bits, taken as the nearest double.
double big_integer(std::string_view s) {
  // Needs a text that parse_int accepted as decimal, since the first character is read without a
  // length check. For example, 18446744073709551616 (2^64) becomes about 1.8446744073709552e19.
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  double value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return negative ? -value : value;
}

std::string short_tag(const char* tag) {
  // A missing tag and an empty one are the same from here on: an empty string means untagged.
  if (!tag) return {};
  std::string_view t(tag);
  if (t.substr(0, kCoreTag.size()) == kCoreTag) return "!!" + std::string(t.substr(kCoreTag.size()));
  return std::string(t);
}

bool is_core_tag(std::string_view tag) { return tag.starts_with("!!"); }

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

// Nodes store positions in 32 bits. A larger value stays at the maximum instead of wrapping round
// to a small, misleading line number.
std::uint32_t clamp32(std::size_t v) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::string at(const Mark& m) { return " at line " + std::to_string(m.line) + " column " + std::to_string(m.column); }

// String keys are quoted and escaped so that the message shows where they begin and end. Other
// scalars appear as written, an empty one as null, and a collection only by its kind.
std::string key_text_for_message(const Node& key) {
  if (key.kind() == NodeKind::String) {
    std::string out = "\"";
    for (char c : key.text()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  if (key.is_scalar()) return key.text().empty() ? "null" : key.text();
  return key.is_mapping() ? "map" : "sequence";
}

// What a copy of a node costs: its nodes, and its bytes counted as text plus a fixed share per node.
struct Size {
  std::size_t nodes = 0;
  std::size_t bytes = 0;
};

// Without a share per node, a list of a thousand empty scalars would count as no bytes at all;
// with it, the list costs 1,001 * 16 = 16,016.
constexpr std::size_t kBytesPerNode = 16;

void add_size(const Node& n, Size& size) {
  // A collection counts itself as well as its children: [a, b] is 3 nodes and 2 + 3 * 16 = 50
  // bytes.
  size.nodes += 1;
  size.bytes += n.text().size() + kBytesPerNode;
  for (const auto& item : n.items()) add_size(item, size);
  for (const auto& [k, v] : n.entries()) {
    add_size(k, size);
    add_size(v, size);
  }
}

Size size_of(const Node& n) {
  Size size;
  add_size(n, size);
  return size;
}

std::size_t alias_byte_cap(const Limits& limits, std::size_t text_size) {
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  // The product is capped at the largest size_t, because a wrapped one could come out tiny and
  // refuse harmless documents. The zero test protects the division.
  const std::size_t grown = text_size != 0 && limits.alias_growth > most / text_size ? most : limits.alias_growth * text_size;
  // The larger bound wins, so a small text still has the fixed allowance and a large one may
  // expand in proportion to its size.
  return std::max(limits.max_alias_bytes, grown);
}

// The merge key: "<<" written plain (or tagged !!merge), untagged.
bool is_merge_key(const Node& key) {
  // The style test keeps a quoted "<<" an ordinary key. It also excludes `!!str <<`, whose style
  // resolve changes from Plain to Any.
  return key.is_string() && key.style() == ScalarStyle::Plain && key.tag().empty() && key.text() == "<<";
}

// A merge value is a mapping or a list of mappings.
bool mergeable(const Node& value) {
  if (value.is_mapping()) return true;
  if (!value.is_sequence()) return false;
  // An empty list passes, so `<<: []` vanishes without adding anything, whereas `<<: 5` is not
  // mergeable and stays an ordinary entry.
  return std::all_of(value.items().begin(), value.items().end(), [](const Node& n) { return n.is_mapping(); });
}

// Replaces each merge entry by the entries of its mapping(s) that the mapping does not set itself: keys
// written in the mapping win, and of several merged mappings the earlier wins. Other entries keep their place.
void apply_merges(Node& mapping) {
  auto& entries = mapping.entries();
  const auto is_merge = [](const Node::Entry& e) { return is_merge_key(e.first) && mergeable(e.second); };
  if (std::none_of(entries.begin(), entries.end(), is_merge)) return;
  // The mapping's own keys are collected before anything is merged, so they win even when written
  // after the merge key: {<<: {a: 1, b: 2}, a: 3} becomes {b: 2, a: 3}.
  std::unordered_set<std::string> taken;
  for (const auto& entry : entries) {
    if (entry.first.is_scalar() && !is_merge(entry)) taken.insert(entry.first.text());
  }
  std::vector<Node::Entry> out;
  out.reserve(entries.size());
  auto take_from = [&](Node& source) {
    for (auto& [k, v] : source.entries()) {
      // The insert both tests and claims the key, so for `<<: [{a: 1}, {a: 2}]` the first
      // mapping's value stays. List and mapping keys are not compared and are carried over each
      // time.
      if (k.is_scalar() && !taken.insert(k.text()).second) continue;
      // Moving out of the source is fine: the merge entry is dropped afterwards, and a mapping
      // that came through an alias is a copy of its own.
      out.emplace_back(std::move(k), std::move(v));
    }
  };
  for (auto& entry : entries) {
    if (!is_merge(entry)) {
      out.push_back(std::move(entry));
    } else if (entry.second.is_mapping()) {
      take_from(entry.second);
    } else {
      for (auto& source : entry.second.items()) take_from(source);
    }
  }
  entries = std::move(out);
}

}  // namespace

// Builds nodes from parser events; the only code that sets a node's style and mark.
class TreeBuilder {
 public:
  static Node resolve(std::string text, ScalarStyle style, std::string_view tag, Mark mark) {
    if (tag == "!!merge") tag = {};  // "<<" spelled out: the same key as the plain one
    Node n = resolve_tagged(std::move(text), style, tag, mark);
    // A tag that forced a string is not written back, so its plain form must not count as written plain.
    if (n.kind_ == NodeKind::String && !tag.empty() && n.tag().empty() && n.style_ == ScalarStyle::Plain) {
      // For `!!str 12` the tag is gone from the node, and a style of Plain would claim that a bare
      // 12 had been read as a string.
      n.style_ = ScalarStyle::Any;
    }
    return n;
  }

  static Node collection(NodeKind kind, std::string_view tag, Mark mark) {
    Node n;
    n.kind_ = kind;
    set_mark(n, mark);
    n.extra_ = std::make_unique<Node::Extra>();
    // The kind comes from the parser event, so core tags such as "!!map" add nothing and are
    // dropped; other tags stay on the node.
    if (!tag.empty() && !is_core_tag(tag)) n.extra_->tag = tag;
    return n;
  }

 private:
  static Node resolve_tagged(std::string text, ScalarStyle style, std::string_view tag, Mark mark) {
    Node n;
    n.style_ = style;
    set_mark(n, mark);
    n.text_ = std::move(text);
    // Each scalar starts as a string and changes only when a form below matches, so `!!int abc`
    // remains a string and is not an error.
    n.kind_ = NodeKind::String;
    const bool core = is_core_tag(tag);
    const bool plain = style == ScalarStyle::Plain || style == ScalarStyle::Any;
    // Two cases are tried for a type: plain text without a core tag (`5`, `!foo 5`), and text with
    // a core tag other than !!str, even if quoted (`!!int "5"`). Quoted text without a core tag
    // stays a string.
    const bool resolvable = (plain && (tag.empty() || !core)) || (core && tag != "!!str");
    if (!core && !tag.empty() && tag != "!") n.set_tag(std::string(tag));
    // A lone "!" asks for no type resolution, so `! 12` is the string "12".
    if (!resolvable || tag == "!") return n;
    // A shortcut for ordinary words, taken on the first character alone. Tagged text goes on,
    // since its tag may still rule a form in.
    if (tag.empty() && !may_resolve(n.text_)) return n;
    const std::string_view s = n.text_;
    // Without a core tag the forms are tried in order: null, bool, integer, float. With one, the
    // tag limits which of them are tried.
    const bool any = !core;
    if ((any || tag == "!!null") && (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")) {
      n.kind_ = NodeKind::Null;
    } else if ((any || tag == "!!bool") && (s == "true" || s == "True" || s == "TRUE")) {
      n.kind_ = NodeKind::Bool, n.boolean_ = true;
    } else if ((any || tag == "!!bool") && (s == "false" || s == "False" || s == "FALSE")) {
      n.kind_ = NodeKind::Bool, n.boolean_ = false;
    } else if (any || tag == "!!int" || tag == "!!float") {
      bool negative = false;
      bool overflow = false;
      std::uint64_t magnitude = 0;
      double number = 0;
      const bool integer = tag != "!!float" && parse_int(s, negative, magnitude, overflow);
      if (integer && !overflow) {
        // The sign is dropped for zero, so that -0 and 0 compare equal as integers.
        n.kind_ = NodeKind::Int, n.negative_ = negative && magnitude != 0, n.magnitude_ = magnitude;
      } else if (integer && all_of(s.substr(s[0] == '+' || s[0] == '-'), is_dec)) {
        // Only decimal digits are widened to a double here. A hexadecimal, octal or binary number
        // beyond 64 bits fails parse_float as well and stays a string.
        n.kind_ = NodeKind::Float, n.number_ = big_integer(s);
      } else if (parse_float(s, number)) {
        n.kind_ = NodeKind::Float, n.number_ = number;
      }
    }
    return n;
  }

  static void set_mark(Node& n, Mark mark) {
    n.line_ = clamp32(mark.line);
    n.column_ = clamp32(mark.column);
  }

  // Every untagged plain scalar that reads as other than a string starts with one of these.
  static bool may_resolve(std::string_view s) {
    // An empty plain scalar is a null, as in `key:` with nothing behind it.
    if (s.empty()) return true;
    switch (s[0]) {
      case '~': case 'n': case 'N': case 't': case 'T': case 'f': case 'F': case '+': case '-': case '.': return true;
      default: return is_dec(s[0]);
    }
  }
};

// Types the text as if it stood plain and untagged in a document, so "8080" gives an integer and
// "abc" a string. The node carries no position.
Node resolve_plain(std::string text) { return TreeBuilder::resolve(std::move(text), ScalarStyle::Plain, {}, {}); }

// --- Node ---------------------------------------------------------------------------------------------------

Node::Node(const Node& other)
    : kind_(other.kind_),
      style_(other.style_),
      boolean_(other.boolean_),
      negative_(other.negative_),
      line_(other.line_),
      column_(other.column_),
      magnitude_(other.magnitude_),
      text_(other.text_),
      extra_(other.extra_ ? std::make_unique<Extra>(*other.extra_) : nullptr) {}

Node& Node::operator=(const Node& other) {
  // The copy is complete before the old content is released, so a node can be assigned from one of
  // its own descendants.
  if (this != &other) *this = Node(other);
  return *this;
}

// Tag, items and entries live in a separate block made on first use, so an untagged scalar from
// the parser needs none. The non-const items() and entries() create it even on a scalar; the const
// ones return a shared empty vector.
Node::Extra& Node::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

const std::string& Node::tag() const {
  static const std::string none;
  return extra_ ? extra_->tag : none;
}

void Node::set_tag(std::string tag) {
  // Clearing the tag of a node that has no extra block must not allocate one.
  if (tag.empty() && !extra_) return;
  extra().tag = std::move(tag);
}

std::vector<Node>& Node::items() { return extra().items; }

const std::vector<Node>& Node::items() const {
  static const std::vector<Node> none;
  return extra_ ? extra_->items : none;
}

std::vector<Node::Entry>& Node::entries() { return extra().entries; }

const std::vector<Node::Entry>& Node::entries() const {
  static const std::vector<Entry> none;
  return extra_ ? extra_->entries : none;
}

Node Node::boolean(bool value) {
  Node n;
  n.kind_ = NodeKind::Bool;
  n.boolean_ = value;
  return n;
}

Node Node::integer(std::int64_t value) {
  Node n;
  n.kind_ = NodeKind::Int;
  n.negative_ = value < 0;
  // Subtracting as unsigned avoids negating the lowest int64, which would overflow: -5 gives 5,
  // and the lowest value gives 2^63.
  n.magnitude_ = n.negative_ ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : std::uint64_t(value);
  return n;
}

Node Node::unsigned_integer(std::uint64_t value) {
  Node n;
  n.kind_ = NodeKind::Int;
  n.magnitude_ = value;
  return n;
}

Node Node::floating(double value) {
  Node n;
  n.kind_ = NodeKind::Float;
  n.number_ = value;
  return n;
}

Node Node::string(std::string value) {
  Node n;
  n.kind_ = NodeKind::String;
  n.text_ = std::move(value);
  return n;
}

Node Node::sequence(std::vector<Node> items) {
  Node n;
  n.kind_ = NodeKind::Sequence;
  n.items() = std::move(items);
  return n;
}

Node Node::mapping() {
  Node n;
  n.kind_ = NodeKind::Mapping;
  n.extra();
  return n;
}

double Node::as_double() const {
  // Integers beyond 2^53 may be rounded here. Kinds other than Int and Float give 0, so check the
  // kind first if that matters.
  if (kind_ == NodeKind::Int) return negative_ ? -static_cast<double>(magnitude_) : static_cast<double>(magnitude_);
  return kind_ == NodeKind::Float ? number_ : 0;
}

// Compares the text of scalar keys, not their type, so "1" finds the integer key 1 as written in a
// document as well as the string "1". The first match wins, and adding entries can invalidate the
// returned pointer.
Node* Node::find(std::string_view key) {
  if (!extra_) return nullptr;
  for (auto& [k, v] : extra_->entries) {
    if (k.is_scalar() && k.text_ == key) return &v;
  }
  return nullptr;
}

const Node* Node::find(std::string_view key) const { return const_cast<Node*>(this)->find(key); }

// An existing entry keeps its place and its key node and only the value is replaced; a new key
// goes to the end. The returned reference may dangle after the next insertion.
Node& Node::insert(std::string_view key, Node value) {
  if (Node* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  auto& list = entries();
  list.emplace_back(Node::string(std::string(key)), std::move(value));
  return list.back().second;
}

bool Node::remove(std::string_view key) {
  if (!extra_) return false;
  auto& list = extra_->entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].first.is_scalar() && list[i].first.text_ == key) {
      // Filling the gap with the last entry avoids shifting the rest but changes the order:
      // removing a from a, b, c, d leaves d, b, c. The test prevents moving the last entry onto
      // itself.
      if (i + 1 != list.size()) list[i] = std::move(list.back());
      list.pop_back();
      return true;
    }
  }
  return false;
}

bool operator==(const Node& a, const Node& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case NodeKind::Null: return true;
    case NodeKind::Bool: return a.boolean_ == b.boolean_;
    case NodeKind::Int: return a.negative_ == b.negative_ && a.magnitude_ == b.magnitude_;
    case NodeKind::Float: return a.number_ == b.number_ || (std::isnan(a.number_) && std::isnan(b.number_));
    case NodeKind::String: return a.text_ == b.text_;
    case NodeKind::Sequence: return a.items() == b.items();
    case NodeKind::Mapping: return a.entries() == b.entries();
  }
  return false;
}

// --- parsing ------------------------------------------------------------------------------------------------

namespace {

Error error_of(const yaml_parser_t& parser) {
  Error e;
  const std::string problem = parser.problem ? parser.problem : "unknown YAML error";
  const Mark m = mark_of(parser.problem_mark);
  e.line = m.line;
  e.column = m.column;
  e.message = problem + at(m);
  // The context is what libyaml was in the middle of and where that began, often far above the
  // problem itself, so it brings its own position.
  if (parser.context) e.message += ", " + std::string(parser.context) + at(mark_of(parser.context_mark));
  return e;
}

// Mappings up to this size check their keys pairwise, which beats hashing for the usual handful of keys.
constexpr std::size_t kLinearKeyCheck = 16;

// Good for one pass over one text, since running it uses up the libyaml input.
class Parser {
 public:
  Parser(std::string_view text, const Limits& limits)
      : limits_(limits),
        max_alias_bytes_(alias_byte_cap(limits, text.size())) {
    // libyaml keeps a pointer to the text instead of copying it, so the text must live as long as
    // the parser.
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  Parser(const PieceReader& read, std::size_t size, const Limits& limits)
      : limits_(limits), max_alias_bytes_(alias_byte_cap(limits, size)), read_(&read) {
    // The size given with a reader serves only the alias limit; the end of input comes from the
    // reader itself. The reader is kept by address and must outlive the parser.
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input(&parser_, &Parser::read_piece, this);
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  static int read_piece(void* data, unsigned char* buffer, size_t capacity, size_t* size_read) {
    *size_read = (*static_cast<Parser*>(data)->read_)(reinterpret_cast<char*>(buffer), capacity);
    // Success is reported each time, so a reader has no way to signal failure here: a piece of 0
    // bytes means the end of the text to libyaml.
    return 1;
  }
  // libyaml holds this object's address as its read callback data, so a copy would leave the
  // callback pointing at the original.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result<std::vector<Node>, Error> run() {
    std::vector<Node> documents;
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return fail(parser_error());
      const auto type = event.type;
      Status status;
      if (type == YAML_DOCUMENT_START_EVENT) {
        if (sink_ != nullptr && !documents.empty()) status = stop();  // a second document: not for streaming
        // Anchors belong to one document, and the alias allowance starts afresh with each.
        anchors_.clear();
        alias_nodes_ = 0;
        alias_bytes_ = 0;
      } else if (type == YAML_DOCUMENT_END_EVENT) {
        documents.push_back(std::move(root_));
        root_ = Node();
      } else if (type != YAML_STREAM_START_EVENT && type != YAML_STREAM_END_EVENT) {
        status = on_node_event(event);
      }
      // The event is freed before any of the exits below, which is why its type was copied and the
      // handler's result kept in `status`.
      yaml_event_delete(&event);
      // Must come before the status check: stop() also leaves a failed status, but stopping early
      // is no error and gives an empty result.
      if (stopped_) return std::vector<Node>{};
      if (!status) return fail(std::move(error_));
      if (type == YAML_STREAM_END_EVENT) break;
    }
    return documents;
  }

  // Hands the top-level entries of the one document to `sink` instead of keeping them. True when the
  // whole text went through; false when the sink or the text's shape stopped it early.
  Result<bool, Error> stream(EntrySink& sink) {
    sink_ = &sink;
    auto documents = run();
    if (!documents) return fail(std::move(documents).error());
    // A text without any document gives false too. Entries the sink got before a stop are not
    // taken back, so on false or failure the caller must be ready to discard them.
    return !stopped_ && documents->size() == 1;
  }

 private:
  // An open collection; its finished children wait on `pending_` from `first` on (keys and values
  // alternating for a mapping) and move into it, at their exact count, when it closes.
  struct Frame {
    Node node;
    // Registered when the collection closes, so in `&a [*a]` the inner alias finds no anchor yet
    // and fails.
    std::string anchor;
    std::size_t first = 0;
    bool streamed = false;  // a top-level list whose items go to the sink one by one
  };

  // The failed status only unwinds the handlers; run() looks at `stopped_` first, so this text
  // goes no further.
  Status stop() {
    stopped_ = true;
    return fail(std::string("stopped"));
  }

  // With a sink, the root mapping keeps nothing: each key waits on `pending_` until its value is done.
  bool streaming_root() const { return sink_ != nullptr && frames_.size() == 1; }

  Error parser_error() const { return error_of(parser_); }

  Status failure(std::string message, Mark m) {
    // The status carries text alone, while run() returns `error_` with its line and column. A
    // handler that fails without stopping must therefore go through here.
    error_ = Error{message + at(m), m.line, m.column};
    return fail(error_.message);
  }

  Status on_node_event(const yaml_event_t& event) {
    const Mark m = mark_of(event.start_mark);
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        const auto& s = event.data.scalar;
        // Built from the length, not from a terminator, so a zero byte inside a quoted scalar
        // survives.
        Node n = TreeBuilder::resolve(std::string(reinterpret_cast<const char*>(s.value), s.length),
                                      style_of(s.style), short_tag(reinterpret_cast<const char*>(s.tag)), m);
        return attach(std::move(n), reinterpret_cast<const char*>(s.anchor));
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // Checked before the frame is added: with a limit of 2, the third nested collection is
        // refused.
        if (frames_.size() >= limits_.max_depth) return failure("recursion limit exceeded", m);
        const bool seq = event.type == YAML_SEQUENCE_START_EVENT;
        const auto* tag = seq ? event.data.sequence_start.tag : event.data.mapping_start.tag;
        const auto* anchor = seq ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
        Frame f;
        f.node = TreeBuilder::collection(seq ? NodeKind::Sequence : NodeKind::Mapping,
                                         short_tag(reinterpret_cast<const char*>(tag)), m);
        if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
        f.first = pending_.size();
        // Streaming hands over bare entries, so a tag or anchor on the root would be lost; such a
        // root, or a list in its place, ends the streaming.
        if (sink_ != nullptr && frames_.empty() && (seq || tag != nullptr || anchor != nullptr)) return stop();
        if (streaming_root()) {
          // The new frame is not pushed yet, so back() is the root. A node waiting above its start
          // is a key, and this collection is then its value.
          const bool at_value = pending_.size() > frames_.back().first;
          if (!at_value) return stop();  // a complex key
          // A tag or an anchor needs the whole list as one node, so such a list is collected as
          // usual. While items stream, the key stays on `pending_` and is removed when the list
          // ends.
          if (seq && tag == nullptr && anchor == nullptr && sink_->wants_items(pending_.back())) {
            f.streamed = true;
            if (!sink_->list_begin(pending_.back())) return stop();
          }
        }
        frames_.push_back(std::move(f));
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // Taken off the stack before the work below, because attach() treats the top frame as the
        // parent.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (f.streamed) {
          pending_.pop_back();  // its key
          return sink_->list_end() ? Status{} : stop();
        }
        take_children(f);
        // Runs before the merge so that it sees the keys as written, which makes a second "<<" a
        // duplicate as well. A streamed root has no entries left here, so repeated top-level keys
        // reach the sink.
        if (f.node.is_mapping() && limits_.unique_keys) {
          auto unique = check_unique(f.node);
          if (!unique) return unique;
        }
        if (f.node.is_mapping()) apply_merges(f.node);
        return attach(std::move(f.node), f.anchor.empty() ? nullptr : f.anchor.c_str());
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return failure("unknown anchor", m);
        // Counted before the copy is made, so a document that expands far beyond its size fails first.
        alias_nodes_ += it->second.size.nodes;
        // The totals run over the whole document: an anchored node of 100 nodes used 50 times
        // counts 5,000. An anchor's size includes aliases already expanded inside it, so nested
        // repetition is counted in full.
        alias_bytes_ += it->second.size.bytes;
        if (alias_nodes_ > limits_.max_alias_nodes || alias_bytes_ > max_alias_bytes_) {
          return failure("repetition limit exceeded", m);
        }
        // The alias becomes an independent copy, which later steps may move from freely. It keeps
        // the positions of the anchored text, so later errors in it point there.
        return attach(Node(it->second.node), nullptr);
      }
      default: return {};
    }
  }

  static ScalarStyle style_of(yaml_scalar_style_t style) {
    switch (style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
      case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
      case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
      default: return ScalarStyle::Plain;
    }
  }

  // Keys are compared by text, so 1 and "1" clash; list and mapping keys are passed over. The
  // later of two equal keys is the one reported.
  Status check_unique(const Node& mapping) {
    const auto& entries = mapping.entries();
    if (entries.size() <= kLinearKeyCheck) {
      for (std::size_t i = 1; i < entries.size(); ++i) {
        const Node& key = entries[i].first;
        if (!key.is_scalar()) continue;
        for (std::size_t j = 0; j < i; ++j) {
          if (entries[j].first.is_scalar() && entries[j].first.text() == key.text()) return duplicate(key);
        }
      }
      return {};
    }
    // The set holds views into the mapping's own key texts, which is sound because the mapping
    // does not change during the check.
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      if (key.is_scalar() && !seen.insert(key.text()).second) return duplicate(key);
    }
    return {};
  }

  Status duplicate(const Node& key) {
    return failure("duplicate entry with key " + key_text_for_message(key), key.mark());
  }

  Status attach(Node node, const char* anchor) {
    // Has to happen before the node is moved on. A name used again replaces the earlier anchor, so
    // an alias refers to the latest one finished before it.
    if (anchor) anchors_[anchor] = Anchor{node, size_of(node)};
    // This catches a scalar as the whole document; a list was already stopped when it opened.
    if (sink_ != nullptr && frames_.empty() && !node.is_mapping()) return stop();
    if (streaming_root()) {
      if (pending_.size() == frames_.back().first) {  // a key
        // A merge needs the complete set of the mapping's own keys, which a streamed root does not
        // have.
        if (is_merge_key(node)) return stop();
        pending_.push_back(std::move(node));
        return {};
      }
      Node key = std::move(pending_.back());
      pending_.pop_back();
      return sink_->entry(std::move(key), std::move(node)) ? Status{} : stop();
    }
    // Two open frames mean the node is a direct item of the streamed list. Anything deeper falls
    // through to `pending_` and is built in the ordinary way.
    if (sink_ != nullptr && frames_.size() == 2 && frames_.back().streamed) {
      return sink_->item(std::move(node)) ? Status{} : stop();
    }
    if (frames_.empty()) {
      root_ = std::move(node);
    } else {
      pending_.push_back(std::move(node));
    }
    return {};
  }

  void take_children(Frame& f) {
    const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(f.first);
    if (f.node.is_sequence()) {
      auto& items = f.node.items();
      items.reserve(pending_.size() - f.first);
      std::move(begin, pending_.end(), std::back_inserter(items));
    } else {
      auto& entries = f.node.entries();
      // Keys and values alternate, so with `first` at 4 and 10 nodes waiting, the mapping gets 3
      // entries.
      entries.reserve((pending_.size() - f.first) / 2);
      for (auto it = begin; it != pending_.end(); it += 2) entries.emplace_back(std::move(it[0]), std::move(it[1]));
    }
    // Cuts the stack back to where this collection began, leaving the parent's earlier children in
    // place.
    pending_.erase(begin, pending_.end());
  }

  yaml_parser_t parser_;
  Limits limits_;
  // The open collections, outermost first.
  std::vector<Frame> frames_;
  // Shared by all the open frames: each one's children start at its `first` and lie above those of
  // the frames outside it.
  std::vector<Node> pending_;
  Node root_;
  struct Anchor {
    // A copy of its own, because the original moves on into the tree.
    Node node;
    Size size;
  };
  std::map<std::string, Anchor> anchors_;
  std::size_t alias_nodes_ = 0;
  std::size_t alias_bytes_ = 0;
  std::size_t max_alias_bytes_ = 0;
  EntrySink* sink_ = nullptr;
  bool stopped_ = false;
  Error error_;
  const PieceReader* read_ = nullptr;  // with a reader, the text comes from it piece by piece
};

}  // namespace

Result<std::vector<Node>, Error> parse_stream(std::string_view text, const Limits& limits) {
  Parser parser(text, limits);
  return parser.run();
}

Result<bool, Error> stream_document(std::string_view text, EntrySink& sink, const Limits& limits) {
  Parser parser(text, limits);
  return parser.stream(sink);
}

Result<bool, Error> stream_document(const PieceReader& read, std::size_t size, EntrySink& sink, const Limits& limits) {
  Parser parser(read, size, limits);
  return parser.stream(sink);
}

Opening read_opening(std::string_view head) {
  // The parser looks ahead at most 1,024 characters to tell a key from a value; what it settles further than
  // this from the cut would be the same with the whole text.
  constexpr std::size_t kReach = 4096;
  // A head of 10,000 bytes settles what starts before 5,904. At 4,096 bytes or fewer nothing is
  // settled, and the answer stays Unsettled.
  const std::size_t settled = head.size() > kReach ? head.size() - kReach : 0;
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  Opening opening;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      // An error near the cut may come from the cut itself and is ignored. An earlier one replaces
      // even a Mapping already found.
      if (parser.problem_mark.index < settled) opening = Opening{Opening::Kind::Broken, error_of(parser)};
      break;
    }
    const auto type = event.type;
    const std::size_t start = event.start_mark.index;
    yaml_event_delete(&event);
    if (start >= settled || type == YAML_STREAM_END_EVENT) break;
    const bool node = type == YAML_MAPPING_START_EVENT || type == YAML_SEQUENCE_START_EVENT ||
                      type == YAML_SCALAR_EVENT || type == YAML_ALIAS_EVENT;
    // The first node event is the root and decides the kind; later nodes are read just for the
    // errors that may follow.
    if (node && opening.kind == Opening::Kind::Unsettled) {
      if (type != YAML_MAPPING_START_EVENT) {
        opening.kind = Opening::Kind::NotMapping;
        break;
      }
      opening.kind = Opening::Kind::Mapping;  // read on: a parse error further in still counts
    }
  }
  yaml_parser_delete(&parser);
  return opening;
}

Result<Node, Error> parse_document(std::string_view text, const Limits& limits) {
  auto documents = parse_stream(text, limits);
  if (!documents) return fail(std::move(documents).error());
  // Text that is empty or holds only comments has no document at all, whereas a lone `---` is one
  // document with a null in it.
  if (documents->empty()) return fail(Error{"EOF while parsing a value"});
  if (documents->size() > 1) {
    return fail(Error{"deserializing from YAML containing more than one document is not supported"});
  }
  return std::move(documents->front());
}

// --- JSON conversion ------------------------------------------------------------------------------------------

namespace {

void write_key_json(const Node& node, std::string& out);

// The object key a YAML key becomes: a scalar's text, a list or mapping's compact JSON.
std::string key_text(const Node& key) {
  // A parsed scalar keeps its spelling, so the key 0x10 becomes "0x10" and not "16".
  if (key.is_scalar()) return key.text();
  std::string out;
  write_key_json(key, out);
  return out;
}

// Compact JSON, except that a list or mapping key inside stands unquoted as its own key text: quoted as a JSON
// string it would be escaped once more at each level, doubling in size each time. Keys come sorted, and of equal
// keys the last wins, as in the JSON object itself.
void write_key_json(const Node& node, std::string& out) {
  // For the key {[a, b]: 1} the inner list is rendered first and stands unquoted, giving
  // {["a","b"]:1}.
  if (node.is_sequence()) {
    out += '[';
    for (std::size_t i = 0; i < node.items().size(); ++i) {
      if (i > 0) out += ',';
      write_key_json(node.items()[i], out);
    }
    out += ']';
  } else if (node.is_mapping()) {
    std::map<std::string, std::pair<bool, const Node*>> sorted;  // text -> (written unquoted, value)
    for (const auto& [k, v] : node.entries()) sorted.insert_or_assign(key_text(k), std::pair(!k.is_scalar(), &v));
    out += '{';
    bool first = true;
    for (const auto& [text, entry] : sorted) {
      if (!first) out += ',';
      first = false;
      out += entry.first ? text : json::Json(text).dump();
      out += ':';
      write_key_json(*entry.second, out);
    }
    out += '}';
  } else {
    // Just scalars get here, so to_json returns at once and does not come back into the key
    // functions.
    out += to_json(node).dump();
  }
}

}  // namespace

json::Json to_json(const Node& node) {
  switch (node.kind()) {
    case NodeKind::Null: return nullptr;
    case NodeKind::Bool: return node.as_bool();
    case NodeKind::Int:
      if (!node.negative()) return node.magnitude();
      // Negated as unsigned so that a magnitude of 2^63 gives the lowest int64 without overflow;
      // parse_int lets no larger negative magnitude through.
      return static_cast<std::int64_t>(std::uint64_t(0) - node.magnitude());
    case NodeKind::Float: return node.as_double();
    case NodeKind::String: return node.text();
    case NodeKind::Sequence: {
      json::Json out = json::Json::array();
      for (const auto& item : node.items()) out.push_back(to_json(item));
      return out;
    }
    case NodeKind::Mapping: {
      json::Json out = json::Json::object();
      for (const auto& [k, v] : node.entries()) {
        // Different YAML keys can have the same text, such as 1 and "1"; the later entry then
        // overwrites the earlier.
        out[key_text(k)] = to_json(v);
      }
      return out;
    }
  }
  return nullptr;
}

// The nodes built here have no position, and numbers and booleans have no text, only their value.
Node from_json(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::boolean: return Node::boolean(value.get<bool>());
    case json::Json::value_t::number_integer: return Node::integer(value.get<std::int64_t>());
    case json::Json::value_t::number_unsigned: return Node::unsigned_integer(value.get<std::uint64_t>());
    case json::Json::value_t::number_float: return Node::floating(value.get<double>());
    case json::Json::value_t::string: return Node::string(value.get<std::string>());
    case json::Json::value_t::array: {
      std::vector<Node> items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(from_json(item));
      return Node::sequence(std::move(items));
    }
    case json::Json::value_t::object: {
      Node out = Node::mapping();
      out.entries().reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Appended directly because keys in a JSON object are already unique; insert() would
        // search all earlier entries for each one.
        out.entries().emplace_back(Node::string(it.key()), from_json(it.value()));
      }
      return out;
    }
    default: return Node::null();
  }
}

// --- TreeSource ------------------------------------------------------------------------------------------------

Result<json::Kind> TreeSource::peek() {
  // A null `next_` means that no value is waiting, for instance because it has just been taken.
  if (!next_) return fail(placed("EOF while parsing a value"));
  // Remembers the value for error messages without consuming it, so peeking again gives the same
  // answer.
  last_ = next_;
  at_key_ = false;
  switch (next_->kind()) {
    case NodeKind::Null: return json::Kind::Null;
    case NodeKind::Bool: return json::Kind::Bool;
    case NodeKind::Int: return json::Kind::Integer;
    case NodeKind::Float: return json::Kind::Float;
    case NodeKind::String: return json::Kind::String;
    case NodeKind::Sequence: return json::Kind::Array;
    case NodeKind::Mapping: return json::Kind::Object;
  }
  return json::Kind::Null;
}

Result<json::Scalar> TreeSource::take_scalar() {
  auto kind = peek();
  if (!kind) return fail(std::move(kind).error());
  const Node& n = *next_;
  json::Scalar s;
  s.kind = *kind;
  s.boolean = n.as_bool();
  s.negative = n.negative();
  s.magnitude = n.magnitude();
  s.number = n.as_double();
  s.text = n.text();
  // Tells a value left out altogether (`key:`) from a null that was spelled out as ~ or null.
  s.empty_plain = n.is_null() && n.text().empty() && n.style() == ScalarStyle::Plain && n.tag().empty();
  next_ = nullptr;
  return s;
}

Status TreeSource::begin_object() {
  // The caller must have peeked and found a collection: neither the pointer nor its kind is
  // checked here.
  frames_.push_back(Frame{next_, 0, {}});
  next_ = nullptr;
  return {};
}

Result<bool> TreeSource::next_key(std::string& key) {
  Frame& f = frames_.back();
  const auto& entries = f.container->entries();
  if (f.index >= entries.size()) return false;
  const auto& [k, v] = entries[f.index++];
  last_ = &k;
  at_key_ = true;
  if (!k.is_scalar()) {
    // `last_` and `at_key_` are already set, so the message gives the key's position but the path
    // of the mapping around it.
    return fail(placed("invalid type: " + std::string(k.is_mapping() ? "map" : "sequence") + ", expected a string"));
  }
  key = k.text();
  f.segment = key;
  next_ = &v;
  return true;
}

Status TreeSource::end_object() {
  // An error placed after the close then points at the collection itself and not at the last thing
  // read inside it.
  last_ = frames_.back().container;
  at_key_ = false;
  frames_.pop_back();
  return {};
}

// Lists and mappings use the same frame; only next_key and next_element read it differently.
Status TreeSource::begin_array() { return begin_object(); }

Result<bool> TreeSource::next_element() {
  Frame& f = frames_.back();
  const auto& items = f.container->items();
  if (f.index >= items.size()) return false;
  // Made before the index moves on, so the first element is "[0]".
  f.segment = "[" + std::to_string(f.index) + "]";
  next_ = &items[f.index++];
  return true;
}

Status TreeSource::end_array(std::size_t taken) {
  // Read before the frame is popped, as the container can no longer be reached through it
  // afterwards.
  const std::size_t length = frames_.back().container->items().size();
  (void)end_object();
  if (taken < length) {
    return json::invalid_length(*this, length,
                                "sequence of " + std::to_string(taken) + (taken == 1 ? " element" : " elements"));
  }
  return {};
}

Status TreeSource::skip() {
  // Dropping the pointer passes over the whole subtree, since nothing in it has been entered yet.
  next_ = nullptr;
  return {};
}

std::string TreeSource::path(bool include_current) const {
  std::string out;
  const std::size_t n = include_current ? frames_.size() : (frames_.empty() ? 0 : frames_.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& segment = frames_[i].segment;
    // Index segments attach without a dot: "servers", "[0]", "port" become "servers[0].port", or
    // "servers[0]" when the current one is left out.
    if (!out.empty() && segment[0] != '[') out += '.';
    out += segment;
  }
  return out;
}

std::string TreeSource::placed(std::string message) {
  // A value's own path runs through every open frame; a key or a closed container stops one short.
  const std::string where = path(!at_key_ && last_ != (frames_.empty() ? nullptr : frames_.back().container));
  if (!where.empty()) message = where + ": " + message;
  error_mark_ = last_ ? last_->mark() : Mark{};
  if (error_mark_.line != 0) message += at(error_mark_);
  return message;
}

}  // namespace tv::yaml
