// The proxies list read from libyaml's events, without building a tree.
#include <yaml.h>

#include "events/proxy_fields.h"

namespace tv::events {

namespace {

// One pass of parser events over the whole text, with no tree. It keeps only what the node list needs
// from the top-level `proxies` list, and reads on to the end so that a text broken after the list is
// refused as the full reader refuses it. It gives up (nullopt) on anything the full reader would treat
// differently or refuse: aliases, tags, merge keys, complex or repeated keys, deep nesting, large mappings,
// a second document, a broken text, or no such list. The caller then takes the full reader.
class ProxyScanner {
 public:
  explicit ProxyScanner(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~ProxyScanner() { yaml_parser_delete(&parser_); }
  ProxyScanner(const ProxyScanner&) = delete;
  ProxyScanner& operator=(const ProxyScanner&) = delete;

  std::optional<std::vector<ProxyFields>> run() {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return std::nullopt;
      const Step step = on_event(event);
      yaml_event_delete(&event);
      if (step == Step::GiveUp) return std::nullopt;
      if (step == Step::Done) return std::move(proxies_);
    }
  }

 private:
  enum class Step { Next, Done, GiveUp };
  static constexpr std::size_t kMaxDepth = 128;  // the full reader's nesting cap
  static constexpr std::size_t kMaxKeys = 32;    // larger mappings are left to the full reader

  struct Frame {
    bool mapping = false;
    bool at_key = true;
    std::size_t keys = 0;  // how many of key_store_[depth] this mapping has used
  };

  // Depth of the proxies list and of one entry in it (the root mapping is depth 1).
  static constexpr std::size_t kListDepth = 2;
  static constexpr std::size_t kEntryDepth = 3;

  Step on_event(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT: return Step::Next;
      case YAML_DOCUMENT_START_EVENT: return documents_++ == 0 ? Step::Next : Step::GiveUp;
      case YAML_STREAM_END_EVENT: return list_read_ ? Step::Done : Step::GiveUp;
      case YAML_SCALAR_EVENT: return on_scalar(event);
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: return on_start(event);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return on_end();
      default: return Step::GiveUp;  // an alias
    }
  }

  Step on_scalar(const yaml_event_t& event) {
    const auto& s = event.data.scalar;
    if (s.tag != nullptr || stack_.empty()) return Step::GiveUp;
    const std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE || s.style == YAML_ANY_SCALAR_STYLE;
    Frame& top = stack_.back();
    if (top.mapping && top.at_key) {
      if (plain && text == "<<") return Step::GiveUp;
      if (!add_key(text)) return Step::GiveUp;
      top.at_key = false;
      if (stack_.size() == 1) top_key_ = text;
      if (in_list_ && stack_.size() == kEntryDepth) field_ = proxy_field_named(text);
      return Step::Next;
    }
    if (top.mapping) top.at_key = true;
    if (stack_.size() == 1 && top_key_ == "proxies") return Step::GiveUp;  // not a list
    if (in_list_ && stack_.size() == kListDepth) proxies_.emplace_back();  // an entry that is no mapping
    if (in_list_ && stack_.size() == kEntryDepth && top.mapping && field_ != ProxyField::None) {
      take_proxy_field(proxies_.back(), field_, plain, text);
    }
    return Step::Next;
  }

  Step on_start(const yaml_event_t& event) {
    const bool mapping = event.type == YAML_MAPPING_START_EVENT;
    const auto* tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
    if (tag != nullptr || stack_.size() >= kMaxDepth) return Step::GiveUp;
    if (stack_.empty()) {
      if (!mapping) return Step::GiveUp;
    } else {
      const Frame& parent = stack_.back();
      if (parent.mapping && parent.at_key) return Step::GiveUp;  // a complex key
      if (stack_.size() == 1 && top_key_ == "proxies") {
        if (mapping) return Step::GiveUp;
        in_list_ = true;
      } else if (in_list_ && stack_.size() == kListDepth) {
        proxies_.emplace_back();
        field_ = ProxyField::None;
      }
    }
    stack_.push_back(Frame{mapping, true, 0});
    if (key_store_.size() < stack_.size()) key_store_.resize(stack_.size());
    return Step::Next;
  }

  Step on_end() {
    stack_.pop_back();
    if (in_list_ && stack_.size() == 1) {
      in_list_ = false;
      list_read_ = true;
    }
    if (!stack_.empty() && stack_.back().mapping) stack_.back().at_key = true;
    return Step::Next;
  }

  // Notes a key of the innermost mapping; false when it is there already or the mapping grows too large.
  // The key texts of each depth live on between mappings, so their buffers are reused.
  bool add_key(std::string_view key) {
    Frame& frame = stack_.back();
    auto& store = key_store_[stack_.size() - 1];
    if (frame.keys >= kMaxKeys) return false;
    for (std::size_t i = 0; i < frame.keys; ++i) {
      if (store[i] == key) return false;
    }
    if (store.size() <= frame.keys) store.emplace_back();
    store[frame.keys++].assign(key);
    return true;
  }

  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::vector<std::vector<std::string>> key_store_;
  std::string top_key_;
  bool in_list_ = false;
  bool list_read_ = false;
  int documents_ = 0;
  ProxyField field_ = ProxyField::None;
  std::vector<ProxyFields> proxies_;
};

}  // namespace

std::optional<std::vector<ProxyFields>> scan_proxy_events(std::string_view text) { return ProxyScanner(text).run(); }

}  // namespace tv::events
