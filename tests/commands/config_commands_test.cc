/*
 * Runs the config commands through a real dispatcher against files in a test app directory and a
 * local HTTP server that plays the core's controller. A test writes sub.yaml, custom_rules.json or
 * runtime.yaml, calls a command by name, then checks the reply, the files left behind and the
 * number of forced reloads. Rule queries and reloads go through the process-wide core manager, so
 * the fixture resets it before and after each test. Tests that need a controller call
 * serve_controller() first; the others point the manager at a closed port or stay with the files.
 */
#include "commands/config_commands.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/reply_text.h"
#include "core/core_manager.h"
#include "state/app_env.h"
#include "support/http_test_server.h"
#include "utils/files.h"

namespace tv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ConfigCommands : public ::testing::Test {
 protected:
  // The core manager outlives each test, so its address and running state are cleared here in case
  // an earlier test left them set. The app directory is created now because write() and the
  // commands put files straight into it.
  ConfigCommands() : dispatcher_(state_) {
    register_config_commands(dispatcher_);
    core::core_manager().reset_for_tests();
    fs::create_directories(env_.app_dir());
  }
  // The body runs before the members are destroyed, so the manager lets go of the controller while
  // server_ still exists.
  ~ConfigCommands() override { core::core_manager().reset_for_tests(); }

  app::Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call_sync(name, std::move(args), app_);
  }
  // Parses the reply into plain json, which sorts keys, so comparisons ignore key order; use
  // text() where order matters. A failed command records a test failure and gives null, so the
  // test goes on.
  json ok(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? json::parse(app::json_text_of(*reply)) : json();
  }
  // The reply as the page receives it (the text the hosts send), so key order counts.
  std::string text(const std::string& name) {
    auto reply = call(name);
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? app::json_text_of(*reply) : std::string();
  }
  // Returns the error text, or an empty string when the command unexpectedly succeeds. That is why
  // a test that does not care about the wording can compare with "".
  std::string failure(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_FALSE(reply) << name << " answered " << (reply ? reply->dump() : "");
    return reply ? std::string() : reply.error();
  }
  // ASSERT leaves only this helper, not the calling test, and needs a function that returns void.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_file_atomic(env_.app_dir() / name, text, 0600).ok());
  }
  std::string read(const std::string& name) { return read_file(env_.app_dir() / name).value_or("<none>"); }

  // A controller stand-in that serves /rules and counts forced reloads of runtime.yaml.
  void serve_controller(const std::string& rules_body) {
    // The body is captured by value because the handler runs long after this function has
    // returned.
    server_.server().Get("/rules", [rules_body](const httplib::Request&, httplib::Response& res) {
      res.set_content(rules_body, "application/json");
    });
    server_.server().Put("/configs", [this](const httplib::Request& req, httplib::Response& res) {
      // Only a forced reload that names this test's own runtime.yaml counts. Other PUTs still get
      // 204, so a wrong path or a missing force flag shows as a counter that did not move.
      if (req.get_param_value("force") == "true" && json::parse(req.body)["path"] == (env_.app_dir() / "runtime.yaml").string()) {
        ++reloads_;
      }
      res.status = 204;
    });
    server_.start();
    core::core_manager().set_api(server_.url(), std::nullopt);
  }

  // Members are built in this order and destroyed in reverse: the environment comes before the
  // state, and the state before the dispatcher that is built on it.
  test::AppEnv env_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<app::AppHandle> app_ = std::make_shared<test::QuietAppHandle>();
  test::HttpTestServer server_;
  // Atomic because the server's threads add to it while the test thread reads it.
  std::atomic<int> reloads_{0};
};

TEST_F(ConfigCommands, CustomRulesAnswerFromTheFile) {
  // The expected json is wrapped in parentheses because the macro would split it at its commas.
  // Empty lists are spelled json::array(), as {} does not make one.
  EXPECT_EQ(ok("get_custom_rules"), (json{{"prepend", json::array()}, {"append", json::array()}, {"delete", json::array()}}));
  write("custom_rules.json", R"({"prepend": ["P"], "append": ["A"]})");
  EXPECT_EQ(ok("get_custom_rules"), (json{{"prepend", {"P"}}, {"append", {"A"}}, {"delete", json::array()}}));
  write("custom_rules.json", R"({"prepend": ["P"]})");
  // A missing delete list reads as empty, but a missing append list is an error. Column 18 is the
  // closing brace of the 18-character text, where the parser learns that the field is absent.
  EXPECT_EQ(failure("get_custom_rules"), "Failed to parse custom rules: missing field `append` at line 1 column 18");
}

