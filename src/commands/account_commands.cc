/*
 * Turns front-end requests about sign-in, the session and the subscription file into calls on the
 * auth and api functions, and their outcomes into replies. Handlers read their arguments by key
 * from the call, hand them on, and pass the result through a shared helper that separates failure
 * from success. No state is kept here between calls. The registration functions at the end bind
 * each handler to its command name.
 */
#include "commands/account_commands.h"

#include "app/dispatcher.h"
#include "auth/email_code.h"
#include "auth/preload.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "auth/subscription.h"
#include "panel/user.h"
#include "panel/user_refresh.h"
#include "remote/panel_http.h"

namespace tv::commands {
namespace {

using app::Call;
using app::Reply;
using Json = app::ReplyJson;

// Takes the result by value so that the error can be moved into the failure reply; on success the
// record goes through api::user_to_value, which gives sign-in, registration and both user queries
// the same JSON form.
Reply user_reply(Result<api::User> user) {
  if (!user) return fail(std::move(user).error());
  return api::user_to_value(*user);
}

// For actions with nothing to return: success is JSON null, so the caller tells it from failure by
// the kind of reply, not by its content.
Reply null_reply(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return Json(nullptr);
}

Reply login(Call& call) {
  auto email = call.args.required<std::string>("email");
  auto password = call.args.required<std::string>("password");
  return user_reply(auth::login(email, password));
}

Reply register_account(Call& call) {
  auth::RegisterForm form;
  form.email = call.args.required<std::string>("email");
  form.password = call.args.required<std::string>("password");
  form.email_code = call.args.required<std::string>("emailCode");
  // The invite code is the one field that may be absent; it then stays an empty optional in the
  // form and is not turned into empty text.
  form.invite_code = call.args.optional<std::string>("inviteCode");
  return user_reply(auth::register_account(form));
}

Reply send_email_verify(Call& call) {
  return null_reply(auth::send_email_verify(call.args.required<std::string>("email")));
}

Reply reset_password(Call& call) {
  auto email = call.args.required<std::string>("email");
  auto password = call.args.required<std::string>("password");
  auto code = call.args.required<std::string>("emailCode");
  return null_reply(auth::reset_password(email, password, code));
}

Reply load_subscription(Call&) {
  auto text = auth::load_subscription();
  if (!text) return fail(std::move(text).error());
  // Two layers are unwrapped: the result was checked above, and the optional inside it says
  // whether there is any text. No text replies null, while text of zero length would still reply
  // as a string.
  return *text ? Json(**text) : Json(nullptr);
}

// The page's language decides the language of the panel's messages.
Reply set_panel_language(Call& call) {
  api::set_panel_language(call.args.required<std::string>("language"));
  return Json(nullptr);
}

Reply current_api_url(Call&) {
  auto url = auth::current_api_url();
  // Having no address is a normal answer here, so it replies null and not a failure.
  return url ? Json(*url) : Json(nullptr);
}

}  // namespace

void register_account_session_commands(app::Dispatcher& d) {
  d.add("login", login);
  d.add("register", register_account);
  d.add("send_email_verify", send_email_verify);
  d.add("reset_password", reset_password);
  d.add("logout", [](Call&) { return null_reply(auth::logout()); });
  d.add("check_session", [](Call&) -> Reply { return Json(auth::check_session()); });
  d.add("has_credentials", [](Call&) -> Reply { return Json(auth::has_credentials()); });
  d.add("get_user_info", [](Call&) { return user_reply(auth::get_user_info()); });
  d.add("refresh_user_info", [](Call&) { return user_reply(auth::refresh_user_info()); });
  d.add("get_user_refresh_status", [](Call&) -> Reply { return Json(api::user_refresh_running()); });
  d.add("get_current_api_url", current_api_url);
  d.add("set_panel_language", set_panel_language);
  d.add("fetch_and_save_subscription", [](Call&) { return user_reply(auth::fetch_and_save_subscription()); });
  d.add("load_subscription", load_subscription);
  d.add("get_subscription_path", [](Call&) -> Reply { return Json(auth::subscription_path_text()); });
  d.add("check_subscription_exists", [](Call&) -> Reply { return Json(auth::subscription_exists()); });
  d.add("delete_subscription_file", [](Call&) { return null_reply(auth::delete_subscription_file()); });
  // Replies null whatever the preload achieves; the page learns nothing about its outcome from
  // this reply.
  d.add("preload_user_data", [](Call&) -> Reply {
    auth::preload_user_data();
    return Json(nullptr);
  });
}

void register_account_commands(app::Dispatcher& dispatcher) {
  // The two groups share no command name; a command added to one must not reuse a name from the
  // other.
  register_account_session_commands(dispatcher);
  register_account_shop_commands(dispatcher);
}

}  // namespace tv::commands
