#include "platform/system_proxy.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "support/desktop_proxy.h"
#include "support/private_env.h"
#include "utils/process.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProxyBackendListForTest = std::vector<std::unique_ptr<ProxyBackend>>;

// A file that cannot be opened gives an empty string, so a missing file shows up in the caller's
// comparison or parse.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The bypass list is held twice, as entries and joined with semicolons, and the two must stay in
// step: the file store is expected to hold the joined text, GNOME and KDE the converted entries.
// The expectations below spell these values out, so a change here has to be made there as well.
ProxySetting enabled_setting() {
  ProxySetting setting;
  setting.enabled = true;
  setting.host = "127.0.0.1";
  setting.port = 7897;
  setting.bypass = {"localhost", "127.*", "192.168.*", "10.*", "172.16.*", "<local>"};
  setting.bypass_text = "localhost;127.*;192.168.*;10.*;172.16.*;<local>";
  return setting;
}

// The result is GVariant text as gsettings prints it: strings keep their single quotes and numbers
// have none. A failed call gives a marker that matches none of the expected values.
std::string gsettings_get(const std::string& schema, const std::string& key) {
  auto ran = run({"gsettings", "get", schema, key}, 10s);
  if (!ran || !ran->status.success()) return "<failed>";
  return ran->out;
}

TEST(SystemProxyBackends, BypassEntriesInGnomeForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"localhost", "localhost"},       {"127.*", "127.0.0.0/8"},       {"192.168.*", "192.168.0.0/16"},
      {"10.*", "10.0.0.0/8"},           {"172.31.*", "172.31.0.0/16"},  {"<local>", std::nullopt},
      {"*.example.com", "*.example.com"}, {"1.2.3.*", "1.2.3.0/24"},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(gnome_ignore_host(entry), expected) << entry;
}

TEST(SystemProxyBackends, FileStoreKeepsServerAndBypassWhenSwitchedToDirect) {
  test::PrivateEnv env;
  // The store folder does not exist yet, so the first apply has to create it.
  const fs::path file = env.root() / "store" / "proxy.json";
  auto store = file_proxy_backend(file);
  ASSERT_TRUE(store->apply(enabled_setting()).ok());
  auto on = nlohmann::json::parse(read_text(file));
  EXPECT_EQ(on["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT","PROXY_TYPE_PROXY"])"));
  EXPECT_EQ(on["proxy_server"], "127.0.0.1:7897");
  EXPECT_EQ(on["proxy_bypass"], "localhost;127.*;192.168.*;10.*;172.16.*;<local>");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A default setting is a disabled one. Only the flags lose PROXY_TYPE_PROXY; the server and the
  // bypass text from the apply before stay in the file.
  ASSERT_TRUE(store->apply(ProxySetting{}).ok());
  auto off = nlohmann::json::parse(read_text(file));
  EXPECT_EQ(off["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  EXPECT_EQ(off["proxy_server"], "127.0.0.1:7897");
  EXPECT_EQ(off["proxy_bypass"], on["proxy_bypass"]);
}

TEST(SystemProxyBackends, GnomeKeysUnderAPrivateKeyfile) {
  test::PrivateEnv env;
  // With this back end gsettings keeps its values in a plain file under XDG_CONFIG_HOME, so the
  // test needs no session bus and stays away from the desktop's own database.
  env.set("GSETTINGS_BACKEND", "keyfile");
  ASSERT_EQ(test::missing_desktop_tools(), "");
  auto gnome = gnome_proxy_backend();
  ASSERT_TRUE(gnome->apply(enabled_setting()).ok());
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
    EXPECT_EQ(gsettings_get(schema, "host"), "'127.0.0.1'") << schema;
    EXPECT_EQ(gsettings_get(schema, "port"), "7897") << schema;
  }
  // Six bypass entries went in and five come out, because <local> is dropped.
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "ignore-hosts"),
            "['localhost', '127.0.0.0/8', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/16']");
  EXPECT_TRUE(fs::exists(env.config_home() / "glib-2.0" / "settings" / "keyfile"));

  // Switching off changes the mode and leaves the servers, so the port is still 7897 afterwards.
  ASSERT_TRUE(gnome->apply(ProxySetting{}).ok());
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "port"), "7897");
}

