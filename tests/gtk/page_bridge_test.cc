#include "shell/gtk/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/reply_store.h"
#include "shell/reply_tag.h"

namespace tv::shell::gtk {
namespace {

constexpr const char* kToken = "0123456789abcdef";

// A JavaScript context standing in for the page's top frame: a message handler that keeps what it is sent
// and answers with `reply`, and a fetch that hands out the kept reply.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    run(R"JS(
      var window = this;
      var sent = [];
      var reply = '';
      function Handler() {}
      // `reply` is the answer's text, or a function of the message sent that gives it.
      Handler.prototype.postMessage = function (message) {
        sent.push(message);
        const text = typeof reply === "function" ? reply(JSON.parse(message)) : reply;
        return text === null ? Promise.reject("refused") : Promise.resolve(text);
      };
      window.webkit = {messageHandlers: {ipc: new Handler()}};
      var fetched = [];
      window.fetch = (path) => { fetched.push(path); return Promise.resolve({ok: true, text: async () => '[1,2]'}); };
    )JS");
    run(page_bridge_script(kToken));
  }
  void TearDown() override { g_object_unref(context_); }

  // Runs `code`; its promises settle before this returns.
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
    JSCException* error = jsc_context_get_exception(context_);
    EXPECT_EQ(error, nullptr) << (error ? jsc_exception_get_message(error) : "");
    jsc_context_clear_exception(context_);
    char* text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(PageBridgeTest, TheTextAndTheObjectOfAMessageReadTheSame) {
  const std::string object = R"({cmd: "set_config", args: {b: [1, "x"], a: null}, token: "t", outcomeOnly: true})";
  for (const std::string& code : {"(" + object + ")", "JSON.stringify(" + object + ")"}) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
    const auto message = read_page_message(value);
    g_object_unref(value);
    EXPECT_EQ(message.error, "") << code;
    EXPECT_EQ(message.command, "set_config") << code;
    EXPECT_EQ(message.args, nlohmann::json::parse(R"({"a":null,"b":[1,"x"]})")) << code;
    EXPECT_EQ(message.token, "t") << code;
    EXPECT_TRUE(message.outcome_only) << code;
  }
}

TEST_F(PageBridgeTest, CallsGoSealedAsTextThatNoScriptOfThePageSees) {
  // A page script that reads every object the JSON writer meets.
  run(R"JS(
    var seen = [];
    Object.prototype.toJSON = function () { seen.push(Object.keys(this).join()); return this; };
    reply = '{"answer":[1,"two"]}';
    var answer;
    window.webkit.messageHandlers.ipc.postMessage({cmd: "get_app_paths", args: {k: 1}}).then((v) => { answer = v; });
    undefined;
  )JS");
  EXPECT_EQ(run("delete Object.prototype.toJSON; seen.join('|')"), R"("k")");
  EXPECT_EQ(run("typeof sent[0]"), R"("string")");
  EXPECT_EQ(run("answer"), R"({"answer":[1,"two"]})");

  JSCValue* sent = jsc_context_evaluate(context_, "sent[0]", -1);
  const auto message = read_page_message(sent);
  g_object_unref(sent);
  EXPECT_EQ(message.command, "get_app_paths");
  EXPECT_EQ(message.args, nlohmann::json::parse(R"({"k":1})"));
  EXPECT_EQ(message.token, kToken);
  EXPECT_FALSE(message.outcome_only);
}

TEST_F(PageBridgeTest, AKeptReplyIsFetchedAndRead) {
  run("reply = '" + std::string(kReplyMarker) + "abc'; var answer;"
      "window.webkit.messageHandlers.ipc.postMessage({cmd: 'get_nodes', args: {}, outcomeOnly: true})"
      "  .then((v) => { answer = v; });");
  EXPECT_EQ(run("fetched"), "[\"" + std::string(kReplyPath) + "abc\"]");
  EXPECT_EQ(run("answer"), "[1,2]");
  EXPECT_EQ(run("JSON.parse(sent[0]).outcomeOnly"), "true");
}

// A call that reuses replies names the tag it holds; an answer marked the same gives back the very value it holds,
// one tagged anew is read and kept, and what it holds goes with a failure.
TEST_F(PageBridgeTest, AReplyTheSameAsTheKeptOneIsTheKeptValue) {
  const std::string tag = std::string(kTagMarker);
  const std::string same = std::string(kSameReply);
  run(R"JS(
    var answers = [];
    var ask = (args) => window.webkit.messageHandlers.ipc.postMessage({cmd: "get_nodes", args, reuse: true})
        .then((v) => { answers.push(v); }, (e) => { answers.push("failed: " + e); });
    var knownOf = (i) => JSON.parse(sent[i]).known;
  )JS");
  run("reply = '" + tag + "t1;{\"n\":[1]}'; ask({});");
  run("reply = '" + tag + "t1;" + same + "'; ask({});");
  EXPECT_EQ(run("[knownOf(0), knownOf(1), JSON.parse(sent[1]).reuse]"), R"(["","t1",true])");
  EXPECT_EQ(run("answers[1] === answers[0] && answers[0].n[0]"), "1");

  // Other arguments are another call; an answer tagged anew replaces what is kept.
  run("reply = '" + tag + "t2;{\"n\":[2]}'; ask({page: 2});");
  EXPECT_EQ(run("knownOf(2)"), R"("")");
  run("reply = '" + tag + "t3;" + std::string(kReplyMarker) + "abc'; ask({});");
  EXPECT_EQ(run("[knownOf(3), answers[3]]"), R"(["t1",[1,2]])");
  run("reply = '" + tag + "t3;" + same + "'; ask({});");
  EXPECT_EQ(run("[knownOf(4), answers[4] === answers[3]]"), R"(["t3",true])");

  // Marked the same as a reply it no longer holds (another call answered anew meanwhile): asked again in full.
  run("reply = (m) => m.known ? '" + tag + "t9;" + same + "' : '" + tag + "t9;{\"n\":[9]}'; ask({});");
  EXPECT_EQ(run("[knownOf(5), knownOf(6), answers[5].n[0]]"), R"(["t3","",9])");

  // A failure lets go of the kept reply.
  run("reply = null; ask({});");
  run("reply = '" + tag + "t9;{\"n\":[10]}'; ask({});");
  EXPECT_EQ(run("[answers[6], knownOf(8), answers[7].n[0]]"), R"(["failed: refused","",10])");

  // Without `reuse` nothing is kept or named, and an outcome alone is never tagged.
  run("reply = '[3]'; window.webkit.messageHandlers.ipc.postMessage({cmd: 'get_nodes', args: {}}).then((v) => answers.push(v));");
  run("window.webkit.messageHandlers.ipc.postMessage({cmd: 'get_nodes', args: {}, reuse: true, outcomeOnly: true});");
  EXPECT_EQ(run("[answers[8], 'known' in JSON.parse(sent[9]), 'known' in JSON.parse(sent[10])]"), R"([[3],false,false])");
}

}  // namespace
}  // namespace tv::shell::gtk
