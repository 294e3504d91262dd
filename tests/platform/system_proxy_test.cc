#include "platform/system_proxy.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/private_env.h"
#include "utils/process.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

ProxySetting enabled_setting() {
  ProxySetting setting;
  setting.enabled = true;
  setting.host = "127.0.0.1";
  setting.port = 7897;
  setting.bypass = {"localhost", "127.*", "192.168.*", "10.*", "172.16.*", "<local>"};
  setting.bypass_text = "localhost;127.*;192.168.*;10.*;172.16.*;<local>";
  return setting;
}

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

  ASSERT_TRUE(store->apply(ProxySetting{}).ok());
  auto off = nlohmann::json::parse(read_text(file));
  EXPECT_EQ(off["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  EXPECT_EQ(off["proxy_server"], "127.0.0.1:7897");
  EXPECT_EQ(off["proxy_bypass"], on["proxy_bypass"]);
}

TEST(SystemProxyBackends, GnomeKeysUnderAPrivateKeyfile) {
  test::PrivateEnv env;
  env.set("GSETTINGS_BACKEND", "keyfile");
  if (gsettings_get("org.gnome.system.proxy", "mode") == "<failed>") GTEST_SKIP() << "no GNOME proxy schema";
  auto gnome = gnome_proxy_backend();
  ASSERT_TRUE(gnome->apply(enabled_setting()).ok());
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  for (const char* schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
    EXPECT_EQ(gsettings_get(schema, "host"), "'127.0.0.1'") << schema;
    EXPECT_EQ(gsettings_get(schema, "port"), "7897") << schema;
  }
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "ignore-hosts"),
            "['localhost', '127.0.0.0/8', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/16']");
  EXPECT_TRUE(fs::exists(env.config_home() / "glib-2.0" / "settings" / "keyfile"));

  ASSERT_TRUE(gnome->apply(ProxySetting{}).ok());
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "port"), "7897");
}

TEST(SystemProxyBackends, GnomeBackendThatKeepsNothingFails) {
  test::PrivateEnv env;
  env.set("GSETTINGS_BACKEND", "memory");
  if (gsettings_get("org.gnome.system.proxy", "mode") == "<failed>") GTEST_SKIP() << "no GNOME proxy schema";
  EXPECT_FALSE(gnome_proxy_backend()->apply(enabled_setting()).ok());
  EXPECT_FALSE(gnome_proxy_backend("/nonexistent/gsettings")->apply(enabled_setting()).ok());
}

// A session bus of the test's own, started with the environment of that moment; its dconf service (activated on
// the first write) keeps the XDG_CONFIG_HOME it was started with, as a desktop session's does.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(test::PrivateEnv& env) {
    auto started = run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, 10s);
    if (!started || !started->status.success()) return;
    std::istringstream lines(started->out);
    std::getline(lines, address_);
    lines >> pid_;
    env.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool up() const { return pid_ > 0 && !address_.empty(); }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// The dconf settings back end and its service, which the session bus starts on the first write.
bool dconf_present() {
  if (!fs::exists("/usr/share/dbus-1/services/ca.desrt.dconf.service")) return false;
  auto ran = run({"env", "GSETTINGS_BACKEND=dconf", "gsettings", "get", "org.gnome.system.proxy", "mode"}, 10s);
  return ran && ran->status.success() && ran->err.find("dconf") == std::string::npos;
}

// The client's own folders moved (as a demo or a test does) while the session's settings service writes its own:
// the write lands there, and passes; a service nobody can reach fails it.
TEST(SystemProxyBackends, GnomeThroughTheSessionDconfServiceWithMovedFolders) {
  test::PrivateEnv env;
  env.set("GSETTINGS_BACKEND", "dconf");
  env.set("XDG_RUNTIME_DIR", env.root().string());
  if (!dconf_present()) GTEST_SKIP() << "no dconf settings back end";
  const fs::path session_config = env.root() / "session-config";
  env.set("XDG_CONFIG_HOME", session_config.string());
  PrivateSessionBus bus(env);
  if (!bus.up()) GTEST_SKIP() << "no dbus-daemon";
  env.set("XDG_CONFIG_HOME", env.config_home().string());

  ASSERT_TRUE(gnome_proxy_backend()->apply(enabled_setting()).ok());
  auto read = run({"env", "XDG_CONFIG_HOME=" + session_config.string(), "gsettings", "get", "org.gnome.system.proxy",
                   "mode"}, 10s);
  ASSERT_TRUE(read && read->status.success());
  EXPECT_EQ(read->out, "'manual'");
  EXPECT_FALSE(fs::exists(env.config_home() / "dconf"));

  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  auto refused = gnome_proxy_backend()->apply(ProxySetting{});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("did not keep the change"), std::string::npos) << refused.error();
}

// A kwriteconfig stand-in that records its arguments, one call per line.
TEST(SystemProxyBackends, KdeWritesKioslavercKeysSwitchLast) {
  test::PrivateEnv env;
  const fs::path tool = env.root() / "kwriteconfig5";
  const fs::path calls = env.root() / "calls.txt";
  std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\n";
  fs::permissions(tool, fs::perms(0755));
  auto kde = kde_proxy_backend(tool.string());
  ASSERT_TRUE(kde->apply(enabled_setting()).ok());
  const std::string prefix = "--file kioslaverc --group Proxy Settings --key ";
  EXPECT_EQ(read_text(calls), prefix + "httpProxy http://127.0.0.1 7897\n" + prefix +
                                  "httpsProxy http://127.0.0.1 7897\n" + prefix + "socksProxy socks://127.0.0.1 7897\n" +
                                  prefix + "NoProxyFor localhost,127.0.0.0/8,192.168.0.0/16,10.0.0.0/8,172.16.0.0/16\n" +
                                  prefix + "ProxyType 1\n");
  fs::remove(calls);
  ASSERT_TRUE(kde->apply(ProxySetting{}).ok());
  EXPECT_EQ(read_text(calls), prefix + "ProxyType 0\n");

  std::ofstream(tool) << "#!/bin/sh\nexit 3\n";
  EXPECT_FALSE(kde->apply(ProxySetting{}).ok());
}

TEST(SystemProxyBackends, SelectionFollowsTheSettings) {
  test::PrivateEnv env;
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