TEST_F(ConfigCommands, SaveWithoutASubscriptionStoresTheRulesThenFails) {
  EXPECT_EQ(failure("save_custom_rules", {{"rules", {{"prepend", {"P"}}, {"append", json::array()}}}}),
            "Subscription config not found");
  // The rules stay on disk although the command failed. The file is indented by two spaces, keeps
  // the order prepend, append, delete, and gains the delete list that the argument left out.
  EXPECT_EQ(read("custom_rules.json"), "{\n  \"prepend\": [\n    \"P\"\n  ],\n  \"append\": [],\n  \"delete\": []\n}");
}

TEST_F(ConfigCommands, BadRulesArgumentFailsBeforeAnythingIsWritten) {
  // The number 1 is no rule text, so the argument is refused while it is being read.
  EXPECT_NE(failure("save_custom_rules", {{"rules", {{"prepend", {1}}, {"append", json::array()}}}}), "");
  EXPECT_EQ(read("custom_rules.json"), "<none>");
}

TEST_F(ConfigCommands, SaveAndResetRegenerateAndReloadARunningCore) {
  serve_controller("{\"rules\": []}");
  EXPECT_EQ(text("get_rules"), "[]");
  write("sub.yaml", "rules:\n  - MATCH,DIRECT\n");
  // Stopped core: regenerate only.
  EXPECT_EQ(ok("save_custom_rules", {{"rules", {{"prepend", {"P"}}, {"append", json::array()}}}}), json(nullptr));
  // Prepended rules come before the subscription's own.
  EXPECT_NE(read("runtime.yaml").find("- P\n- MATCH,DIRECT\n"), std::string::npos);
  EXPECT_EQ(reloads_, 0);
  // From here the manager takes the core as running, so the next change must also reload it.
  core::core_manager().note_service_started();
  EXPECT_EQ(ok("reset_custom_rules"), json(nullptr));
  EXPECT_EQ(read("custom_rules.json"), "<none>");
  EXPECT_EQ(read("runtime.yaml").find("- P\n"), std::string::npos);
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(ok("reset_custom_rules"), json(nullptr));  // no file is no failure
  // A reset with no file to delete still regenerates and reloads, hence 2 and not 1.
  EXPECT_EQ(reloads_, 2);
}

TEST_F(ConfigCommands, AReloadThatCannotReachTheCoreFails) {
  write("sub.yaml", "mode: rule\n");
  core::core_manager().set_api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  core::core_manager().note_service_started();
  const std::string text = failure("save_custom_rules", {{"rules", {{"prepend", json::array()}, {"append", json::array()}}}});
  EXPECT_TRUE(text.starts_with("Failed to reload config: ")) << text;
  // The runtime file is written before the reload is tried, so it exists even though the core
  // could not be reached.
  EXPECT_NE(read("runtime.yaml"), "<none>");
}

TEST_F(ConfigCommands, CurrentConfigInfoLooksAtTheFiles) {
  const std::string dir = env_.app_dir().string();
  EXPECT_EQ(ok("get_current_config_info"),
            (json{{"activeConfig", "none"}, {"usingRuntime", false}, {"hasSubscription", false}, {"hasCustomRules", false}}));
  write("sub.yaml", "mode: rule\n");
  // A directory under that name is enough for hasCustomRules: the command checks that the path
  // exists and does not read it.
  fs::create_directories(env_.app_dir() / "custom_rules.json");
  EXPECT_EQ(ok("get_current_config_info"), (json{{"activeConfig", dir + "/sub.yaml"},
                                                 {"usingRuntime", false},
                                                 {"hasSubscription", true},
                                                 {"hasCustomRules", true}}));
  // Once runtime.yaml exists it is the active config, ahead of sub.yaml, which is still there.
  write("runtime.yaml", "mode: rule\n");
  EXPECT_EQ(ok("get_current_config_info")["activeConfig"], dir + "/runtime.yaml");
}