// What the user had (a company proxy, a password) is read and written back; the password is never read.
TEST(SystemProxyBackends, GnomeReadsItsOwnKeysAndRestoresThem) {
  test::PrivateEnv env;
  env.set("GSETTINGS_BACKEND", "keyfile");
  ASSERT_EQ(test::missing_desktop_tools(), "");
  // The password is set only to show that the snapshot leaves it out.
  for (const auto& [schema, key, value] : {std::tuple{"org.gnome.system.proxy.http", "host", "corp-proxy.example"},
                                           std::tuple{"org.gnome.system.proxy.http", "port", "3128"},
                                           std::tuple{"org.gnome.system.proxy.http", "authentication-password", "pw"},
                                           std::tuple{"org.gnome.system.proxy", "ignore-hosts", "['corp.local']"},
                                           std::tuple{"org.gnome.system.proxy", "mode", "manual"}}) {
    ASSERT_TRUE(run({"gsettings", "set", schema, key, value}, 10s).ok());
  }
  auto gnome = gnome_proxy_backend();
  auto users = gnome->read();
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ((*users)["mode"], "'manual'");
  EXPECT_EQ((*users)["http.host"], "'corp-proxy.example'");
  EXPECT_EQ((*users)["http.port"], "3128");
  EXPECT_EQ((*users)["ignore-hosts"], "['corp.local']");
  // Two keys of the main schema, mode and ignore-hosts, plus a host and a port for each of http,
  // https and socks: 2 + 3 * 2 = 8.
  EXPECT_EQ(users->size(), 8u) << users->dump();
  EXPECT_EQ(users->dump().find("pw"), std::string::npos);

  ASSERT_TRUE(gnome->apply(enabled_setting()).ok());
  // Without this check a restore that did nothing would pass the comparison after it.
  EXPECT_NE(gnome->read(), users);
  ASSERT_TRUE(gnome->restore(*users).ok());
  EXPECT_EQ(gnome->read(), users);
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "host"), "'corp-proxy.example'");
  // A snapshot without the keys is refused instead of being taken as nothing to restore.
  EXPECT_FALSE(gnome->restore(nlohmann::json::object()).ok());
}

