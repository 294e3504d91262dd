/*
 * Checks how a proxy mode is parsed, sent to the core's controller and read back. A loopback
 * server plays the controller: it records each PATCH of /configs and answers with the status and
 * texts held in the fixture, which a test changes before its next call. The core manager is
 * pointed at that server in SetUp and reset in TearDown, since it is shared by the process.
 */
#include "system/proxy_mode.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/core_manager.h"
#include "support/http_test_server.h"

namespace tv::system {
namespace {

class ProxyModeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    core::core_manager().reset_for_tests();
    controller.server().Patch("/configs", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread, so the recorded lists are guarded by the same mutex
      // that the test takes before it reads them.
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
      content_types.push_back(req.get_header_value("Content-Type"));
      res.status = patch_status;
      res.set_content(patch_body, "text/plain");
    });
    controller.server().Get("/configs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(configs_body, "application/json");
    });
    controller.start();
    // Has to follow start, because the address includes the port the server listens on.
    core::core_manager().set_api(controller.url(), std::nullopt);
  }
  void TearDown() override { core::core_manager().reset_for_tests(); }

  test::HttpTestServer controller;
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::vector<std::string> content_types;
  int patch_status = 204;
  std::string patch_body;
  std::string configs_body = R"({"mode":"direct","mixed-port":7890})";
};

TEST(ProxyModeParse, AnyLetterCaseNoTrimming) {
  // Only letter case is forgiven. Spaces, longer words, empty text and extra bytes in front are
  // all refused.
  const std::pair<const char*, std::optional<ProxyMode>> cases[] = {
      {"rule", ProxyMode::Rule},     {"GLOBAL", ProxyMode::Global}, {"Direct", ProxyMode::Direct},
      {"rules", std::nullopt},       {"", std::nullopt},            {" rule", std::nullopt},
      {"\xC4\xB0rule", std::nullopt},
  };
  for (const auto& [text, mode] : cases) {
    auto parsed = parse_proxy_mode(text);
    if (mode) {
      EXPECT_EQ(parsed.value(), *mode) << text;
    } else {
      // The message repeats the text exactly as given, including a leading space.
      EXPECT_EQ(parsed.error(), std::string("Invalid proxy mode: ") + text);
    }
  }
}

TEST_F(ProxyModeCommands, SetSendsTheTextAsGiven) {
  ASSERT_TRUE(set_proxy_mode("global").ok());
  ASSERT_TRUE(set_proxy_mode("GLOBAL").ok());
  EXPECT_EQ(set_proxy_mode("rules").error(), "Invalid proxy mode: rules");
  EXPECT_EQ(set_proxy_mode(" rule").error(), "Invalid proxy mode:  rule");
  std::lock_guard lock(mutex);
  // Four calls but two bodies: refused texts never reach the controller. An accepted one is sent
  // in its own spelling, so "GLOBAL" is not turned into small letters.
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"mode":"global"})", R"({"mode":"GLOBAL"})"}));
  EXPECT_EQ(content_types[0], "application/json");
}

TEST_F(ProxyModeCommands, RefusedPatchCarriesTheBody) {
  patch_status = 400;
  patch_body = "bad mode";
  // The error is built from the response body alone; the status code does not appear in it, and an
  // empty body leaves just the prefix.
  EXPECT_EQ(set_proxy_mode("rule").error(), "config: bad mode");
  patch_status = 500;
  patch_body = "";
  EXPECT_EQ(set_proxy_mode("rule").error(), "config: ");
}

TEST_F(ProxyModeCommands, GetReadsTheControllersMode) {
  EXPECT_EQ(get_proxy_mode().value(), "direct");
  // Without a "mode" key the answer is "rule" instead of an error.
  configs_body = R"({"mixed-port":7890})";
  EXPECT_EQ(get_proxy_mode().value(), "rule");
  // Nothing listens on this port, which separates an unreachable controller from one that answers
  // without a mode.
  core::core_manager().set_api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  EXPECT_FALSE(get_proxy_mode().ok());
  EXPECT_FALSE(set_proxy_mode("rule").ok());
}

TEST(ProxyModeAndroid, AlwaysFailsHere) {
  EXPECT_EQ(set_proxy_mode_android("direct").error(), "set_proxy_mode_android 仅支持 Android");
  // The mode is checked before the platform, so a wrong text gets the parse error and not the one
  // about the platform.
  EXPECT_EQ(set_proxy_mode_android("foo").error(), "Invalid proxy mode: foo");
}

}  // namespace
}  // namespace tv::system
