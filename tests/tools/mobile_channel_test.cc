#include <gtest/gtest.h>

#include "support/cli_driver.h"
#include "support/private_env.h"

namespace tv {
namespace {

// The driver program routes "plugin:vpn|<name>" to the plugin under either form of the name, and the
// mobile commands through the ordinary command table.
TEST(MobileChannel, PluginAndMobileCommandsThroughTheDriver) {
  test::PrivateEnv env;
  const auto run = test::run_cli(
      {
          R"({"id":1,"cmd":"plugin:vpn|startVpn","args":{}})",
          R"({"id":2,"cmd":"plugin:vpn|get_platform_info","args":{}})",
          R"({"id":3,"cmd":"plugin:vpn|getProxiesInfo"})",
          R"({"id":4,"cmd":"plugin:vpn|no_such_command","args":{}})",
          R"({"id":5,"cmd":"plugin:vpn|testNodeDelay","args":{"timeout":1}})",
          R"({"id":6,"cmd":"get_mobile_platform_info","args":{}})",
          R"({"id":7,"cmd":"start_vpn_service","args":{}})",
      },
      env.variables());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const char* expected[] = {
      R"({"id":1,"ok":false,"error":"E2002: VPN service only available on Android"})",
      R"({"id":2,"ok":true,"value":{"isTablet":false,"isTv":false,"osName":"linux","osVersion":"unknown","platformType":"desktop"}})",
      R"({"id":3,"ok":true,"value":{"proxies":"[]"}})",
      R"({"id":4,"ok":false,"error":"Command no_such_command not found"})",
      R"({"id":5,"ok":false,"error":"invalid args `name` for command `test_node_delay`: command test_node_delay missing required key name"})",
      R"({"id":6,"ok":true,"value":{"platform":"desktop","osName":"linux","osVersion":"","deviceModel":null,"manufacturer":null,"isTablet":false,"isTv":false,"sdkVersion":null,"supportsVpn":false,"supportsPerAppProxy":false,"supportsOnDemand":false}})",
      R"({"id":7,"ok":false,"error":"VPN service is only available on mobile platforms"})",
  };
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), std::size(expected)) << run.raw_out;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Parsed back with sorted keys, so compare the raw lines for the key order.
    EXPECT_NE(run.raw_out.find(expected[i]), std::string::npos) << expected[i] << "\n" << run.raw_out;
  }
}

}  // namespace
}  // namespace tv
