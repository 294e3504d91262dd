// The front-end commands of the remote configuration: init_oss_config, get_oss_config, clear_oss_cache
// and check_app_update, as plain functions the command table registers.
#pragma once

#include "app/dispatcher.h"

namespace tv::api {

app::Reply init_oss_config_command();
app::Reply get_oss_config_command();
app::Reply clear_oss_cache_command();
// Arguments `localVersion` (string) and `versions` (VarnothVersion); a bad one throws app::ArgError.
app::Reply check_app_update_command(const app::Args& args);

}  // namespace tv::api
