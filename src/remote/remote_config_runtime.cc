/*
 * Keeps the process-wide runtime, an optional replacement guarded by one mutex, and supplies the
 * system resolver that it uses by default. Readers get copies, so replacing or resetting the
 * runtime affects later calls to oss_runtime and not copies already taken.
 */
#include "remote/remote_config_runtime.h"

#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "remote/remote_config.h"

namespace tv::api {
namespace {

std::mutex& runtime_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold runtime_mutex while they use the returned reference.
std::optional<OssRuntime>& installed() {
  static std::optional<OssRuntime> runtime;
  return runtime;
}

// Treats every family other than AF_INET as IPv6, so the caller has to filter the families first.
std::string address_text(const sockaddr* address) {
  char buffer[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buffer, sizeof buffer);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

}  // namespace

Result<std::vector<std::string>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; other codes have their own text.
    std::string text = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return fail(text + " (os error " + std::to_string(rc == EAI_SYSTEM ? errno : rc) + ")");
  }
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) addresses.push_back(address_text(a->ai_addr));
  }
  freeaddrinfo(found);
  return addresses;
}

OssRuntime default_oss_runtime() {
  OssRuntime runtime;
  // The lambda picks the overload without arguments, and decryption runs when the links are asked
  // for.
  runtime.links = [] { return decrypt_oss_links(); };
  runtime.clock = &system_clock();
  runtime.resolve = system_resolve;
  return runtime;
}

OssRuntime oss_runtime() {
  std::lock_guard lock(runtime_mutex());
  return installed() ? *installed() : default_oss_runtime();
}

void set_oss_runtime(OssRuntime runtime) {
  // The defaults are built before the lock is taken, which keeps the locked part to a single move.
  OssRuntime defaults = default_oss_runtime();
  if (!runtime.links) runtime.links = defaults.links;
  if (!runtime.clock) runtime.clock = defaults.clock;
  if (!runtime.resolve) runtime.resolve = defaults.resolve;
  std::lock_guard lock(runtime_mutex());
  installed() = std::move(runtime);
}

void reset_oss_runtime() {
  std::lock_guard lock(runtime_mutex());
  installed().reset();
}

}  // namespace tv::api
