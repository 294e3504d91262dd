#include "core/config_content.h"

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/logging.h"
#include "config/core_config.h"
#include "core/config_path.h"
#include "core/core_binary.h"
#include "state/subscription_file.h"
#include "utils/files.h"
#include "utils/utf8.h"
#include "utils/yaml_emitter.h"

namespace tv::core {

namespace {

using yaml::Node;
namespace dns = config::dns_defaults;

constexpr const char* kTarget = "tessavorn::core::config";
constexpr const char* kDnsListen = "0.0.0.0:1053";

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Node text_list(const std::vector<std::string>& items) {
  std::vector<Node> nodes;
  for (const auto& item : items) nodes.push_back(Node::string(item));
  return Node::sequence(std::move(nodes));
}

Node builtin_dns_block() {
  Node filter = Node::mapping();
  filter.insert("geoip", Node::boolean(true));
  filter.insert("geoip-code", Node::string("CN"));
  filter.insert("ipcidr", text_list({"240.0.0.0/4"}));
  filter.insert("domain", text_list(dns::fallback_domains()));

  Node block = Node::mapping();
  block.insert("enable", Node::boolean(true));
  block.insert("listen", Node::string(kDnsListen));
  block.insert("enhanced-mode", Node::string("fake-ip"));
  block.insert("fake-ip-range", Node::string(dns::kFakeIpRange));
  block.insert("default-nameserver", text_list(dns::default_nameservers()));
  block.insert("nameserver", text_list(dns::nameservers()));
  block.insert("fake-ip-filter", text_list(dns::fake_ip_filter()));
  block.insert("fallback", text_list(dns::fallbacks()));
  block.insert("fallback-filter", std::move(filter));
  return block;
}

// A listen address whose port (after the last ":") is an unprivileged u16: "+"? digits, 1024..65535.
bool usable_listen(const Node* listen) {
  if (listen == nullptr || !listen->is_string()) return false;
  std::string_view port = listen->text();
  if (auto colon = port.rfind(':'); colon != std::string_view::npos) port.remove_prefix(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || port.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + std::uint32_t(c - '0');
  }
  return value >= 1024 && value <= 65535;
}

// The DNS block mended in place: a usable listen address and switched on; anything but a plain mapping becomes
// the built-in block.
void adjust_dns(Node& block) {
  if (block.is_mapping() && block.tag().empty()) {
    if (!usable_listen(block.find("listen"))) block.insert("listen", Node::string(kDnsListen));
    block.insert("enable", Node::boolean(true));
  } else {
    block = builtin_dns_block();
  }
}

bool has_text(const Node* secret) { return secret && secret->is_string() && !trim(secret->text()).empty(); }

// The adjusted text written entry by entry while the configuration is read, so that a large one never stands
// as a whole tree; the big lists pass item by item. It stops (the whole-tree way takes over) at a repeated
// top-level key, which the tree reports.
class ContentWriter final : public yaml::EntrySink {
 public:
  explicit ContentWriter(const std::function<void(std::string_view)>& piece) : piece_(piece) {}

  bool entry(Node key, Node value) override {
    if (key.is_scalar()) {
      const std::string name = key.text();
      if (!seen_.insert(name).second) return false;
      if (name == "external-controller" && value.is_string()) target_.base_url = normalize_controller_url(value.text());
      if (name == "secret" && has_text(&value)) target_.secret = value.text();
      if (name == "dns") adjust_dns(value);
    }
    yaml::emit_entry_to(out_, std::move(key), std::move(value));
    hand_over();
    return true;
  }
  bool wants_items(const Node& key) override {
    return key.is_string() && key.tag().empty() &&
           (key.text() == "proxies" || key.text() == "proxy-groups" || key.text() == "rules");
  }
  bool list_begin(const Node& key) override {
    if (!seen_.insert(key.text()).second) return false;
    list_key_ = key.text();
    items_ = 0;
    return true;
  }
  bool item(Node item) override {
    if (items_++ == 0) out_ += list_key_ + ":\n";
    yaml::emit_item_to(out_, std::move(item));
    hand_over();
    return true;
  }
  bool list_end() override {
    if (items_ == 0) out_ += list_key_ + ": []\n";
    return true;
  }

  // The entries the text lacked, in the order the whole-tree way adds them.
  void finish() {
    if (!seen_.contains("external-controller")) {
      yaml::emit_entry_to(out_, Node::string("external-controller"), Node::string("127.0.0.1:9090"));
    }
    if (!seen_.contains("dns")) yaml::emit_entry_to(out_, Node::string("dns"), builtin_dns_block());
    hand_over(true);
  }
  const ControllerTarget& target() const { return target_; }
  // Whether any of the text went on yet (the whole-tree way may only start over before).
  bool handed_over() const { return handed_; }

 private:
  void hand_over(bool all = false) {
    if (out_.empty() || (!all && out_.size() < kPieceBytes)) return;
    piece_(out_);
    out_.clear();
    handed_ = true;
  }

