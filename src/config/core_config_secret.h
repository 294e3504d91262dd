// The controller secret of this installation: random, made once and kept in the application data, for
// configurations that do not bring their own.
#pragma once

#include <string>

namespace tv::config {

// The stored secret, made and stored on first use. When it cannot be stored, a fresh one is returned (the
// configuration file that carries it is then the only copy).
std::string install_controller_secret();

}  // namespace tv::config