TEST(SystemProxyBackends, FileStoreReadsAndRestores) {
  test::PrivateEnv env;
  const fs::path file = env.root() / "proxy.json";
  auto store = file_proxy_backend(file);
  // A missing file is a readable store in which nothing is set, so each key is null. A null flags
  // value is what later tells restore to go back to direct.
  auto absent = store->read();
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, nlohmann::json::parse(R"({"flags":null,"proxy_server":null,"proxy_bypass":null})"));
  ASSERT_TRUE(store->apply(enabled_setting()).ok());
  // A store that had nothing goes back to direct, keeping the entries it was given.
  ASSERT_TRUE(store->restore(*absent).ok());
  auto back = nlohmann::json::parse(read_text(file));
  EXPECT_EQ(back["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  EXPECT_EQ(back["proxy_server"], "127.0.0.1:7897");

  // A snapshot with its switch on must come back exactly, replacing the server and bypass text
  // still held from the apply above.
  const auto users = nlohmann::json::parse(R"({"flags":["PROXY_TYPE_DIRECT","PROXY_TYPE_PROXY"],)"
                                           R"("proxy_server":"corp:3128","proxy_bypass":"corp.local"})");
  ASSERT_TRUE(store->restore(users).ok());
  EXPECT_EQ(store->read(), users);
}

TEST(SystemProxyBackends, GnomeBackendThatKeepsNothingFails) {
  test::PrivateEnv env;
  // The memory back end lives inside one gsettings process. The write is accepted and then lost
  // when that process ends, so apply can fail here only if it looks at the value again and not
  // just at the tool's exit status.
  env.set("GSETTINGS_BACKEND", "memory");
  ASSERT_EQ(test::missing_desktop_tools(), "");
  EXPECT_FALSE(gnome_proxy_backend()->apply(enabled_setting()).ok());
  EXPECT_FALSE(gnome_proxy_backend("/nonexistent/gsettings")->apply(enabled_setting()).ok());
}

// A session bus of the test's own, started with the environment of that moment; its dconf service (activated on
// the first write) keeps the XDG_CONFIG_HOME it was started with, as a desktop session's does.
class PrivateSessionBus {
 public:
  // Sets DBUS_SESSION_BUS_ADDRESS only once the daemon is running. If it does not start, both
  // members keep their initial values and up() says so, since a constructor has no result to
  // return.
  explicit PrivateSessionBus(test::PrivateEnv& env) {
    // With --fork the command returns once the bus is in the background, so run does not wait for
    // the bus itself. The daemon is then no child of this process, and its id has to come from the
    // output: the address on the first line, the process id after it.
    auto started = run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, 10s);
    if (!started || !started->status.success()) return;
    std::istringstream lines(started->out);
    std::getline(lines, address_);
    lines >> pid_;
    env.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateSessionBus() {
    // A pid of 0 must not reach kill, which would signal the whole process group of the test.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool up() const { return pid_ > 0 && !address_.empty(); }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// The dconf settings back end and its service, which the session bus starts on the first write.
bool dconf_present() {
  // Without the service file the bus has nothing to start on the first write, even if reading
  // works.
  if (!fs::exists("/usr/share/dbus-1/services/ca.desrt.dconf.service")) return false;
  // When the dconf module is missing, gsettings falls back to another back end, warns on stderr
  // and still exits with success. The exit status alone would therefore pass, so the error output
  // is searched for the name too.
  auto ran = run({"env", "GSETTINGS_BACKEND=dconf", "gsettings", "get", "org.gnome.system.proxy", "mode"}, 10s);
  return ran && ran->status.success() && ran->err.find("dconf") == std::string::npos;
}

// The client's own folders moved (as a demo or a test does) while the session's settings service writes its own:
// the write lands there, and passes; a service nobody can reach fails it.
TEST(SystemProxyBackends, GnomeThroughTheSessionDconfServiceWithMovedFolders) {
  test::PrivateEnv env;
  env.set("GSETTINGS_BACKEND", "dconf");
  env.set("XDG_RUNTIME_DIR", env.root().string());
  ASSERT_TRUE(dconf_present()) << "set-up: no dconf settings back end (dconf-gsettings-backend, dconf-service)";
  // The order of the next steps is the point of the test. The bus has to start while
  // XDG_CONFIG_HOME names session-config, and only then does the variable move to the client's
  // folder, so the service and the client disagree about where the database is.
  const fs::path session_config = env.root() / "session-config";
  env.set("XDG_CONFIG_HOME", session_config.string());
  PrivateSessionBus bus(env);
  ASSERT_TRUE(bus.up()) << "set-up: no dbus-daemon";
  env.set("XDG_CONFIG_HOME", env.config_home().string());

  ASSERT_TRUE(gnome_proxy_backend()->apply(enabled_setting()).ok());
  // A dconf client reads the database file itself, from its own XDG_CONFIG_HOME. The value written
  // by the service is therefore visible only to a reader that is given the session's folder.
  auto read = run({"env", "XDG_CONFIG_HOME=" + session_config.string(), "gsettings", "get", "org.gnome.system.proxy",
                   "mode"}, 10s);
  ASSERT_TRUE(read && read->status.success());
  EXPECT_EQ(read->out, "'manual'");
  // Nothing may have been written to the client's own folder, or the check above would not prove
  // which side did the write.
  EXPECT_FALSE(fs::exists(env.config_home() / "dconf"));

  // No socket exists at this address, so the write cannot reach a service, and apply has to report
  // that the value was not kept.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  auto refused = gnome_proxy_backend()->apply(ProxySetting{});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("did not keep the change"), std::string::npos) << refused.error().text;
}

// A kwriteconfig stand-in that records its arguments, one call per line.
TEST(SystemProxyBackends, KdeWritesKioslavercKeysSwitchLast) {
  test::PrivateEnv env;
  const fs::path tool = env.root() / "kwriteconfig5";
  const fs::path calls = env.root() / "calls.txt";
  // The arguments are joined with blanks, so the group name, which is one argument, appears as two
  // words in the recorded line.
  std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\n";
  fs::permissions(tool, fs::perms(0755));
  auto kde = kde_proxy_backend(tool.string());
  ASSERT_TRUE(kde->apply(enabled_setting()).ok());
  const std::string prefix = "--file kioslaverc --group Proxy Settings --key ";
  // ProxyType comes last so that the servers and the exceptions are already in place when the
  // proxy is switched on. The calls are compared as one text, which checks their order as well as
  // their values.
  EXPECT_EQ(read_text(calls), prefix + "httpProxy http://127.0.0.1 7897\n" + prefix +
                                  "httpsProxy http://127.0.0.1 7897\n" + prefix + "socksProxy socks://127.0.0.1 7897\n" +
                                  prefix + "NoProxyFor localhost,127.0.0.0/8,192.168.0.0/16,10.0.0.0/8,172.16.0.0/16\n" +
                                  prefix + "ReversedException false\n" + prefix + "ProxyType 1\n");
  fs::remove(calls);
  // The record is cleared first, so the next comparison shows that switching off writes the one
  // key and leaves the others alone.
  ASSERT_TRUE(kde->apply(ProxySetting{}).ok());
  EXPECT_EQ(read_text(calls), prefix + "ProxyType 0\n");

  // A tool that starts but exits with an error must fail the apply.
  std::ofstream(tool) << "#!/bin/sh\nexit 3\n";
  EXPECT_FALSE(kde->apply(ProxySetting{}).ok());
}

// kwriteconfig / kreadconfig stand-ins keeping one file per key.
TEST(SystemProxyBackends, KdeReadsItsKeysAndRestoresThemSwitchLast) {
  test::PrivateEnv env;
  const fs::path keys = env.root() / "keys";
  fs::create_directories(keys);
  const fs::path writer = env.root() / "kwriteconfig5";
  const fs::path reader = env.root() / "kreadconfig5";
  // The positions follow the call form --file F --group G --key K V: the key is the sixth argument
  // and the value the seventh. Each call also adds its key to the order file, which later shows
  // what was written last.
  std::ofstream(writer) << "#!/bin/sh\nprintf '%s' \"$7\" > '" << keys.string() << "'/\"$6\"\necho \"$6\" >> '"
                        << (env.root() / "order").string() << "'\n";
  // An unset key prints nothing and still exits with 0, so it reads as an empty string and not as
  // a failure. NoProxyFor is left unset to cover this.
  std::ofstream(reader) << "#!/bin/sh\ncat '" << keys.string() << "'/\"$6\" 2>/dev/null\nexit 0\n";
  fs::permissions(writer, fs::perms(0755));
  fs::permissions(reader, fs::perms(0755));
  std::ofstream(keys / "httpProxy") << "http://corp 3128";
  std::ofstream(keys / "ProxyType") << "1";
  std::ofstream(keys / "ReversedException") << "true";

  EXPECT_FALSE(kde_proxy_backend(writer.string())->read().has_value());  // nothing to read with
  auto kde = kde_proxy_backend(writer.string(), reader.string());
  auto users = kde->read();
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ((*users)["httpProxy"], "http://corp 3128");
  EXPECT_EQ((*users)["ProxyType"], "1");
  EXPECT_EQ((*users)["NoProxyFor"], "");
  EXPECT_EQ((*users)["ReversedException"], "true");
  ASSERT_TRUE(kde->apply(enabled_setting()).ok());
  EXPECT_EQ(read_text(keys / "httpProxy"), "http://127.0.0.1 7897");
  // Reversed, the bypass list would be the only hosts sent through the client.
  EXPECT_EQ(read_text(keys / "ReversedException"), "false");
  // Clears the keys recorded by apply, so that the last line can only come from restore.
  fs::remove(env.root() / "order");
  ASSERT_TRUE(kde->restore(*users).ok());
  EXPECT_EQ(kde->read(), users);
  EXPECT_TRUE(read_text(env.root() / "order").ends_with("ProxyType\n"));
  // A record from before the key was read restores the rest.
  auto older = *users;
  older.erase("ReversedException");
  EXPECT_TRUE(kde->restore(older).ok());
}

// What each back end says a write leaves is what reading it back gives: a run that ends half-way is judged by it.
TEST(SystemProxyBackends, WhatAWriteLeavesIsWhatIsReadBack) {
  test::PrivateEnv env;
  env.set("GSETTINGS_BACKEND", "keyfile");
  ASSERT_EQ(test::missing_desktop_tools(), "");
  ProxyBackendListForTest backends;
  backends.push_back(file_proxy_backend(env.root() / "proxy.json"));
  backends.push_back(gnome_proxy_backend());
  backends.push_back(kde_proxy_backend("kwriteconfig5", "kreadconfig5"));
  // The three back ends go through the same steps, so a new one added to the list is held to the
  // same rules.
  for (const auto& backend : backends) {
    ASSERT_TRUE(backend->readable()) << backend->name();
    ASSERT_TRUE(backend->apply(enabled_setting()).ok()) << backend->name();
    const auto after = backend->read();
    ASSERT_TRUE(after.has_value()) << backend->name();
    // The planned result is worked out from the setting and the read one comes from the store.
    // They must match in form too, such as quotes and converted bypass entries, or a finished
    // write would look like an unfinished one.
    EXPECT_EQ(after, backend->planned(enabled_setting())) << backend->name();
    std::vector<std::string> names;
    for (const auto& key : backend->snapshot_keys()) names.push_back(key.name);
    std::vector<std::string> read_names;
    for (const auto& [key, value] : after->items()) read_names.push_back(key);
    // Only the declared names need sorting: a JSON object iterates in key order, so the names read
    // back are sorted already. Comparing the full lists catches a missing key as well as an extra
    // one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, read_names) << backend->name();
    // Where nothing is set, nothing is proxied.
    EXPECT_TRUE(backend->proxies(backend->blank()).empty()) << backend->name();
  }
}

// The real KDE tools on a private config folder: the user's company proxy is read, written over and put back.
TEST(SystemProxyBackends, KdeWithItsOwnTools) {
  test::PrivateEnv env;
  ASSERT_EQ(test::missing_desktop_tools(), "");
  // The values are set with the KDE tools and not through the back end, so the snapshot is checked
  // against something the back end did not write itself.
  for (const auto& [key, value] : {std::pair{"httpProxy", "http://corp-proxy.example 3128"},
                                   std::pair{"NoProxyFor", "corp.local,.intra.example"}, std::pair{"ProxyType", "1"}}) {
    ASSERT_TRUE(test::kde_user_set(key, value));
  }
  EXPECT_TRUE(fs::exists(env.config_home() / "kioslaverc"));
  auto kde = kde_proxy_backend("kwriteconfig5", "kreadconfig5");
  const auto users = kde->read();
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ((*users)["httpProxy"], "http://corp-proxy.example 3128");
  EXPECT_EQ((*users)["socksProxy"], "");
  EXPECT_EQ(kde->list_entries("NoProxyFor", (*users)["NoProxyFor"]), (std::vector<std::string>{"corp.local", ".intra.example"}));
  ASSERT_TRUE(kde->apply(enabled_setting()).ok());
  EXPECT_EQ(test::kde_user_get("httpProxy"), "http://127.0.0.1 7897");
  ASSERT_TRUE(kde->restore(*users).ok());
  EXPECT_EQ(kde->read(), users);
  EXPECT_EQ(test::kde_user_get("NoProxyFor"), "corp.local,.intra.example");
}

// None of these paths exist: turning a list into text and back needs neither the store nor a tool.
TEST(SystemProxyBackends, ExceptionListsInEachBackEndsForm) {
  auto file = file_proxy_backend("/nonexistent/proxy.json");
  auto gnome = gnome_proxy_backend("/nonexistent/gsettings");
  auto kde = kde_proxy_backend("/nonexistent/kwriteconfig5");
  using List = std::vector<std::string>;
  const struct {
    const ProxyBackend& backend;
    const char* key;
    nlohmann::json text;
    List entries;
  } cases[] = {
      {*file, "proxy_bypass", "corp.local;intranet.example", {"corp.local", "intranet.example"}},
      {*file, "proxy_bypass", "", {}},
      {*gnome, "ignore-hosts", "['corp.local', '10.0.0.0/8']", {"corp.local", "10.0.0.0/8"}},
      {*gnome, "ignore-hosts", "@as []", {}},
      {*gnome, "ignore-hosts", "['it\\'s']", {"it's"}},
      {*kde, "NoProxyFor", "corp.local,.intra.example", {"corp.local", ".intra.example"}},
      {*kde, "NoProxyFor", "", {}},
  };
  // Each case is checked in both directions, so an entry survives being read and written again.
  // The empty GNOME list is written with its type, @as [], because a bare [] does not say what it
  // holds, and the quote in it's is escaped inside the quoted string.
  for (const auto& c : cases) {
    EXPECT_EQ(c.backend.list_entries(c.key, c.text), c.entries) << c.text;
    EXPECT_EQ(c.backend.list_value(c.key, c.entries), c.text) << c.text;
  }
  // Blanks around KDE's entries are not part of them.
  EXPECT_EQ(kde->list_entries("NoProxyFor", "a, b ,c"), (List{"a", "b", "c"}));
}

// Where a snapshot sends traffic, per back end: nowhere while its switch is off.
TEST(SystemProxyBackends, EachBackEndSaysWhereASnapshotPointsAt) {
  using A = ProxyAddress;
  auto file = file_proxy_backend("/nonexistent/proxy.json");
  auto gnome = gnome_proxy_backend("/nonexistent/gsettings");
  auto kde = kde_proxy_backend("/nonexistent/kwriteconfig5");
  const nlohmann::json gnome_on = {{"mode", "'manual'"},  {"http.host", "'127.0.0.1'"}, {"http.port", "7890"},
                                   {"https.host", "''"},   {"https.port", "0"},          {"socks.host", "'::1'"},
                                   {"socks.port", "7891"}, {"ignore-hosts", "[]"}};
  auto gnome_off = gnome_on;
  gnome_off["mode"] = "'none'";
  // A single server gives one address and a per-scheme list gives one for each scheme. KDE values
  // are accepted with a blank or a colon before the port and with a slash at the end. With the
  // switch off the servers are still in the snapshot, but the result is empty.
  const struct {
    const char* name;
    const ProxyBackend& backend;
    nlohmann::json snapshot;
    std::vector<A> expected;
  } cases[] = {
      {"file store on", *file, {{"flags", {kFlagDirect, kFlagProxy}}, {"proxy_server", "127.0.0.1:7890"}}, {{"127.0.0.1", 7890}}},
      {"file store per scheme", *file,
       {{"flags", {kFlagDirect, kFlagProxy}}, {"proxy_server", "http=corp:3128;https=corp:3129"}},
       {{"corp", 3128}, {"corp", 3129}}},
      {"file store off", *file, {{"flags", {kFlagDirect}}, {"proxy_server", "127.0.0.1:7890"}}, {}},
      {"file store empty", *file, {{"flags", nullptr}, {"proxy_server", nullptr}}, {}},
      {"GNOME manual", *gnome, gnome_on, {{"127.0.0.1", 7890}, {"::1", 7891}}},
      {"GNOME none", *gnome, gnome_off, {}},
      {"KDE manual", *kde,
       {{"ProxyType", "1"}, {"httpProxy", "http://127.0.0.1 7890"}, {"httpsProxy", "http://corp:3128/"},
        {"socksProxy", ""}},
       {{"127.0.0.1", 7890}, {"corp", 3128}}},
      {"KDE off", *kde, {{"ProxyType", "0"}, {"httpProxy", "http://127.0.0.1 7890"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.backend.proxies(c.snapshot), c.expected) << c.name;
}

// A full disk is named as the system names it, in the store's own failure.
TEST(SystemProxyBackends, AFullDiskNamesItsCause) {
  test::PrivateEnv env;
  const fs::path dir = env.root() / "full";
  fs::create_directories(dir);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The mount is made in a child process, so the test process keeps its own view of the
  // filesystem, and the small disk goes away with the namespace when the child exits. The outcome
  // comes back through the pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A small filesystem of our own in a user and mount namespace, filled before the write.
    ::close(report[0]);
    // Reports one text and ends the child, so nothing after a call to it runs. _exit skips
    // destructors and exit handlers, which belong to the parent's copy of the test, PrivateEnv's
    // clean-up included.
    auto say = [&](const std::string& text) {
      [[maybe_unused]] auto n = ::write(report[1], text.data(), text.size());
      ::_exit(0);
    };
    // The ids are read before unshare: in a new user namespace they show as the overflow id until
    // the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Root needs no user namespace for a mount namespace of its own, and where user namespaces are off has none.
    if (::geteuid() == 0) {
      if (::unshare(CLONE_NEWNS) != 0) say("set-up: no mount namespace");
    } else {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) say("set-up: no user namespace (run as root, or allow them)");
      // An unprivileged process may write gid_map only after setgroups is denied, so this line has
      // to come first. Each map then covers a single id: for user 1000 the line is 0 1000 1, which
      // makes that user root inside the namespace.
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Mounts stay private to the namespace, whatever the host shares.
    (void)::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("none", dir.c_str(), "tmpfs", 0, "size=64k") != 0) say("set-up: no tmpfs mount");
    {
      // The loop offers 64 blocks of 4096 bytes, 256 KiB for a disk of 64 KiB, and stops once the
      // stream fails. The inner scope closes the file before the store is tried.
      std::ofstream fill(dir / "fill", std::ios::binary);
      const std::string block(4096, 'x');
      for (int i = 0; i < 64 && fill; ++i) fill << block;
    }
    auto store = file_proxy_backend(dir / "proxy.json");
    auto applied = store->apply(enabled_setting());
    // The cause goes on the first line and the full text after it, which is how the parent tells
    // them apart. A write that succeeds sends a word that fails the checks below.
    say(applied.ok() ? std::string("written") : applied.error().cause + "\n" + applied.error().text);
  }
  ::close(report[1]);
  std::string said;
  char buf[512];
  // The read returns 0 only when no write end is open any more. That is why the parent closes its
  // own first; the child's closes when it exits.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A machine that cannot provide the namespace or the mount fails here with the reason, so it is
  // not mistaken for a wrong error text from the store.
  ASSERT_FALSE(said.starts_with("set-up: ")) << said;
  EXPECT_TRUE(said.starts_with("No space left on device (os error 28)\n")) << said;
  EXPECT_NE(said.find("cannot write " + (dir / "proxy.json").string()), std::string::npos) << said;
}

TEST(SystemProxyBackends, SelectionFollowsTheSettings) {
  test::PrivateEnv env;
  // The value none leaves out the desktop back ends, whatever is installed, so the list depends on
  // the store variable alone: empty while it is unset, one file store once it names a path. The
  // variables take effect at the next call.
  env.set(kProxyDesktopsVariable, "none");
  env.set(kProxyStoreVariable, std::nullopt);
  EXPECT_TRUE(available_proxy_backends().empty());
  env.set(kProxyStoreVariable, (env.root() / "p.json").string());
  auto backends = available_proxy_backends();
  ASSERT_EQ(backends.size(), 1u);
  EXPECT_EQ(backends[0]->name(), "file store");
}

}  // namespace
}  // namespace tv::platform
