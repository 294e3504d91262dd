/*
 * Reads, changes and puts back the proxy setting of a Linux desktop through three back ends: a
 * JSON file, GNOME's gsettings, and KDE's config tools. planned() turns a ProxySetting into a back
 * end's own keys and text forms, and apply() writes them. read() and restore() exchange a
 * snapshot, a JSON object under those same keys, in which proxies() finds the addresses in use.
 * The desktop back ends write the on/off switch after the other values and stop at the first
 * failed write, leaving earlier ones in place. available_proxy_backends() picks the back ends anew
 * on each call, from environment variables and the tools it finds.
 */
#include "platform/system_proxy.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "utils/files.h"
#include "utils/process.h"

namespace tv::platform {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One settings tool run; a desktop tool that hangs must not hold up a command or the exit.
constexpr auto kToolTimeout = 10s;

// An unset variable and an empty one both give empty text, so callers treat the two alike.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Fails only when the run gave no result at all. A tool that ran and exited with an error still
// comes back as a value, so callers must test its status; argv needs at least the program name.
Result<RunOutput> run_tool(const std::vector<std::string>& argv) {
  auto ran = run(argv, kToolTimeout);
  if (!ran) return fail(argv[0] + ": " + ran.error());
  return ran;
}

// `lost`: tells from a successful run's error output that the change went nowhere all the same.
ProxyStatus run_checked(const std::vector<std::string>& argv,
                   std::optional<std::string> (*lost)(const std::string& err) = nullptr) {
  auto ran = run_tool(argv);
  if (!ran) return fail(std::move(ran).error());
  if (!ran->status.success()) {
    // For gsettings this reads like "gsettings set failed with exit code 1: <its error output>".
    // The code is optional in the status, so the text leaves it out when there is none.
    std::string text = argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed";
    if (ran->status.code) text += " with exit code " + std::to_string(*ran->status.code);
    if (!ran->err.empty()) text += ": " + ran->err;
    return fail(text);
  }
  // Reached only after a successful exit, so a tool's own failure is reported before its error
  // output is searched for signs of a lost write.
  if (lost != nullptr) {
    if (auto why = lost(ran->err)) return fail(std::move(*why));
  }
  return {};
}

// GVariant text form of a string.
std::string gvariant_string(const std::string& text) {
  // Only the quote and the backslash need escaping inside single quotes: it's becomes 'it\'s'.
  // gvariant_text() and gvariant_entries() undo this.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// "127.0.0.1:7890", "http://127.0.0.1:7890/", "http://127.0.0.1 7890" (KDE's form); nullopt without a port.
std::optional<ProxyAddress> parse_address(std::string text) {
  // The scheme goes first, or it would end up as part of the host; 3 is the length of "://".
  if (const auto scheme = text.find("://"); scheme != std::string::npos) text.erase(0, scheme + 3);
  while (!text.empty() && (text.back() == '/' || text.back() == ' ')) text.pop_back();
  // A blank wins over a colon, so "::1 7890" keeps its IPv6 host whole. Searching from the end
  // does the same for "[::1]:7890", where only the last colon parts host from port.
  auto cut = text.rfind(' ');
  if (cut == std::string::npos) cut = text.rfind(':');
  // A cut at 0 means an empty host, as in ":7890".
  if (cut == std::string::npos || cut == 0) return std::nullopt;
  std::string host = text.substr(0, cut);
  // Brackets only guard the colons of an IPv6 address in a URL; the stored host is the bare ::1.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(cut + 1);
  // Digits only and at most five of them, so stoul can neither throw nor accept a sign. 70000
  // still gets through here and is refused by the range test below, as is the port 0 that blank()
  // gives GNOME.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long value = std::stoul(port);
  if (value == 0 || value > 65535) return std::nullopt;
  return ProxyAddress{host, static_cast<std::uint16_t>(value)};
}

// A GVariant text value as written by gsettings ('text'), unquoted.
std::string gvariant_text(const std::string& value) {
  // Text without single quotes at both ends, such as a number, comes back unchanged.
  if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // Drops the backslash and keeps the character after it, so 'a\'b' gives a'b. The bound keeps
    // the step from landing on the closing quote.
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

// A missing key, a null and a value of another type all read as empty text, so proxies() can look
// through an incomplete record without an exception.
std::string text_of(const nlohmann::json& snapshot, const char* key) {
  const auto found = snapshot.find(key);
  return found != snapshot.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The non-empty entries of a list separated by `separator`, blanks around them trimmed.
std::vector<std::string> split_list(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, separator);) {
    const auto first = item.find_first_not_of(' ');
    // Empty and all-blank entries are dropped here, which also keeps find_last_not_of below from
    // finding nothing: " a ; ;b" split at ';' gives a and b.
    if (first == std::string::npos) continue;
    out.push_back(item.substr(first, item.find_last_not_of(' ') - first + 1));
  }
  return out;
}

// The separator goes in front of an entry once there is text before it, so {a, b} with ";" gives
// a;b and an empty list gives empty text.
std::string join_list(const std::vector<std::string>& entries, const std::string& separator) {
  std::string out;
  for (const auto& entry : entries) out += (out.empty() ? "" : separator) + entry;
  return out;
}

// GVariant text form of a string array, as gsettings prints one.
std::string gvariant_list(const std::vector<std::string>& entries) {
  // An empty array has no element to show its type, so the text form has to name it: @as is an
  // array of strings.
  if (entries.empty()) return "@as []";
  std::vector<std::string> quoted;
  for (const auto& entry : entries) quoted.push_back(gvariant_string(entry));
  return "[" + join_list(quoted, ", ") + "]";
}

// The strings of a GVariant string array in text form (['a', 'b'], @as []).
std::vector<std::string> gvariant_entries(const std::string& text) {
  std::vector<std::string> out;
  // Starting at the bracket steps over a type prefix such as "@as ".
  std::size_t i = text.find('[');
  if (i == std::string::npos) return out;
  while (++i < text.size()) {
    const char quote = text[i];
    // Commas, blanks and the closing bracket are passed over. Both quotes are accepted because
    // GLib prints a string that holds a single quote in double quotes: ['a', "it's"] gives a and
    // it's.
    if (quote != '\'' && quote != '"') continue;
    std::string entry;
    // Ends with i on the closing quote, which the outer loop then steps past; otherwise that quote
    // would open a new entry. If the text ends first, what was gathered still counts as an entry.
    for (++i; i < text.size() && text[i] != quote; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      entry.push_back(text[i]);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Shared by GNOME and KDE. Entries without a counterpart, such as "<local>", are left out, so the
// result can be shorter than the input.
std::vector<std::string> converted_hosts(const std::vector<std::string>& bypass) {
  std::vector<std::string> hosts;
  for (const auto& entry : bypass) {
    if (auto host = gnome_ignore_host(entry)) hosts.push_back(*host);
  }
  return hosts;
}

// Keeps the setting as three keys of a JSON document. Each change loads the document, alters those
// keys and writes it back whole, so other keys in it survive.
class FileBackend final : public ProxyBackend {
 public:
  explicit FileBackend(fs::path file) : file_(std::move(file)) {}
  std::string name() const override { return "file store"; }

  ProxyStatus apply(const ProxySetting& setting) override {
    auto loaded = load();
    if (!loaded) return fail(std::move(loaded).error());
    auto& doc = *loaded;
    if (setting.enabled) {
      // planned() has a value for every setting in this class, so it is taken without a test.
      const auto values = *planned(setting);
      for (const auto& [key, value] : values.items()) doc[key] = value;
    } else {
      // Turning off changes the switch alone; the server and bypass texts stay in the file. The
      // braces make an array, the form proxies() expects.
      doc["flags"] = {kFlagDirect};
    }
    return store(doc);
  }

  bool readable() const override { return true; }

  std::vector<SnapshotKey> snapshot_keys() const override {
    return {{"flags", KeyRole::Switch}, {"proxy_server"}, {"proxy_bypass", KeyRole::List}};
  }

  std::optional<nlohmann::json> planned(const ProxySetting& setting) const override {
    return nlohmann::json{{"flags", {kFlagDirect, kFlagProxy}},
                          {"proxy_server", setting.host + ":" + std::to_string(setting.port)},
                          {"proxy_bypass", setting.bypass_text}};
  }

  nlohmann::json blank() const override {
    return {{"flags", {kFlagDirect}}, {"proxy_server", ""}, {"proxy_bypass", ""}};
  }

  // The key name goes unused because this back end has a single list; a null from read() gives no
  // entries.
  std::vector<std::string> list_entries(const std::string&, const nlohmann::json& value) const override {
    return value.is_string() ? split_list(value.get<std::string>(), ';') : std::vector<std::string>{};
  }
  nlohmann::json list_value(const std::string&, const std::vector<std::string>& entries) const override {
    return join_list(entries, ";");
  }

  std::optional<nlohmann::json> read() override {
    auto doc = load();
    if (!doc) return std::nullopt;
    nlohmann::json snapshot = nlohmann::json::object();
    // A key the file lacks becomes null, not an empty text, so restore() can tell "was not there"
    // from "was empty". Without a file all three are null.
    for (const char* key : kKeys) snapshot[key] = doc->contains(key) ? nlohmann::json((*doc)[key]) : nlohmann::json();
    return snapshot;
  }

  // Works on the document as it is now, not as it was when the snapshot was taken, so later
  // changes to other keys are kept.
  ProxyStatus restore(const nlohmann::json& snapshot) override {
    auto doc = load();
    if (!doc) return fail(std::move(doc).error());
    for (const char* key : kKeys) {
      if (snapshot.contains(key) && !snapshot[key].is_null()) (*doc)[key] = snapshot[key];
    }
    // A store that held no switch was direct; the server and bypass entries it never had stay as they are.
    if (!snapshot.contains("flags") || snapshot["flags"].is_null()) (*doc)["flags"] = {kFlagDirect};
    return store(*doc);
  }

  std::vector<ProxyAddress> proxies(const nlohmann::json& snapshot) const override {
    const auto flags = snapshot.find("flags");
    if (flags == snapshot.end() || !flags->is_array()) return {};
    // The server text can outlive a switch-off, so it counts only while the proxy flag is set.
    if (std::find(flags->begin(), flags->end(), kFlagProxy) == flags->end()) return {};
    // One server for all, or "scheme=host:port" entries separated by ";".
    std::vector<ProxyAddress> out;
    std::stringstream entries(text_of(snapshot, "proxy_server"));
    for (std::string entry; std::getline(entries, entry, ';');) {
      if (const auto eq = entry.find('='); eq != std::string::npos) entry.erase(0, eq + 1);
      if (auto address = parse_address(entry)) out.push_back(*address);
    }
    return out;
  }

 private:
  static constexpr const char* kKeys[] = {"flags", "proxy_server", "proxy_bypass"};

  // The document; an absent or unparsable file reads as an empty one.
  Result<nlohmann::ordered_json, ProxyError> load() {
    auto old = read_file(file_);
    if (!old) {
      // No file yet is the normal first use. Other read errors must fail, or store() would replace
      // content that could not be read.
      if (old.error().not_found()) return nlohmann::ordered_json::object();
      return fail(ProxyError("cannot read " + file_.string() + ": " + old.error().message, old.error().message));
    }
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. That value is no object, so the next test covers it along with valid JSON of
    // another kind.
    auto parsed = nlohmann::ordered_json::parse(*old, nullptr, false);
    if (!parsed.is_object()) return nlohmann::ordered_json::object();
    return parsed;
  }

  ProxyStatus store(const nlohmann::ordered_json& doc) {
    // A bare file name has no parent folder to make. The modes here and below ask for access by
    // the owner alone.
    if (file_.has_parent_path()) {
      if (auto made = ensure_dir(file_.parent_path(), 0700); !made) {
        return fail(ProxyError("cannot make " + file_.parent_path().string() + ": " + made.error().message,
                               made.error().message));
      }
    }
    if (auto written = write_file_atomic(file_, doc.dump(2) + "\n", 0600); !written) {
      return fail(ProxyError("cannot write " + file_.string() + ": " + written.error().message,
                             written.error().message));
    }
    return {};
  }

  fs::path file_;
};

// Holds every value in the text form gsettings prints and accepts, quotes included: the mode is
// 'manual' with its quotes, a port is a bare 7890. A snapshot can therefore be written back
// without conversion.
class GnomeBackend final : public ProxyBackend {
 public:
  explicit GnomeBackend(std::string gsettings) : tool_(std::move(gsettings)) {}
  std::string name() const override { return "GNOME"; }

  ProxyStatus apply(const ProxySetting& setting) override {
    if (auto usable = writable(); !usable) return usable;
    // The switch goes last, so the desktop never sees it on with half of the values.
    if (!setting.enabled) return set_mode("'none'");
    return write_keys(*planned(setting));
  }

  bool readable() const override { return true; }

  std::vector<SnapshotKey> snapshot_keys() const override {
    // Host and port of one scheme carry the same third field, as they make up one address
    // together.
    return {{"http.host", KeyRole::Value, "http"},   {"http.port", KeyRole::Value, "http"},
            {"https.host", KeyRole::Value, "https"}, {"https.port", KeyRole::Value, "https"},
            {"socks.host", KeyRole::Value, "socks"}, {"socks.port", KeyRole::Value, "socks"},
            {"ignore-hosts", KeyRole::List},         {"mode", KeyRole::Switch}};
  }

  std::optional<nlohmann::json> planned(const ProxySetting& setting) const override {
    nlohmann::json out = nlohmann::json::object();
    for (const char* scheme : {"http", "https", "socks"}) {
      out[std::string(scheme) + ".host"] = gvariant_string(setting.host);
      out[std::string(scheme) + ".port"] = std::to_string(setting.port);
    }
    out["ignore-hosts"] = gvariant_list(converted_hosts(setting.bypass));
    out["mode"] = "'manual'";
    return out;
  }

  // The schema's own defaults.
  nlohmann::json blank() const override {
    nlohmann::json out = nlohmann::json::object();
    for (const char* scheme : {"http", "https", "socks"}) {
      out[std::string(scheme) + ".host"] = "''";
      out[std::string(scheme) + ".port"] = "0";
    }
    out["ignore-hosts"] = gvariant_list({"localhost", "127.0.0.0/8", "::1"});
    out["mode"] = "'none'";
    return out;
  }

  std::vector<std::string> list_entries(const std::string&, const nlohmann::json& value) const override {
    return value.is_string() ? gvariant_entries(value.get<std::string>()) : std::vector<std::string>{};
  }
  nlohmann::json list_value(const std::string&, const std::vector<std::string>& entries) const override {
    return gvariant_list(entries);
  }

  // Only the keys apply() writes; the authentication keys (a password among them) are never read.
  std::optional<nlohmann::json> read() override {
    // One run lists the schema and its children, a line each, in the form "schema key value".
    auto listed = run_tool({tool_, "list-recursively", "org.gnome.system.proxy"});
    if (!listed || !listed->status.success()) return std::nullopt;
    nlohmann::json snapshot = nlohmann::json::object();
    std::stringstream lines(listed->out);
    for (std::string line; std::getline(lines, line);) {
      // Only the first two blanks separate fields, since a value such as the ignore list has
      // blanks of its own. In "org.gnome.system.proxy.http port 8080" they are at 27 and 32, which
      // gives http.port with the value 8080.
      const auto first = line.find(' ');
      const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
      if (second == std::string::npos) continue;
      const std::string name = snapshot_name(line.substr(0, first), line.substr(first + 1, second - first - 1));
      if (!name.empty()) snapshot[name] = line.substr(second + 1);
    }
    // A listing that lacks one of the keys gives no snapshot at all, because write_keys() would
    // refuse such a record later.
    for (const auto& [schema, key] : kKeys) {
      if (!snapshot.contains(snapshot_name(schema, key))) return std::nullopt;
    }
    return snapshot;
  }

  ProxyStatus restore(const nlohmann::json& snapshot) override {
    if (auto usable = writable(); !usable) return usable;
    return write_keys(snapshot);
  }

  std::vector<ProxyAddress> proxies(const nlohmann::json& snapshot) const override {
    // The quotes belong to the stored text. The host and port values may still be filled in under
    // 'none' or 'auto', but are not in use then.
    if (text_of(snapshot, "mode") != "'manual'") return {};
    std::vector<ProxyAddress> out;
    for (const std::string scheme : {"http", "https", "socks"}) {
      const std::string host = gvariant_text(text_of(snapshot, (scheme + ".host").c_str()));
      if (host.empty()) continue;
      // Joined with a blank, not a colon, so that an IPv6 host is not cut at its own colons. The
      // default port 0 is refused by parse_address().
      if (auto address = parse_address(host + " " + text_of(snapshot, (scheme + ".port").c_str()))) out.push_back(*address);
    }
    return out;
  }

 private:
  // Refuses before the first key where a write is known to go nowhere. The stock tool's dconf back end writes
  // through the session bus and reports a lost write only now and then (its warning may come after it exits),
  // so a bus that does not answer is asked about first.
  ProxyStatus writable() {
    const std::string backend = env_text("GSETTINGS_BACKEND");
    if (backend == "memory") return fail(std::string("gsettings keeps nothing here (GSETTINGS_BACKEND=memory)"));
    // The bus question applies only to a tool given by its bare name, with the back end unset or
    // dconf; other combinations go straight to the writes.
    if (tool_ != "gsettings" || !(backend.empty() || backend == "dconf")) return {};
    // GetId is answered by the bus itself and changes nothing, so a successful call shows that a
    // session bus is there.
    auto bus = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"});
    if (!bus || !bus->status.success()) return fail(std::string("gsettings did not keep the change: no session bus"));
    return {};
  }

  // The order matters: write_keys() follows it, and the mode has to stay last. The table also
  // decides which keys read() keeps.
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
      {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"},
      {"org.gnome.system.proxy.socks", "host"}, {"org.gnome.system.proxy.socks", "port"},
      {"org.gnome.system.proxy", "ignore-hosts"}, {"org.gnome.system.proxy", "mode"},
  };

  // "mode", "http.host", ...; empty for a key that is not ours.
  static std::string snapshot_name(const std::string& schema, const std::string& key) {
    for (const auto& [s, k] : kKeys) {
      if (schema != s || key != k) continue;
      const std::string base = "org.gnome.system.proxy";
      // The extra 1 skips the dot after the 22 characters of the base: org.gnome.system.proxy.http
      // with host gives http.host, while a key of the base schema keeps its plain name.
      return schema == base ? key : schema.substr(base.size() + 1) + "." + key;
    }
    return {};
  }

  ProxyStatus set_mode(const std::string& mode) { return set_key("org.gnome.system.proxy", "mode", mode); }

  // Every key of a snapshot, in the order of kKeys (the switch last).
  ProxyStatus write_keys(const nlohmann::json& snapshot) {
    // The whole record is checked before the first write, so an incomplete one changes nothing.
    for (const auto& [schema, key] : kKeys) {
      const auto value = snapshot.find(snapshot_name(schema, key));
      if (value == snapshot.end() || !value->is_string()) return fail("incomplete GNOME proxy record");
    }
    // Goes by kKeys and not by the snapshot, since a JSON object sorts its names and would put
    // mode before socks.host. A failure on the way returns before the switch is touched.
    for (const auto& [schema, key] : kKeys) {
      if (auto set = set_key(schema, key, snapshot[snapshot_name(schema, key)].get<std::string>()); !set) return set;
    }
    return {};
  }

  // A write that is lost must not pass for a change. The witness is the writing back end's own report, not a
  // second `gsettings get`: dconf reads from the caller's config folder while the session's dconf service
  // writes its own, so with XDG_CONFIG_HOME moved a read-back reads another store than the one written.
  ProxyStatus set_key(const std::string& schema, const std::string& key, const std::string& value) {
    return run_checked({tool_, "set", schema, key, value}, kept_nothing);
  }

  // What GLib and dconf print when a write went nowhere: the memory back end chosen for want of another, or a
  // change the dconf service never took.
  static std::optional<std::string> kept_nothing(const std::string& err) {
    std::stringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      for (const char* sign : {"'memory' GSettings backend", "failed to commit changes to dconf"}) {
        // Matches fragments because the rest of the line varies, and passes the full line on in
        // the failure text. Other warnings do not count as a lost write.
        if (line.find(sign) != std::string::npos) return "gsettings did not keep the change: " + line;
      }
    }
    return std::nullopt;
  }
  std::string tool_;
};

// Works on one group of kioslaverc with two separate programs, one to write and one to read. Each
// key takes its own run, so a full read is six runs, each with its own time limit.
class KdeBackend final : public ProxyBackend {
 public:
  KdeBackend(std::string tool, std::string reader) : tool_(std::move(tool)), reader_(std::move(reader)) {}
  std::string name() const override { return "KDE"; }

  ProxyStatus apply(const ProxySetting& setting) override {
    if (!setting.enabled) return set_type("0");
    const auto values = *planned(setting);
    for (const char* key : kKeys) {
      // The type is held back for set_type() after the loop, so the proxy is not switched on
      // before its addresses are written.
      if (std::string_view(key) == kType) continue;
      if (auto set = write(key, values[key].get<std::string>()); !set) return set;
    }
    return set_type(values[kType].get<std::string>());
  }

  // The reading tool may be missing while the writing one is there; the setting can then be
  // changed but not recorded.
  bool readable() const override { return !reader_.empty(); }

  std::vector<SnapshotKey> snapshot_keys() const override {
    return {{"httpProxy"}, {"httpsProxy"}, {"socksProxy"}, {"NoProxyFor", KeyRole::List}, {kReversed},
            {kType, KeyRole::Switch}};
  }

  std::optional<nlohmann::json> planned(const ProxySetting& setting) const override {
    const std::string where = setting.host + " " + std::to_string(setting.port);
    // Reversed, the list would name the only hosts that go through the proxy.
    return nlohmann::json{{"httpProxy", "http://" + where},     {"httpsProxy", "http://" + where},
                          {"socksProxy", "socks://" + where},   {"NoProxyFor", join_list(converted_hosts(setting.bypass), ",")},
                          {kReversed, "false"},                 {kType, "1"}};
  }

  nlohmann::json blank() const override {
    return {{"httpProxy", ""}, {"httpsProxy", ""}, {"socksProxy", ""}, {"NoProxyFor", ""}, {kReversed, "false"},
            {kType, "0"}};
  }

  std::vector<std::string> list_entries(const std::string&, const nlohmann::json& value) const override {
    return value.is_string() ? split_list(value.get<std::string>(), ',') : std::vector<std::string>{};
  }
  nlohmann::json list_value(const std::string&, const std::vector<std::string>& entries) const override {
    return join_list(entries, ",");
  }

  std::optional<nlohmann::json> read() override {
    if (reader_.empty()) return std::nullopt;
    nlohmann::json snapshot = nlohmann::json::object();
    for (const char* key : kKeys) {
      auto ran = run_tool({reader_, "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
      // One unreadable key gives up the whole snapshot, so a caller never gets part of one.
      if (!ran || !ran->status.success()) return std::nullopt;
      snapshot[key] = ran->out;
    }
    return snapshot;
  }

  ProxyStatus restore(const nlohmann::json& snapshot) override {
    for (const char* key : kKeys) {
      const auto value = snapshot.find(key);
      const bool optional = std::string_view(key) == kReversed;  // records older than that key lack it
      // A record without this key leaves KDE's present value as it is.
      if (optional && value == snapshot.end()) continue;
      if (value == snapshot.end() || !value->is_string()) return fail("incomplete KDE proxy record");
      if (std::string_view(key) == kType) continue;
      if (auto set = write(key, value->get<std::string>()); !set) return set;
    }
    // The loop has already made sure that the type is there and is a string, which this lookup on
    // a const object depends on.
    return set_type(snapshot[kType].get<std::string>());
  }

  // Manual (1) only; a reversed list sends the listed hosts alone through the proxy, which still points there.
  std::vector<ProxyAddress> proxies(const nlohmann::json& snapshot) const override {
    if (text_of(snapshot, "ProxyType") != "1") return {};
    std::vector<ProxyAddress> out;
    for (const char* key : {"httpProxy", "httpsProxy", "socksProxy"}) {
      if (auto address = parse_address(text_of(snapshot, key))) out.push_back(*address);
    }
    return out;
  }

 private:
  static constexpr const char* kReversed = "ReversedException";
  static constexpr const char* kType = "ProxyType";
  static constexpr const char* kKeys[] = {"httpProxy", "httpsProxy", "socksProxy", "NoProxyFor", kReversed, kType};

  // Has to be the last write, because the signal makes running programs reread the file and they
  // would otherwise pick up half of the values. The result of the signal is dropped: the setting
  // is already stored by then.
  ProxyStatus set_type(const std::string& type) {
    if (auto set = write("ProxyType", type); !set) return set;
    // Running KDE programs reread the file on this signal; without a session bus there is nobody to tell.
    if (auto sender = find_in_path("dbus-send")) {
      (void)run_tool({*sender, "--session", "--type=signal", "/KIO/Scheduler",
                      "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"});
    }
    return {};
  }

  ProxyStatus write(const std::string& key, const std::string& value) {
    return run_checked({tool_, "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value});
  }
  std::string tool_;
  std::string reader_;
};

// An empty list admits every desktop. Otherwise the name must match an entry exactly, so the list
// takes no blanks around its commas.
bool desktop_allowed(const std::string& name) {
  const std::string list = env_text(kProxyDesktopsVariable);
  if (list.empty()) return true;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> gnome_ignore_host(const std::string& entry) {
  if (entry == "<local>") return std::nullopt;  // plain host names: GNOME has no such entry
  if (!entry.ends_with(".*")) return entry;
  const std::string prefix = entry.substr(0, entry.size() - 2);
  // Starts at 1 because the dots stand between octets, one fewer than there are.
  int octets = 1;
  for (char c : prefix) {
    // Anything but digits and dots means a host name, which has no network form.
    if (c == '.') ++octets;
    else if (c < '0' || c > '9') return entry;
  }
  // ".*" has no prefix to convert, and four or more octets leave no room for the wildcard.
  if (prefix.empty() || octets > 3) return entry;
  std::string network = prefix;
  // Fills up to four octets with zeros; each octet given in the entry then counts 8 bits of the
  // mask.
  for (int i = octets; i < 4; ++i) network += ".0";
  return network + "/" + std::to_string(octets * 8);
}

std::unique_ptr<ProxyBackend> file_proxy_backend(fs::path file) { return std::make_unique<FileBackend>(std::move(file)); }

std::unique_ptr<ProxyBackend> gnome_proxy_backend(std::string gsettings) {
  return std::make_unique<GnomeBackend>(std::move(gsettings));
}

std::unique_ptr<ProxyBackend> kde_proxy_backend(std::string kwriteconfig, std::string kreadconfig) {
  return std::make_unique<KdeBackend>(std::move(kwriteconfig), std::move(kreadconfig));
}

// The back ends do not exclude each other: the file store, GNOME and KDE can all be in the result,
// in that order, and it can also be empty.
std::vector<std::unique_ptr<ProxyBackend>> available_proxy_backends() {
  std::vector<std::unique_ptr<ProxyBackend>> backends;
  if (const std::string file = env_text(kProxyStoreVariable); !file.empty()) {
    backends.push_back(file_proxy_backend(file));
  }
  if (desktop_allowed("gnome")) {
    if (auto gsettings = find_in_path("gsettings")) {
      // The tool alone is not enough, since gsettings can be installed without the proxy schema;
      // listing its keys fails in that case.
      auto listed = run({*gsettings, "list-keys", "org.gnome.system.proxy"}, kToolTimeout);
      if (listed && listed->status.success()) backends.push_back(gnome_proxy_backend(*gsettings));
    }
  }
  if (desktop_allowed("kde")) {
    // Version 6 is tried before 5, and the break leaves at most one KDE back end. The reader is
    // looked up under the same version as the writer, and without it the empty name makes
    // readable() false.
    for (const auto& [writer, reader] : {std::pair{"kwriteconfig6", "kreadconfig6"}, std::pair{"kwriteconfig5", "kreadconfig5"}}) {
      if (auto tool = find_in_path(writer)) {
        auto read_tool = find_in_path(reader);
        backends.push_back(kde_proxy_backend(*tool, read_tool.value_or("")));
        break;
      }
    }
  }
  return backends;
}

}  // namespace tv::platform
