// YAML documents as a tree that keeps each scalar's style, tag and position; capped parsing for outside
// input; records read through the shared typed reader; conversion to and from JSON values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::yaml {

enum class NodeKind { Null, Bool, Int, Float, String, Sequence, Mapping };

// How a scalar was written. Nodes made in code are Any: the writer picks the plainest form that reads back.
enum class ScalarStyle { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// 1-based line and column of a node in its text; 0 for nodes made in code.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

class Node {
 public:
  using Entry = std::pair<Node, Node>;

  Node() = default;  // null
  Node(const Node& other);
  Node& operator=(const Node& other);
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node() = default;

  static Node null() { return Node(); }
  static Node boolean(bool value);
  static Node integer(std::int64_t value);
  static Node unsigned_integer(std::uint64_t value);
  static Node floating(double value);
  static Node string(std::string value);
  static Node sequence(std::vector<Node> items = {});
  static Node mapping();

  NodeKind kind() const { return kind_; }
  bool is_null() const { return kind_ == NodeKind::Null; }
  bool is_scalar() const { return kind_ != NodeKind::Sequence && kind_ != NodeKind::Mapping; }
  bool is_string() const { return kind_ == NodeKind::String; }
  bool is_sequence() const { return kind_ == NodeKind::Sequence; }
  bool is_mapping() const { return kind_ == NodeKind::Mapping; }

  // A tag other than the standard ones ("!custom"); empty when untagged.
  const std::string& tag() const;
  void set_tag(std::string tag);
  ScalarStyle style() const { return style_; }
  Mark mark() const { return Mark{line_, column_}; }

  // The scalar as written (for a string: the string itself).
  const std::string& text() const { return text_; }
  bool as_bool() const { return boolean_; }
  // Int: sign and absolute value, so every i64 and u64 fits.
  bool negative() const { return negative_; }
  std::uint64_t magnitude() const { return kind_ == NodeKind::Int ? magnitude_ : 0; }
  double as_double() const;

  std::vector<Node>& items();
  const std::vector<Node>& items() const;
  std::vector<Entry>& entries();
  const std::vector<Entry>& entries() const;

  // Mapping entry whose key is the scalar `key`; nullptr when there is none.
  Node* find(std::string_view key);
  const Node* find(std::string_view key) const;
  // Sets `key`: an existing entry keeps its place, a new one goes last.
  Node& insert(std::string_view key, Node value);
  // Takes `key` out; the last entry moves into its place. False when there was no such key.
  bool remove(std::string_view key);

  // Structural equality of kind, value and contents (style, tag and position are not compared).
  friend bool operator==(const Node& a, const Node& b);

 private:
  friend class TreeBuilder;
  // What few nodes have: a tag, or children. Kept apart so that the common node, a scalar, stays small.
  struct Extra;
  Extra& extra();

  NodeKind kind_ = NodeKind::Null;
  ScalarStyle style_ = ScalarStyle::Any;
  bool boolean_ = false;
  bool negative_ = false;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  union {
    std::uint64_t magnitude_ = 0;  // Int
    double number_;                // Float
  };
  std::string text_;
  std::unique_ptr<Extra> extra_;
};

struct Node::Extra {
  std::string tag;
  std::vector<Node> items;
  std::vector<Entry> entries;
};

// A failure with the place it happened (line 0 when unknown); `message` already names the place.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
};

// Caps for outside input: nesting depth, and what aliases may add by copying their anchors, in nodes and in
// bytes (a "billion laughs" document fails fast instead of filling memory). The byte cap grows with the text:
// max(max_alias_bytes, alias_growth x text size).
struct Limits {
  std::size_t max_depth = 128;
  std::size_t max_alias_nodes = 500'000;
  std::size_t max_alias_bytes = std::size_t(16) << 20;
  std::size_t alias_growth = 16;
  bool unique_keys = true;  // a key twice in one mapping fails ("duplicate entry with key ...")
};

// Every document of the text.
Result<std::vector<Node>, Error> parse_stream(std::string_view text, const Limits& limits = {});
// Exactly one document: none fails with "EOF while parsing a value", more than one fails too.
Result<Node, Error> parse_document(std::string_view text, const Limits& limits = {});

