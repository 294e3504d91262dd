/*
 * Answers the front end's configuration commands by calling the fetching code and turning its
 * results into JSON replies. The three OSS commands log the full error text and return just a
 * short code such as E_OSS_INIT, so the log is where a cause can be found. No state is kept here;
 * what lasts between calls is the cache in the application data, which get_oss_config_command may
 * fill and clear_oss_cache_command blanks.
 */
#include "remote/remote_config_commands.h"

#include "app/logging.h"
#include "remote/api_endpoint.h"
#include "remote/app_update.h"
#include "remote/remote_config.h"
#include "remote/remote_config_runtime.h"
#include "state/app_data.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::commands::oss";

app::Json optional_text(const std::optional<std::string>& text) { return text ? app::Json(*text) : app::Json(nullptr); }

// Merges the storage configuration and the panel's guest configuration into one flat object.
// Absent texts are written as null, so the keys are present in every reply, and the numeric flags
// become booleans: 0 is false, any other number true.
app::ReplyJson init_reply(const OssInit& init, const V2bConfig& v2b) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["bestApi"] = init.best_api;
  reply["apiPath"] = init.api_path;
  reply["crispId"] = optional_text(init.config.crisp_id);
  reply["inviteCode"] = optional_text(init.config.invite_code);
  reply["isEmailVerify"] = v2b.is_email_verify != 0;
  reply["isInviteForce"] = v2b.is_invite_force != 0;
  reply["emailWhitelistSuffix"] = v2b.email_whitelist_suffix;
  reply["appDescription"] = optional_text(v2b.app_description);
  write_varnoth_version(reply, init.config.version);
  reply["download"] = optional_text(init.config.download);
  reply["notes"] = optional_text(init.config.notes);
  // The reply passes through text to change type. Replacing malformed UTF-8 keeps a bad remote
  // string from throwing here.
  return app::ReplyJson::parse(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// What the failure screen's copied log tells someone who built the client as it ships: the page itself only
// says the start failed.
constexpr std::string_view kPlaceholderHelp =
    ". The storage links in this build are the placeholders of the shipped deployment profile: a deployment seals "
    "its own into its profile with tools/oss-links and builds with -DTESSAVORN_PROFILE=<its profile>; scripts/demo "
    "tries the client with a stand-in panel on this computer (see the README)";

}  // namespace

app::Reply init_oss_config_command() {
  TV_LOG_INFO(kTarget, "Initializing OSS config...");
  auto init = init_oss(build_config_client());
  if (!init) {
    // The links are obtained again purely to explain the failure. If that fails too, the && stops
    // before placeholder_links and the log line goes out without the help text.
    auto links = oss_runtime().links();
    const bool placeholders = links && placeholder_links(*links);
    TV_LOG_ERROR(kTarget, "OSS init failed: " + init.error().display() + (placeholders ? std::string(kPlaceholderHelp) : ""));
    return fail("E_OSS_INIT");
  }
  // The start may already have brought the guest configuration along; a second request is made
  // only when it did not.
  std::optional<V2bConfig> v2b = init->v2b;
  if (!v2b) {
    auto client = build_panel_client(oss_runtime().panel_limit, panel_user_agent());
    // A client that could not be built is turned into the same result type as a failed request, so
    // the single check below covers both.
    auto fetched = client ? fetch_v2b_config(*client, init->best_api, init->api_path)
                          : Result<V2bConfig, app::AppError>(fail(client.error()));
    if (!fetched) {
      TV_LOG_ERROR(kTarget, "V2B config failed: " + fetched.error().display());
      return fail("E_V2B_CONFIG");
    }
    v2b = std::move(*fetched);
  }
  TV_LOG_INFO(kTarget, "OSS initialized, best_api: " + init->best_api);
  return init_reply(*init, *v2b);
}

app::Reply get_oss_config_command() {
  auto config = fetch_oss_config(build_config_client());
  if (!config) {
    TV_LOG_ERROR(kTarget, "OSS config fetch failed: " + config.error().display());
    return fail("E_OSS_FETCH");
  }
  return app::ReplyJson::parse(write_oss_config(*config));
}

app::Reply clear_oss_cache_command() {
  // The second write is skipped when the first fails, so cleared holds the first error for the
  // log.
  auto cleared = state::app_data_set("oss_cache_time", "");
  if (cleared) cleared = state::app_data_set("oss_config", "");
  if (!cleared) {
    TV_LOG_ERROR(kTarget, "OSS cache clear failed: " + cleared.error().display());
    return fail("E_OSS_CACHE");
  }
  TV_LOG_INFO(kTarget, "OSS cache cleared");
  return app::Json(nullptr);
}

app::Reply check_app_update_command(const app::Args& args) {
  // Both arguments are read before the check starts, so a bad one throws before any comparison.
  auto local = args.required<std::string>("localVersion");
  auto versions = args.required<VarnothVersion>("versions");
  return app::ReplyJson::parse(check_app_update(local, versions).dump());
}

}  // namespace tv::api
