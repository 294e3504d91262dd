// Front-end commands of the account: sign-in, registration, e-mail codes, session and user, the
// subscription file, preloading, the cached account lists, and the shop (orders, coupons, gift cards,
// invitation codes).
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

// Registers every account command (both groups below).
void register_account_commands(app::Dispatcher& dispatcher);

// The groups, each in its own source file.
void register_account_session_commands(app::Dispatcher& dispatcher);
void register_account_shop_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
