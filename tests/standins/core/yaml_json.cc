/*
 * Converts one YAML document into a JSON value by pulling libyaml events one at a time and
 * descending recursively. Each nested node consumes its own events up to its closing one, so the
 * next event read belongs to its parent. Finished nodes that carry an anchor are kept by name, and
 * later aliases return copies of them. Malformed YAML throws std::runtime_error.
 */
#include "yaml_json.h"

#include <yaml.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {
namespace {

using nlohmann::json;

// The root is depth 0, so depth 64 is accepted and 65 throws, which bounds the recursion in
// node().
constexpr int kMaxDepth = 64;

// Plain scalars take the YAML 1.2 core schema types; quoted ones and !!str stay text.
json resolve_plain(const std::string& s) {
  static const std::regex int_re(R"([-+]?(0|[1-9][0-9]*))");
  static const std::regex hex_re(R"(0x[0-9a-fA-F]+)");
  static const std::regex float_re(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (std::regex_match(s, int_re)) {
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    // A number too large for long long sets errno and falls through to the float pattern, which
    // also matches bare digits: 99999999999999999999 becomes the double 1e20.
    if (errno == 0) return v;
  }
  if (std::regex_match(s, hex_re)) return std::strtoll(s.c_str(), nullptr, 16);
  if (std::regex_match(s, float_re)) return std::strtod(s.c_str(), nullptr);
  return s;
}

class Reader {
 public:
  // The parser keeps a pointer into the text, not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  json document() {
    expect(YAML_STREAM_START_EVENT);
    Event first = next();
    // An empty or comment-only text has no document and yields null.
    if (first.get().type == YAML_STREAM_END_EVENT) return nullptr;
    if (first.get().type != YAML_DOCUMENT_START_EVENT) fail("expected a document");
    json value = node(next(), 0);
    expect(YAML_DOCUMENT_END_EVENT);
    if (next().get().type != YAML_STREAM_END_EVENT) fail("more than one document");
    return value;
  }

 private:
  // Owns one parser event.
  struct Event {
    // yaml_event_delete frees only what the event points to, so the struct needs its own delete.
    // The unique_ptr lets an event move into node() and still be released once.
    std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> e{new yaml_event_t{}, [](yaml_event_t* p) {
                                                                 yaml_event_delete(p);
                                                                 delete p;
                                                               }};
    yaml_event_t& get() { return *e; }
  };

  Event next() {
    Event ev;
    if (!yaml_parser_parse(&parser_, &ev.get())) {
      fail(std::string(parser_.problem ? parser_.problem : "parse error") + " at line " +
           std::to_string(parser_.problem_mark.line + 1));
    }
    return ev;
  }

  void expect(yaml_event_type_t type) {
    if (next().get().type != type) fail("unexpected YAML structure");
  }

  [[noreturn]] static void fail(const std::string& message) { throw std::runtime_error(message); }

  json node(Event ev, int depth) {
    if (depth > kMaxDepth) fail("document nested too deeply");
    yaml_event_t& e = ev.get();
    json value;
    const char* anchor = nullptr;
    switch (e.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
        if (it == anchors_.end()) fail("unknown alias");
        return it->second;
      }
      case YAML_SCALAR_EVENT: {
        std::string text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        const char* tag = reinterpret_cast<const char*>(e.data.scalar.tag);
        // A quoted "123" is not plain_implicit and stays text, while a bare 123 becomes an
        // integer.
        bool as_text = !e.data.scalar.plain_implicit || (tag && std::string(tag) == YAML_STR_TAG);
        value = as_text ? json(text) : resolve_plain(text);
        anchor = reinterpret_cast<const char*>(e.data.scalar.anchor);
        break;
      }
      case YAML_SEQUENCE_START_EVENT: {
        anchor = reinterpret_cast<const char*>(e.data.sequence_start.anchor);
        value = json::array();
        for (Event item = next(); item.get().type != YAML_SEQUENCE_END_EVENT; item = next()) {
          value.push_back(node(std::move(item), depth + 1));
        }
        break;
      }
      case YAML_MAPPING_START_EVENT: {
        anchor = reinterpret_cast<const char*>(e.data.mapping_start.anchor);
        value = json::object();
        for (Event key = next(); key.get().type != YAML_MAPPING_END_EVENT; key = next()) {
          json k = node(std::move(key), depth + 1);
          // JSON keys must be strings, so other scalars are written out: 80 becomes "80" and true
          // becomes "true". A duplicate key keeps the last value.
          value[k.is_string() ? k.get<std::string>() : k.dump()] = node(next(), depth + 1);
        }
        break;
      }
      default:
        fail("unexpected YAML event");
    }
    // Stored only once complete, so an alias inside its own anchored node is unknown unless the
    // name was defined earlier. Reusing a name replaces the value for later aliases.
    if (anchor) anchors_[anchor] = value;
    return value;
  }

  yaml_parser_t parser_{};
  std::map<std::string, json> anchors_;
};

}  // namespace

json yaml_to_json(std::string_view text) { return Reader(text).document(); }

}  // namespace standin
