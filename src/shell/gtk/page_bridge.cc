/*
 * Builds the script that wraps the web view's postMessage and reads the messages it sends. The
 * wrapper sends a call as JSON text with its command, arguments, token and flags;
 * read_page_message gets text from the received value and parse_page_message fills a PageMessage,
 * reporting problems in its error field. A reply comes back as plain JSON, as a marker with an id
 * to fetch, or as tagged text that can stand for a value the page kept. The platform name is
 * shared state copied into the script, so it must be set before the script is built.
 */
#include "shell/gtk/page_bridge.h"

#include "shell/reply_store.h"
#include "shell/reply_tag.h"

namespace tv::shell::gtk {

namespace {
// Made at first use and shared by the reader and the setter below, with nothing to guard it
// against use from several threads at once.
std::string& platform_name_slot() {
  static std::string name = kPlatformName;
  return name;
}
}  // namespace

const std::string& page_platform_name() { return platform_name_slot(); }

void set_page_platform_name(std::string name) { platform_name_slot() = std::move(name); }

// A tagged reply reads marker, tag, semicolon, body, so a tag must hold no semicolon. With tag 7
// and body {"a":1}, the value is kept under the call's command and arguments; the next such call
// sends 7 as known, and a body equal to the same-reply mark returns the kept object itself. The
// platform name and the token are pasted between double quotes as they are, so they must need no
// escaping there.
std::string page_bridge_script(const std::string& token) {
  return R"JS((() => {
  Object.defineProperty(window, "__TESSAVORN__", {value: Object.freeze({platform: ")JS" +
         page_platform_name() + R"JS("}), enumerable: true});
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  // The handler object is made anew after a garbage collection, its prototype lives with the frame.
  const proto = Object.getPrototypeOf(handler);
  const post = proto.postMessage;
  const apply = Reflect.apply;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const get = window.fetch.bind(window);
  // A large reply waits in the shell, which sends this marker and its id in its place.
  const marker = ")JS" + std::string(kReplyMarker) + R"JS(";
  const path = ")JS" + std::string(kReplyPath) + R"JS(";
  const answer = (text) => !text.startsWith(marker) ? parse(text)
      : get(path + text.slice(marker.length))
          .then((r) => r.ok ? r.text() : Promise.reject("The reply was lost"))
          .then(parse);
  // The last tagged reply of each call that reuses replies, by its command and arguments: {tag, value}.
  const tagMarker = ")JS" + std::string(kTagMarker) + R"JS(";
  const same = ")JS" + std::string(kSameReply) + R"JS(";
  const kept = new Map();
  const keptGet = Map.prototype.get;
  const keptSet = Map.prototype.set;
  const keptDelete = Map.prototype.delete;
  const token = ")JS" + token + R"JS(";
  Object.defineProperty(proto, "postMessage", {
    value: function (message) {
      // Both ways the bridge carries JSON text, which crosses and is read back cheaper than an object. The
      // message has no prototype, so no toJSON the page's scripts may add ever sees the token.
      const outcomeOnly = message?.outcomeOnly === true;
      const sealed = {__proto__: null, cmd: message?.cmd, args: message?.args, token, outcomeOnly};
      if (message?.reuse !== true || outcomeOnly) return apply(post, this, [stringify(sealed)]).then(answer);
      const key = stringify([sealed.cmd, sealed.args]);
      const ask = (known) => {
        sealed.reuse = true;
        sealed.known = known;
        return apply(post, this, [stringify(sealed)]).then((text) => {
          if (!text.startsWith(tagMarker)) return answer(text);
          const end = text.indexOf(";");
          const tag = text.slice(tagMarker.length, end);
          const body = text.slice(end + 1);
          if (body === same) {
            const last = apply(keptGet, kept, [key]);
            // What it held went meanwhile (another call of it failed or answered anew): asked again in full.
            return last && last.tag === tag ? last.value : ask("");
          }
          return Promise.resolve(answer(body)).then((value) => {
            apply(keptSet, kept, [key, {__proto__: null, tag, value}]);
            return value;
          });
        }, (failure) => {
          apply(keptDelete, kept, [key]);
          throw failure;
        });
      };
      const last = apply(keptGet, kept, [key]);
      return ask(last ? last.tag : "");
    },
  });
})();)JS";
}

void install_page_bridge(WebKitUserContentManager* content, const std::string& token) {
  // The script looks for this handler at document start and leaves postMessage unwrapped when it
  // is absent. Both use the default script world, the one the page's own scripts run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  const std::string source = page_bridge_script(token);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager holds its own reference to the script.
  webkit_user_script_unref(script);
}

PageMessage parse_page_message(const char* json) {
  PageMessage message;
  // Exceptions are off: malformed text, or null taken as empty text, gives a value that is not an
  // object and ends in the same error.
  const auto doc = nlohmann::json::parse(json ? json : "", nullptr, false);
  if (!doc.is_object()) {
    message.error = "invalid message: expected {cmd, args}";
    return message;
  }
  // Optional fields of the wrong type keep their defaults. They are read before the command, so a
  // message refused for its command still carries its token.
  if (auto token = doc.find("token"); token != doc.end() && token->is_string()) message.token = *token;
  if (auto only = doc.find("outcomeOnly"); only != doc.end() && only->is_boolean()) message.outcome_only = *only;
  if (auto reuse = doc.find("reuse"); reuse != doc.end() && reuse->is_boolean()) message.reuse = *reuse;
  if (auto known = doc.find("known"); known != doc.end() && known->is_string()) message.known = *known;
  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) {
    message.error = "invalid message: expected {cmd, args}";
    return message;
  }
  message.command = *cmd;
  // Absent or null arguments leave the empty object; an array such as [1] is refused, with the
  // command already filled in.
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    if (!args->is_object()) {
      message.error = "invalid args for command " + message.command + ": expected an object";
      return message;
    }
    message.args = *args;
  }
  return message;
}

PageMessage read_page_message(JSCValue* value) {
  // A string is taken as it is, since converting it to JSON would quote it and it would parse as a
  // string, not an object.
  char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  auto message = parse_page_message(json);
  g_free(json);
  return message;
}

}  // namespace tv::shell::gtk