// Receives the top-level entries of a document as they are read, so that a large document never stands as a
// whole tree. Each call may answer false to stop the reading.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // A finished entry of the root mapping.
  virtual bool entry(Node key, Node value) = 0;
  // Whether the list under `key` should come item by item (list_begin, item..., list_end) instead.
  virtual bool wants_items(const Node& key) = 0;
  virtual bool list_begin(const Node& key) = 0;
  virtual bool item(Node item) = 0;
  virtual bool list_end() = 0;
};

// Reads exactly one document whose root is an untagged mapping without merge keys and hands its entries to
// `sink` (an untagged, unanchored top-level list goes item by item when the sink wants). Nodes come out as
// parse_document makes them, with the same caps and errors. True when the whole text went through the sink;
// false when the text has another shape or the sink stopped: the caller then reads it whole. Keys repeated at
// the top level are the sink's to notice.
Result<bool, Error> stream_document(std::string_view text, EntrySink& sink, const Limits& limits = {});
// The same for a text read piece by piece as the parser needs it (a large file need not be held whole): `read`
// fills up to `capacity` bytes and answers how many, 0 at the end; `size` is the whole text's, for the caps.
using PieceReader = std::function<std::size_t(char* buffer, std::size_t capacity)>;
Result<bool, Error> stream_document(const PieceReader& read, std::size_t size, EntrySink& sink,
                                    const Limits& limits = {});

// What the first bytes of a longer text show of its first document, read no further than they go. Only what is
// settled well before the head's end counts, so that cutting the text there never decides anything.
struct Opening {
  enum class Kind {
    Unsettled,   // nothing certain yet
    Mapping,     // the root is a mapping, and the head shows no parse error
    NotMapping,  // the root is a list, a scalar or an alias
    Broken,      // a parse error (in `error`)
  };
  Kind kind = Kind::Unsettled;
  Error error;
};
Opening read_opening(std::string_view head);

// Plain-scalar resolution: ~/null/empty, true/false, decimal/0x/0o integers, floats, .inf/.nan.
Node resolve_plain(std::string text);

// A list or mapping key becomes the text of its compact JSON, in which a list or mapping key nested inside
// stands unquoted ({"a":1} as a key; {[1]:2} for a key that has a key [1] itself), so the text stays in step
// with the key's size.
json::Json to_json(const Node& node);
Node from_json(const json::Json& value);

// --- records -------------------------------------------------------------------------------------------

// A typed-reader source over a tree. Messages name the path and place: "proxy.mixed_port: invalid value:
// integer `70000`, expected u16 at line 3 column 15". Any scalar reads as a string; null is "unit value";
// a key with no value reads as an empty list or record.
class TreeSource final : public json::Source {
 public:
  explicit TreeSource(const Node& root) : next_(&root), last_(&root) {}

  Result<json::Kind> peek() override;
  Result<json::Scalar> take_scalar() override;
  Status begin_object() override;
  Result<bool> next_key(std::string& key) override;
  Status end_object() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_array(std::size_t taken) override;
  Status skip() override;
  std::string placed(std::string message) override;
  bool scalars_read_as_text() const override { return true; }
  std::string_view null_word() const override { return "unit value"; }

  Mark error_mark() const { return error_mark_; }

 private:
  struct Frame {
    const Node* container;
    std::size_t index = 0;
    std::string segment;  // the key or [index] of the child being read
  };
  std::string path(bool include_current) const;

  const Node* next_;
  const Node* last_;
  bool at_key_ = false;
  std::vector<Frame> frames_;
  Mark error_mark_;
};

template <class T>
Result<T, Error> read_as(const Node& node) {
  TreeSource source(node);
  T out{};
  auto status = json::Reader<T>::read(source, out);
  if (!status) return fail(Error{std::move(status).error(), source.error_mark().line, source.error_mark().column});
  return out;
}

// Parses one document and reads it as T. An empty text (or one of comments only) fails with "EOF while
// parsing a value" unless `empty_is_empty_value`, when it reads like a key with nothing after it.
template <class T>
Result<T, Error> read_text(std::string_view text, bool empty_is_empty_value = false) {
  Limits limits;
  limits.unique_keys = false;  // records report their own duplicate fields
  auto documents = parse_stream(text, limits);
  if (!documents) return fail(std::move(documents).error());
  if (documents->size() > 1) {
    return fail(Error{"deserializing from YAML containing more than one document is not supported"});
  }
  if (documents->empty()) {
    if (!empty_is_empty_value) return fail(Error{"EOF while parsing a value"});
    return read_as<T>(resolve_plain(""));
  }
  return read_as<T>(documents->front());
}

}  // namespace tv::yaml