  static constexpr std::size_t kPieceBytes = 64 * 1024;
  const std::function<void(std::string_view)>& piece_;
  std::string out_;
  bool handed_ = false;
  std::unordered_set<std::string> seen_;
  ControllerTarget target_{kDefaultControllerUrl, std::nullopt};
  std::string list_key_;
  std::size_t items_ = 0;
};

}  // namespace

std::string normalize_controller_url(std::string_view text) {
  std::string value(trim(text));
  if (value.empty()) return kDefaultControllerUrl;
  if (value.starts_with("http://") || value.starts_with("https://")) return value;
  if (value.starts_with(':')) value = "127.0.0.1" + value;
  auto colon = value.rfind(':');
  if (colon == std::string::npos) return "http://" + value;
  std::string host = value.substr(0, colon);
  if (host == "0.0.0.0") host = "127.0.0.1";
  return "http://" + host + ":" + value.substr(colon + 1);
}

void adjust_config_document(Node& document) {
  if (!document.is_mapping()) return;
  if (document.find("external-controller") == nullptr) {
    document.insert("external-controller", Node::string("127.0.0.1:9090"));
  }
  if (Node* dns_block = document.find("dns")) {
    adjust_dns(*dns_block);
  } else {
    document.insert("dns", builtin_dns_block());
  }
}

ControllerTarget document_controller(const Node& document) {
  ControllerTarget target{kDefaultControllerUrl, std::nullopt};
  if (!document.is_mapping()) return target;
  if (const Node* controller = document.find("external-controller"); controller && controller->is_string()) {
    target.base_url = normalize_controller_url(controller->text());
  }
  if (const Node* secret = document.find("secret"); has_text(secret)) target.secret = secret->text();
  return target;
}

Status write_config_content(const CoreHooks& hooks, const std::function<void(std::size_t)>& expect,
                            const std::function<void(std::string_view)>& piece) {
  TV_LOG_INFO(kTarget, "Getting config content for Android VPN...");
  auto path = core_config_path();
  if (!path) return fail(path.error().display());
  TV_LOG_INFO(kTarget, "Config path: " + quoted(*path));
  if (!file_exists(*path)) return fail(std::string("Config file not found"));
  // A stored subscription is read under the subscription's cap, as every other reader of it does; the file is
  // read in pieces, never held whole beside the text made of it.
  const std::uint64_t cap = path->filename() == "sub.yaml" ? state::kMaxSubscriptionBytes : state::kMaxConfigBytes;
  auto file = FileReader::open(*path, cap);
  if (!file) return fail("Failed to read config: " + file.error().message);
  std::vector<char> buffer(std::size_t(1) << 20);
  utf8::Validator validator;
  for (std::size_t n; (n = file->read(buffer.data(), buffer.size())) > 0;) {
    if (auto valid = validator.feed(std::string_view(buffer.data(), n)); !valid) {
      return fail("Failed to read config: " + valid.error());
    }
  }
  if (file->error()) return fail("Failed to read config: " + file->error()->message);
  if (auto valid = validator.finish(); !valid) return fail("Failed to read config: " + valid.error());
  if (auto rewound = file->rewind(); !rewound) return fail("Failed to read config: " + rewound.error().message);

  if (expect) expect(file->size());
  std::size_t written = 0;
  const std::function<void(std::string_view)> count = [&](std::string_view part) {
    written += part.size();
    piece(part);
  };
  ContentWriter writer(count);
  ControllerTarget target;
  const yaml::PieceReader read = [&](char* into, std::size_t capacity) { return file->read(into, capacity); };
  auto streamed = yaml::stream_document(read, file->size(), writer);
  if (file->error()) return fail("Failed to read config: " + file->error()->message);
  if (!streamed && !writer.handed_over()) return fail("Failed to parse config: " + streamed.error().message);
  if (streamed && *streamed) {
    writer.finish();
    target = writer.target();
  } else {
    // A shape the streamed way does not take (found at its start), or a fault it stopped at later (a key twice,
    // a second document): the whole tree decides, and says why it fails.
    auto text = read_file(*path, cap);
    if (!text) return fail("Failed to read config: " + text.error().message);
    auto document = yaml::parse_document(*text);
    if (!document) return fail("Failed to parse config: " + document.error().message);
    if (writer.handed_over()) return fail(std::string("Failed to parse config: the text changed while it was read"));
    adjust_config_document(*document);
    target = document_controller(*document);
    count(yaml::emit(*document));
  }
  // A running core's controller is its run's: the clients stay on it.
  if (!core_manager().run()) {
    core_manager().set_api(target.base_url, target.secret);
    if (hooks.point_emitters) hooks.point_emitters(target.base_url, target.secret, 1000);
  }
  TV_LOG_INFO(kTarget, "Config content loaded and DNS applied, size: " + std::to_string(written) + " bytes");
  return {};
}

Result<std::string> get_config_content(const CoreHooks& hooks) {
  std::string content;
  auto written = write_config_content(
      hooks, [&](std::size_t size) { content.reserve(size + size / 8 + 4096); },
      [&](std::string_view part) { content.append(part); });
  if (!written) return fail(std::move(written).error());
  return content;
}

}  // namespace tv::core
