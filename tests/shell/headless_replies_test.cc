// The driver writes a reply made as JSON text into the same line a tree of it would make.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/reply_text.h"
#include "shell/headless_host.h"
#include "support/private_env.h"

namespace tv::shell {
namespace {

// Written without spaces, as the driver prints a tree, so the same text can serve as both input
// and expected output. The non-ASCII name must come through as plain UTF-8 and not as escapes.
constexpr std::string_view kRecord = R"({"countries":[{"code":"HK","name":"香港"}],"totalCount":1})";

TEST(HeadlessReplies, ATextReplyIsTheLineItsTreeWouldBe) {
  test::PrivateEnv env;
  app::AppState state;
  app::Dispatcher dispatcher(state);
  // This reply carries the bytes of the record as they are, while as_tree parses them into a tree
  // that has to be printed again.
  dispatcher.add("as_text", [](app::Call&) -> app::Reply {
    return app::json_text_value(std::vector<std::uint8_t>(kRecord.begin(), kRecord.end()));
  });
  dispatcher.add("as_tree", [](app::Call&) -> app::Reply { return app::ReplyJson::parse(kRecord); });
  dispatcher.add("fails", [](app::Call&) -> app::Reply { return fail(std::string("no luck")); });
  std::ostringstream out;
  auto host = std::make_shared<HeadlessHost>(out);
  // One request per line. The ids are a number and a string because each must be echoed with its
  // own JSON type.
  std::istringstream in(R"({"id":1,"cmd":"as_text"})" "\n" R"({"id":"two","cmd":"as_tree"})" "\n"
                        R"({"id":3,"cmd":"fails"})" "\n");
  // A command that fails is answered on its own line and does not change the result, which is 0
  // once the input ends.
  EXPECT_EQ(host->serve(in, dispatcher), 0);
  const std::string record(kRecord);
  EXPECT_EQ(out.str(), R"({"id":1,"ok":true,"value":)" + record + "}\n" R"({"id":"two","ok":true,"value":)" +
                           record + "}\n" R"({"id":3,"ok":false,"error":"no luck"})" "\n");
}

}  // namespace
}  // namespace tv::shell
