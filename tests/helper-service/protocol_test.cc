/*
 * Hands requests straight to reply_to, without a socket, so the caller's uid is just an argument
 * and several users can be played in one process. The fixture's `slot` carries the running core
 * from one request to the next. Tests that start a core check its process by the pid in the STATUS
 * reply.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "protocol_cases.h"
#include "utils/base64.h"

namespace tv::service {
namespace {

using test::CoreFixture;

class Protocol : public CoreFixture {
 protected:
  std::string reply(std::string_view request, uid_t uid = 0) { return reply_to(request, Caller{uid, 1}, slot); }
  std::string start_request(std::string_view config, std::string_view core) {
    return "START|" + base64_encode(config) + "|" + base64_encode(core);
  }
};

TEST_F(Protocol, AnswersEveryReplyText) {
  const std::string config = config_path.string(), core = core_path.string();
  auto cases = tv::test::protocol_reply_cases(config, core);
  // The reply names the resolved path, so this row needs a system where /bin leads to /usr/bin.
  cases.push_back({start_request(config, "/bin/sleep"),
                   "ERR|Core binary is outside the installation folder: /usr/bin/sleep"});
  for (const auto& c : cases) EXPECT_EQ(reply(c.request), c.reply) << c.request;
  EXPECT_EQ(slot.status(), "Stopped");  // no refused request ran anything
}

TEST_F(Protocol, StartStatusStopRoundTrip) {
  // A fourth field is ignored.
  EXPECT_EQ(reply(start_request(config_path.string(), core_path.string()) + "|ignored"), "OK|Started");
  const std::string status = reply("STATUS");
  ASSERT_TRUE(status.starts_with("OK|Running|"));
  // Dropping the three characters "OK|" leaves the slot's own status text, such as "Running|42".
  const pid_t pid = pid_of(status.substr(3));
  EXPECT_TRUE(process_exists(pid));
  EXPECT_EQ(reply("STOP"), "OK|Stopped");
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(reply("STATUS"), "OK|Stopped");
  EXPECT_EQ(reply("STOP"), "OK|Stopped");
}

TEST_F(Protocol, AForeignConfigurationIsRefusedForAnOrdinaryCaller) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  // The file now belongs to neither the caller 4343 nor root.
  ASSERT_EQ(::chown(config_path.c_str(), 4242, 4242), 0);
  EXPECT_EQ(reply(start_request(config_path.string(), core_path.string()), 4343),
            "ERR|Config file is not owned by the caller: " + config_path.string());
  EXPECT_EQ(reply("STATUS"), "OK|Stopped");
}

TEST_F(Protocol, AnotherUserCannotStopTheCoreButSeesItsStatus) {
  // Any uid different from this one will do, since no process has to run under it: 1000 gives
  // 1001, and root takes 4343.
  const uid_t me = ::geteuid(), other = me == 0 ? 4343 : me + 1;
  ASSERT_EQ(reply(start_request(config_path.string(), core_path.string()), me), "OK|Started");
  const std::string status = reply("STATUS", other);
  ASSERT_TRUE(status.starts_with("OK|Running|"));
  EXPECT_EQ(reply("STOP", other), "ERR|The running core was started by another user");
  EXPECT_TRUE(process_exists(pid_of(status.substr(3))));
  EXPECT_EQ(reply("STOP", me), "OK|Stopped");
  // The refused STOP is still logged under the uid of the user who sent it.
  EXPECT_NE(log().find("[IPC] Received request from uid " + std::to_string(other) + ": STOP\n"), std::string::npos);
}

}  // namespace
}  // namespace tv::service
