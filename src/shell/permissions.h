// Which calls the page may make: the allow-list of shell facility and plugin commands, the rule for
// the program's own commands, and the scopes of the file-system and opener facilities.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::shell {

// Who is calling: the window's label, whether the page is our own (app://main) and whether the call
// comes from the top frame.
struct Caller {
  std::string_view window_label;
  bool local_origin = false;
  bool main_frame = false;
};

// One facility with the operations granted to the page ("plugin:<facility>|<operation>").
struct FacilityGrant {
  std::string_view facility;
  std::span<const std::string_view> operations;
};

// The whole grant, resolved.
std::span<const FacilityGrant> allowed_facilities();

// The 27 commands of the `vpn` plugin, in the order of its default permission set.
extern const std::array<std::string_view, 27> kVpnCommands;

// The plugin's own permission identifiers: "allow-<cmd>" then "deny-<cmd>" per command (54).
std::array<std::string, 54> vpn_permission_ids();

// Checks one call. Refused calls fail with a text that names the command.
Status check_call(std::string_view command, const Caller& caller);

// Opener scope: "mailto:*", "tel:*", "http://*", "https://*".
bool url_allowed_to_open(std::string_view url);

// File-system scope: the Downloads folder itself and the entries directly inside it.
bool path_in_file_scope(const std::filesystem::path& path, const std::filesystem::path& downloads);

}  // namespace tv::shell
