// The port check before a core starts: every listener of its configuration is probed (another program may hold
// any of them), a taken mixed port or DNS listener moves to a free port written into the file, and the listeners
// the core will have are handed back for the record of its run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/core_listeners.h"
#include "utils/result.h"

namespace tv::core {

// Before the core starts on `config_file`: every listener's port is free. A taken mixed port (or one another
// listener of the file also uses) and a taken DNS listener move to the next free port, written into the file
// (the number alone: the rest of the text stays byte for byte) and logged; any other taken port fails with
// "Port <n> (<key>) is already in use by another program", as does a move the text does not allow. A file
// that cannot be read passes with the default listeners: the core reports that itself.
Result<config::CoreListeners> settle_inbound_ports(const std::filesystem::path& config_file);

// "Port <n> (<key>) is already in use by another program".
std::string port_taken_text(std::uint16_t port, std::string_view key);

// `text` with the port of `entry` (as read_listeners found it) written as `port`; nullopt when what stands at
// the entry's place is not the value it was read from.
std::optional<std::string> with_port_moved(std::string_view text, const config::ListenerEntry& entry,
                                           std::uint16_t port);

}  // namespace tv::core