TEST_F(ConfigCommands, RuleCommandsAskTheController) {
  serve_controller(R"({"rules": [
    {"type": "Domain", "payload": "a.com", "proxy": "DIRECT", "size": -1},
    {"type": "domain", "payload": "b.com", "proxy": "P"},
    {"type": "Domain", "payload": "c.com", "proxy": "P", "extra": 1}]})");
  const json rules = ok("get_rules");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0], (json{{"type", "Domain"}, {"payload", "a.com"}, {"proxy", "DIRECT"}, {"size", -1}}));
  // A rule sent without a size still carries the key, with null as its value.
  EXPECT_TRUE(rules[1]["size"].is_null());
  // Types are counted by exact spelling, so "Domain" gives 2 and "domain" gives 1, 3 in total.
  EXPECT_EQ(ok("get_rule_stats"), (json{{"total", 3}, {"byType", {{"Domain", 2}, {"domain", 1}}}}));
}

TEST_F(ConfigCommands, RepliesKeepTheirRecordKeyOrder) {
  serve_controller(R"({"rules": [
    {"type": "Match", "payload": "", "proxy": "P", "size": -1},
    {"type": "Domain", "payload": "a.com", "proxy": "DIRECT"}]})");
  // The file lists its keys in reverse, so the reply's order must come from the record and not
  // from the file. In the rule counts, Match before Domain likewise rules out alphabetical
  // sorting.
  write("custom_rules.json", R"({"delete": ["D"], "append": ["A"], "prepend": ["P"]})");
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"get_custom_rules", R"({"prepend":["P"],"append":["A"],"delete":["D"]})"},
      {"get_current_config_info",
       R"({"activeConfig":"none","usingRuntime":false,"hasSubscription":false,"hasCustomRules":true})"},
      {"get_rules",
       R"([{"type":"Match","payload":"","proxy":"P","size":-1},)"
       R"({"type":"Domain","payload":"a.com","proxy":"DIRECT","size":null}])"},
      {"get_rule_stats", R"({"total":2,"byType":{"Match":1,"Domain":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.command), c.reply) << c.command;
}

// The rules reply is written from the records as text: the library's compact dump of the same records, byte for
// byte, whatever the texts hold.
TEST_F(ConfigCommands, RulesReplyTextIsTheLibrarysDump) {
  // In a raw string the backslash escapes reach the JSON parser untouched. The texts cover
  // non-ASCII letters, quotes, control characters and a surrogate pair; the sizes cover both ends
  // of the 32-bit range, zero and null.
  const std::string body = R"({"rules": [
    {"type": "DomainSuffix", "payload": "\u9999\u6e2f.example", "proxy": "节点 \"A\"", "size": 2147483647},
    {"type": "Domain", "payload": "tab\there\\back/slash", "proxy": "\u0001ctl", "size": -2147483648},
    {"type": "Match", "payload": "", "proxy": "DIRECT", "size": null},
    {"type": "GeoIP", "payload": "emoji \ud83d\ude00", "proxy": "\u007f", "size": 0}]})";
  serve_controller(body);
  const json given = json::parse(body);
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (const auto& rule : given["rules"]) {
    nlohmann::ordered_json item;
    // The keys are copied in reply order into ordered_json, since plain json would put payload
    // first. Reading a missing key from a const json is not allowed, so each rule in the body
    // spells out all four, even a null size.
    for (const char* key : {"type", "payload", "proxy", "size"}) item[key] = rule[key];
    expected.push_back(item);
  }
  EXPECT_EQ(text("get_rules"), expected.dump());
}

TEST_F(ConfigCommands, RuleCommandsFailWithoutACore) {
  core::core_manager().set_api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  EXPECT_NE(failure("get_rules"), "");
  EXPECT_NE(failure("get_rule_stats"), "");
  // This command looks only at files, so it answers without a controller.
  EXPECT_TRUE(call("get_current_config_info"));
}

}  // namespace
}  // namespace tv::commands
